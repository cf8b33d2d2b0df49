// Columns and their collection: limits, positions and left edges, walks in display order, and the
// width setter that keeps fixed columns within the fixed area's percentages.
#include "columns.h"

#include "base_tree.h"
#include "header.h"

#include <algorithm>

namespace arbolix {

// --- Column.

TArbolixTreeColumn::TArbolixTreeColumn(TArbolixTreeColumns *owner) : Owner(owner) {
    // Add builds the column before pushing it, so Count() is still the index the newcomer will
    // get: with two columns present it takes position 2, the end of the display order.
    PositionValue = owner->Count();
    TBaseArbolixTree &tree = owner->Header().Tree();
    MarginValue = tree.Scale(4);
    SpacingValue = tree.Scale(3);
    WidthValue = LastWidthValue = owner->DefaultWidth;
    // Direction and color are copied here directly because DefaultColumnOptions already holds both
    // parent bits, and SetOptions copies them only when a bit is newly gained.
    BiDiMode = tree.RightToLeft ? TBiDiMode::bdRightToLeft : TBiDiMode::bdLeftToRight;
    Color = tree.Color;
}

// The index is not stored but found by comparing addresses in the owner's Items, so it stays right
// after a deletion at the cost of a linear search. A column not yet in Items, as during its own
// construction, gets InvalidColumn.
TColumnIndex TArbolixTreeColumn::Index() const {
    const auto &items = Owner->Items;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].get() == this)
            return static_cast<TColumnIndex>(i);
    return InvalidColumn;
}

std::string TArbolixTreeColumn::GetDisplayName() const {
    return Caption.empty() ? "Column " + std::to_string(Index()) : Caption;
}

void TArbolixTreeColumn::SetText(const std::string &value) {
    if (Caption == value)
        return;
    Caption = value;
    Owner->Update(this);
}

// A negative value selects a margin of 4 rather than being refused, and Update runs even when the
// margin stays the same.
void TArbolixTreeColumn::SetMargin(int32_t value) {
    MarginValue = value < 0 ? 4 : value;
    Owner->Update(this);
}

void TArbolixTreeColumn::SetMinWidth(int32_t value) {
    // The new minimum is held between 0 and the current maximum, so the two limits cannot cross.
    // With a maximum of 100, a request for 150 is stored as 100.
    value = std::clamp(value, 0, MaxWidthValue);
    if (value == MinWidthValue)
        return;
    // Stored before SetWidth runs, because SetWidth clamps against the stored limits and would
    // otherwise still apply the old minimum.
    MinWidthValue = value;
    if (WidthValue < value)
        SetWidth(value);
}

void TArbolixTreeColumn::SetMaxWidth(int32_t value) {
    // A maximum below the minimum is raised to it: with a minimum of 10, a request for 5 gives 10.
    // This is the counterpart of the clamp in SetMinWidth.
    value = std::max(value, MinWidthValue);
    if (value == MaxWidthValue)
        return;
    MaxWidthValue = value;
    if (WidthValue > value)
        SetWidth(value);
}

// Limits the requested width, remembers the old one, recomputes the left edges and then notifies
// the header and tree. A visible fixed column is also bound by the percentages of the client width
// that the fixed area may take; other columns obey only their own minimum and maximum. While
// hsScaling is set no limit applies at all.
void TArbolixTreeColumn::SetWidth(int32_t value) {
    TATHeader &header = Owner->Header();
    TBaseArbolixTree &tree = header.Tree();
    const int32_t old = WidthValue;
    if (!(header.States() & hsScaling)) {
        if (Visible() && Fixed()) {
            const TATFixedAreaConstraints &limits = header.FixedAreaConstraints();
            const int32_t client = tree.ClientWidth;
            // Includes this column at its old width, so "old - fixedWidth" in the formulas below
            // is minus the width of the other fixed columns. Adding it to a limit for the whole
            // area gives the limit for this column alone.
            const int32_t fixedWidth = Owner->GetVisibleFixedWidth();
            int32_t sumMax = 0, sumMin = 0;
            for (const auto &c : Owner->Items)
                if (c->Visible() && c->Fixed()) {
                    sumMax += c->MaxWidthValue;
                    sumMin += c->MinWidthValue;
                }
            const int32_t minPart = client * limits.MinWidthPercent() / 100;
            const int32_t maxPart = client * limits.MaxWidthPercent() / 100;
            // The area's ceiling is normally the sum of the fixed columns' maximums. When the
            // minimum share is at least that large, the share takes over: a client width of 1000
            // at 20 percent gives 200, which replaces a sum of 150.
            const int32_t upper =
                std::min(MaxWidthValue,
                         (limits.MinWidthPercent() > 0 && minPart >= sumMax ? minPart : sumMax) + old - fixedWidth);
            // Mirror of the upper bound: the area's floor is the sum of the minimums, unless that
            // sum reaches the maximum share, which then takes its place.
            const int32_t lower =
                std::max(MinWidthValue,
                         (limits.MaxWidthPercent() > 0 && sumMin >= maxPart ? maxPart : sumMin) + old - fixedWidth);
            // Written as min over max because lower may exceed upper here, which std::clamp does
            // not permit. In that case upper wins.
            value = std::min(upper, std::max(lower, value));
            // The percentages come after the column's own limits and can override them; a
            // percentage of 0 switches its check off. The maximum is applied last and so prevails
            // over the minimum. Example: client 1000, maximum 50 percent, fixed columns totalling
            // 400 and this one at 100 give 500 + 100 - 400 = 200 as the widest result.
            if (limits.MinWidthPercent() > 0)
                value = std::max(value, minPart + old - fixedWidth);
            if (limits.MaxWidthPercent() > 0)
                value = std::min(value, maxPart + old - fixedWidth);
        } else {
            value = std::clamp(value, MinWidthValue, MaxWidthValue);
        }
    }
    if (value == old)
        return;
    // Only a real change gets here, so RestoreLastWidth has a different width to return to instead
    // of the current one.
    LastWidthValue = old;
    // During a header resize the rest is kept from one call to the next; any other width change
    // discards it.
    if (!(header.States() & hsResizing))
        Rest = 0;
    const TColumnIndex index = Index();
    // With hoAutoResize the auto-size column does not take the requested width here;
    // AdjustAutoSize is called for it below. Other columns store the width at once, and those
    // after them need new left edges.
    if (!(header.HasOption(hoAutoResize) && index == header.AutoSizeIndex())) {
        WidthValue = value;
        Owner->UpdatePositions();
    }
    // Inside BeginUpdate and EndUpdate this is skipped; the final Update(nullptr) adjusts the
    // auto-size column instead.
    if (!tree.Loading() && !Owner->Updating()) {
        if (header.HasOption(hoAutoResize))
            header.AdjustAutoSize(index);
        tree.DoColumnResize(index);
    }
}

void TArbolixTreeColumn::SetPosition(TColumnIndex value) {
    TBaseArbolixTree &tree = Owner->Header().Tree();
    // While loading, the raw value is only recorded, since the other columns may not exist yet.
    // FixPositions later sorts by these values.
    if (tree.Loading()) {
        PositionValue = value;
        return;
    }
    value = std::clamp(value, 0, std::max(0, Owner->Count() - 1));
    if (value != PositionValue) {
        // Brings the array to one entry per column first, so that the move finds this column and
        // the clamped target lies within the array.
        Owner->InitializePositionArray();
        Owner->MoveInPositions(Index(), value);
        Owner->UpdatePositions();
        if (tree.UpdateCount() == 0 && tree.HandleAllocated())
            tree.Invalidate();
    }
    // A column moved among fixed columns becomes fixed, one moved among the others loses it.
    const TColumnIndex neighbourPosition = (Fixed() && PositionValue > 0) ? PositionValue - 1 : PositionValue + 1;
    // A fixed column beyond position 0 is judged by its left neighbour, any other by its right
    // one: a fixed column now at 3 looks at position 2. Past the end there is no neighbour, and
    // the options stay as they are.
    const TColumnIndex neighbour = Owner->ColumnFromPosition(neighbourPosition);
    if (neighbour < 0 || neighbour == Index())
        return;
    const bool fixed = (*Owner)[neighbour].Fixed();
    SetOptions(fixed ? (OptionsValue | coFixed) : (OptionsValue & static_cast<uint16_t>(~coFixed)));
}

void TArbolixTreeColumn::SetOptions(uint16_t value) {
    const uint16_t old = OptionsValue;
    if (value == old)
        return;
    // Stored before any of the calls below, since Visible() and Fixed() read this field and the
    // width sums and position updates depend on them.
    OptionsValue = value;
    TATHeader &header = Owner->Header();
    TBaseArbolixTree &tree = header.Tree();
    // Bits set now but not before. Going from 0x0080 to 0x0280 gains 0x0200, coFixed; dropping a
    // bit gains nothing.
    const uint16_t gained = value & static_cast<uint16_t>(~old);
    if (gained & coParentBidiMode)
        BiDiMode = tree.RightToLeft ? TBiDiMode::bdRightToLeft : TBiDiMode::bdLeftToRight;
    if (gained & coParentColor)
        Color = tree.Color;
    if (((old ^ value) & coFixed) && (value & coVisible))
        header.RecalculateHeader();
    if (gained & coAutoSpring)
        Rest = 0;
    Owner->Update(this);
    // Update with a column does not repaint, so a change of visibility, or a visible column
    // becoming fixed, has to invalidate the tree here.
    if (((old ^ value) & coVisible) || ((gained & coFixed) && (value & coVisible))) {
        if (tree.UpdateCount() == 0)
            tree.Invalidate();
        if (!(value & coVisible))
            tree.UpdateHorizontalScrollBar(false);
    }
}

// Compares the settings only. The left edge, last width, spring rest and glyph rectangle are left
// out, so columns differing just in those count as equal.
bool TArbolixTreeColumn::Equals(const TArbolixTreeColumn &o) const {
    return Caption == o.Caption && Hint == o.Hint && GroupText == o.GroupText && WidthValue == o.WidthValue &&
           PositionValue == o.PositionValue && MinWidthValue == o.MinWidthValue && MaxWidthValue == o.MaxWidthValue &&
           OptionsValue == o.OptionsValue && Alignment == o.Alignment && CaptionAlignment == o.CaptionAlignment &&
           BiDiMode == o.BiDiMode && Layout == o.Layout && Style == o.Style && Color == o.Color &&
           CheckType == o.CheckType && CheckState == o.CheckState && CheckBox == o.CheckBox &&
           DefaultSortDirection == o.DefaultSortDirection && ImageIndex == o.ImageIndex && Tag == o.Tag &&
           MarginValue == o.MarginValue && SpacingValue == o.SpacingValue;
}

// Writes the fields directly instead of calling the setters, so no clamping or resize notice runs
// for each value, and one Update at the end covers them all. Owner is not copied: the column stays
// in its own collection.
void TArbolixTreeColumn::Assign(const TArbolixTreeColumn &s) {
    Caption = s.Caption;
    Hint = s.Hint;
    GroupText = s.GroupText;
    MinWidthValue = s.MinWidthValue;
    MaxWidthValue = s.MaxWidthValue;
    WidthValue = s.WidthValue;
    LastWidthValue = s.LastWidthValue;
    PositionValue = s.PositionValue;
    OptionsValue = s.OptionsValue;
    Alignment = s.Alignment;
    CaptionAlignment = s.CaptionAlignment;
    BiDiMode = s.BiDiMode;
    Layout = s.Layout;
    Style = s.Style;
    Color = s.Color;
    CheckType = s.CheckType;
    CheckState = s.CheckState;
    CheckBox = s.CheckBox;
    DefaultSortDirection = s.DefaultSortDirection;
    ImageIndex = s.ImageIndex;
    Tag = s.Tag;
    MarginValue = s.MarginValue;
    SpacingValue = s.SpacingValue;
    Owner->Update(this);
}

// --- Collection.

TArbolixTreeColumns::TArbolixTreeColumns(TATHeader *header) : HeaderValue(header) {
    DefaultWidth = header->Tree().Scale(50);
}

TArbolixTreeColumns::~TArbolixTreeColumns() {
    // Items is destroyed after this body ends, so the flag is already up while the columns go.
    Clearing = true;
}

// The returned reference survives later additions, because the vector holds pointers and only
// those move when it grows. It ends with Delete of that column or with Clear.
TArbolixTreeColumn &TArbolixTreeColumns::Add() {
    Items.push_back(std::make_unique<TArbolixTreeColumn>(this));
    TArbolixTreeColumn &column = *Items.back();
    Update(&column);
    return column;
}

void TArbolixTreeColumns::Delete(TColumnIndex index) {
    if (!IsValidColumn(index))
        return;
    Items.erase(Items.begin() + index);
    // The array stores indexes into Items, so the deleted one must go and higher ones move down.
    // Deleting column 0 from {2, 0, 1} leaves {2, 1}, which becomes {1, 0}; the display order of
    // the rest is kept.
    std::erase(Positions, index);
    for (TColumnIndex &p : Positions)
        if (p > index)
            --p;
    HeaderValue->ColumnRemoved(index);
    Update(nullptr);
}

void TArbolixTreeColumns::Clear() {
    Clearing = true;
    // The indexes held here and in the header are reset before the columns are destroyed, so none
    // is left pointing into an empty collection.
    HoverIndex = DownIndex = TrackIndex = ClickIndex = NoColumn;
    CheckBoxHit = false;
    TATHeader &header = *HeaderValue;
    header.AutoSize = NoColumn;
    header.Main = NoColumn;
    header.Sort = NoColumn;
    if (!header.Tree().Loading())
        header.Tree().FocusedColumn = NoColumn;
    Items.clear();
    Positions.clear();
    Clearing = false;
    Update(nullptr);
}

// Only the call that brings the counter back to 0 triggers the combined update; a call without a
// matching BeginUpdate is ignored.
void TArbolixTreeColumns::EndUpdate() {
    if (Updates > 0 && --Updates == 0)
        Update(nullptr);
}

// Common path after a change. It does nothing while the tree is being destroyed or a batch is
// open, since EndUpdate repeats it for the whole collection. The position array must be sized
// before UpdatePositions walks it. A null column also refreshes the scroll bar and repaints if the
// window exists.
void TArbolixTreeColumns::Update(TArbolixTreeColumn *column) {
    TBaseArbolixTree &tree = HeaderValue->Tree();
    if (tree.Destroying() || Updates > 0)
        return;
    InitializePositionArray();
    // Positions read during loading are not final, so the flag holds UpdatePositions back until
    // FixPositions clears it.
    if (tree.Loading())
        NeedPositionsFix = true;
    else
        UpdatePositions();
    if (!Items.empty() && HeaderValue->Main < 0)
        HeaderValue->Main = 0;
    if (tree.Loading())
        return;
    if (HeaderValue->HasOption(hoAutoResize))
        HeaderValue->AdjustAutoSize(InvalidColumn);
    if (!column && tree.HandleAllocated()) {
        tree.UpdateHorizontalScrollBar(false);
        tree.Invalidate();
    }
    tree.ColumnLayoutChanged();
}

// Columns added since the last call are appended at the end of the display order: {1, 0} with
// three columns becomes {1, 0, 2}. Existing entries keep their places.
void TArbolixTreeColumns::InitializePositionArray() {
    const size_t count = Items.size();
    const size_t old = Positions.size();
    Positions.resize(count);
    for (size_t p = old; p < count; ++p)
        Positions[p] = static_cast<TColumnIndex>(p);
    if (count < old) {
        // Entries beyond the count come down one at a time until every one is valid.
        bool changed = true;
        while (changed) {
            changed = false;
            for (TColumnIndex &index : Positions)
                if (index >= static_cast<TColumnIndex>(count)) {
                    --index;
                    changed = true;
                }
        }
    }
}

void TArbolixTreeColumns::MoveInPositions(TColumnIndex index, TColumnIndex newPosition) {
    auto found = std::find(Positions.begin(), Positions.end(), index);
    if (found == Positions.end())
        return;
    // Removal comes first, so newPosition counts in the shortened array and is where the column
    // ends up: moving column 0 to 2 in {0, 1, 2, 3} gives {1, 2, 3} and then {1, 2, 0, 3}. The
    // value must not exceed the shortened size, which SetPosition's clamp sees to.
    Positions.erase(found);
    Positions.insert(Positions.begin() + newPosition, index);
}

// Rewrites each column's position and left edge from the array, which is the master copy. Force
// overrides an open batch, but not a pending position fix.
void TArbolixTreeColumns::UpdatePositions(bool force) {
    if (NeedPositionsFix || (!force && Updates > 0))
        return;
    int32_t left = 0;
    for (size_t p = 0; p < Positions.size(); ++p) {
        TArbolixTreeColumn &column = *Items[static_cast<size_t>(Positions[p])];
        column.PositionValue = static_cast<TColumnIndex>(p);
        column.LeftValue = left;
        // A hidden column gets a left edge but takes no room: widths 100, 50 (hidden) and 80 give
        // edges 0, 100 and 100.
        if (column.Visible())
            left += column.WidthValue;
    }
    HeaderValue->Tree().UpdateHorizontalScrollBar(false);
}

void TArbolixTreeColumns::FixPositions() {
    Positions.assign(Items.size(), 0);
    std::vector<TColumnIndex> order(Items.size());
    for (size_t i = 0; i < Items.size(); ++i)
        order[i] = static_cast<TColumnIndex>(i);
    // Loaded positions may repeat or leave gaps. The stable sort keeps equal ones in index order,
    // so positions 2, 0, 0 give the array {1, 2, 0}, and the columns are then renumbered without
    // gaps.
    std::stable_sort(order.begin(), order.end(),
                     [&](TColumnIndex a, TColumnIndex b) { return Items[a]->PositionValue < Items[b]->PositionValue; });
    Positions = order;
    // Must be cleared before the call below, which returns at once while it is set, even when
    // forced.
    NeedPositionsFix = false;
    UpdatePositions(true);
}

// Drops any order the user arranged and returns to index order or its reverse; three columns from
// right to left give {2, 1, 0}. The array must already hold an entry for each column.
void TArbolixTreeColumns::ReorderColumns(bool rightToLeft) {
    const TColumnIndex count = Count();
    for (TColumnIndex p = 0; p < count; ++p)
        Positions[static_cast<size_t>(p)] = rightToLeft ? count - 1 - p : p;
    UpdatePositions(true);
}

TColumnIndex TArbolixTreeColumns::ColumnFromPosition(TColumnIndex position) const {
    if (position < 0 || position >= static_cast<TColumnIndex>(Positions.size()))
        return NoColumn;
    return Positions[static_cast<size_t>(position)];
}

TColumnIndex TArbolixTreeColumns::ColumnFromPosition(tvui::TPoint point, bool relative) const {
    const TATHeader &header = *HeaderValue;
    const TBaseArbolixTree &tree = header.Tree();
    // In group view the upper half of the header belongs to no column.
    if (header.HasOption(hoGroupView) && point.Y < header.Height() / 2)
        return InvalidColumn;
    if (point.X < 0 || point.Y < 0 || point.Y > tree.ClientHeight + header.Height())
        return InvalidColumn;
    int32_t x = point.X;
    // Fixed columns do not scroll, so only a point right of them is shifted into unscrolled
    // coordinates, where the left edges are kept. With a fixed width of 100 and an offset of 40, x
    // = 120 becomes 160 while x = 80 stays.
    if (relative && x >= GetVisibleFixedWidth())
        x += tree.EffectiveOffsetX;
    for (TColumnIndex index : Positions) {
        const TArbolixTreeColumn &column = *Items[static_cast<size_t>(index)];
        // The right edge is exclusive, so a point on the border of two columns belongs to the
        // right one only.
        if (column.Visible() && x >= column.LeftValue && x < column.LeftValue + column.WidthValue)
            return index;
    }
    return InvalidColumn;
}

// Gives client coordinates by taking the scroll offset off columns that are not fixed, the reverse
// of the point lookup. An invalid column yields the whole client width, which suits a tree without
// columns.
void TArbolixTreeColumns::GetColumnBounds(TColumnIndex column, int32_t &left, int32_t &right) const {
    if (column < 0 || !IsValidColumn(column)) {
        left = 0;
        right = HeaderValue->Tree().ClientWidth;
        return;
    }
    const TArbolixTreeColumn &c = *Items[static_cast<size_t>(column)];
    left = c.LeftValue;
    if (!c.Fixed())
        left -= HeaderValue->Tree().EffectiveOffsetX;
    right = left + c.WidthValue;
}

bool TArbolixTreeColumns::Walkable(TColumnIndex index, bool considerAllowFocus) const {
    const TArbolixTreeColumn &c = *Items[static_cast<size_t>(index)];
    return c.Visible() && (!considerAllowFocus || c.HasOption(coAllowFocus));
}

TColumnIndex TArbolixTreeColumns::GetFirstVisibleColumn(bool considerAllowFocus) const {
    for (TColumnIndex index : Positions)
        if (Walkable(index, considerAllowFocus))
            return index;
    return InvalidColumn;
}

TColumnIndex TArbolixTreeColumns::GetLastVisibleColumn(bool considerAllowFocus) const {
    for (auto it = Positions.rbegin(); it != Positions.rend(); ++it)
        if (Walkable(*it, considerAllowFocus))
            return *it;
    return InvalidColumn;
}

// Steps by display position, hidden columns included. NoColumn from the lookup is turned into
// InvalidColumn, so callers see a single end value.
TColumnIndex TArbolixTreeColumns::GetNextColumn(TColumnIndex column) const {
    if (!IsValidColumn(column))
        return InvalidColumn;
    const TColumnIndex next = ColumnFromPosition(Items[static_cast<size_t>(column)]->PositionValue + 1);
    return next < 0 ? InvalidColumn : next;
}

TColumnIndex TArbolixTreeColumns::GetPreviousColumn(TColumnIndex column) const {
    if (!IsValidColumn(column))
        return InvalidColumn;
    const TColumnIndex previous = ColumnFromPosition(Items[static_cast<size_t>(column)]->PositionValue - 1);
    return previous < 0 ? InvalidColumn : previous;
}

TColumnIndex TArbolixTreeColumns::GetNextVisibleColumn(TColumnIndex column, bool considerAllowFocus) const {
    // The loop ends because InvalidColumn is negative. An invalid starting column therefore
    // returns InvalidColumn too, rather than the first visible column.
    for (column = GetNextColumn(column); column >= 0; column = GetNextColumn(column))
        if (Walkable(column, considerAllowFocus))
            return column;
    return InvalidColumn;
}

TColumnIndex TArbolixTreeColumns::GetPreviousVisibleColumn(TColumnIndex column, bool considerAllowFocus) const {
    for (column = GetPreviousColumn(column); column >= 0; column = GetPreviousColumn(column))
        if (Walkable(column, considerAllowFocus))
            return column;
    return InvalidColumn;
}

// The right edge of the last visible column equals the sum of the visible widths, since left edges
// accumulate only those. It is as current as the last UpdatePositions.
int32_t TArbolixTreeColumns::TotalWidth() const {
    const TColumnIndex last = GetLastVisibleColumn();
    if (last < 0)
        return 0;
    const TArbolixTreeColumn &c = *Items[static_cast<size_t>(last)];
    return c.LeftValue + c.WidthValue;
}

int32_t TArbolixTreeColumns::GetVisibleFixedWidth() const {
    int32_t width = 0;
    for (const auto &c : Items)
        if (c->Visible() && c->Fixed())
            width += c->WidthValue;
    return width;
}

// Average width of the visible scrolling columns, rounded to nearest by adding half the count: 100
// and 51 give (151 + 1) / 2 = 76. With no such column the tree's indent is used, which also avoids
// dividing by zero.
int32_t TArbolixTreeColumns::GetScrollWidth() const {
    int64_t sum = 0;
    int32_t count = 0;
    for (const auto &c : Items)
        if (c->Visible() && !c->Fixed()) {
            sum += c->WidthValue;
            ++count;
        }
    if (count == 0)
        return HeaderValue->Tree().Indent();
    return static_cast<int32_t>((sum + count / 2) / count);
}

bool TArbolixTreeColumns::SetColumnWidth(TColumnIndex column, int32_t width) {
    if (!IsValidColumn(column))
        return false;
    TArbolixTreeColumn &c = *Items[static_cast<size_t>(column)];
    // Clamped here as well because SetWidth skips the limits while hsScaling is set. The result
    // true means the column exists, not that its width changed.
    c.SetWidth(std::clamp(width, c.MinWidthValue, c.MaxWidthValue));
    return true;
}

// SetWidth records the width it replaces, so a second call swaps back: after 120 to 80 this gives
// 120 again and remembers 80, provided the limits allow both.
void TArbolixTreeColumns::RestoreLastWidth(TColumnIndex column) {
    if (IsValidColumn(column))
        Items[static_cast<size_t>(column)]->SetWidth(Items[static_cast<size_t>(column)]->LastWidthValue);
}

bool TArbolixTreeColumns::Equals(const TArbolixTreeColumns &other) const {
    // The counts are compared first so that each index in the loop below also exists in the other
    // collection.
    if (Count() != other.Count() || Positions != other.Positions)
        return false;
    for (size_t i = 0; i < Items.size(); ++i)
        if (!Items[i]->Equals(*other.Items[i]))
            return false;
    return true;
}

} // namespace arbolix
