// The header: sort, main and auto-size columns, options, the height within its limits, the
// fixed area's percentages, and the width distributions (auto-size, springs, ResizeColumns,
// auto-fit).
#include "header.h"
#include "tree_geometry.h"

#include "base_tree.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace arbolix {

// --- Fixed-area constraints.

void TATFixedAreaConstraints::SetMaxHeightPercent(uint8_t value) {
    // Setting a maximum pulls a larger minimum down with it: with MinHeight 40, a new maximum of
    // 30 leaves both at 30. A value of 0 means no limit, so it leaves the minimum as it is.
    MaxHeight = value;
    if (value > 0 && MinHeight > value)
        MinHeight = value;
    OnChange();
}
void TATFixedAreaConstraints::SetMaxWidthPercent(uint8_t value) {
    // Same rule as for the height: the last value set wins and the opposite limit gives way, so a
    // minimum never stays above a nonzero maximum.
    MaxWidth = value;
    if (value > 0 && MinWidth > value)
        MinWidth = value;
    OnChange();
}
void TATFixedAreaConstraints::SetMinHeightPercent(uint8_t value) {
    // A raised minimum pushes a nonzero maximum up: with MaxHeight 20, a new minimum of 35 makes
    // both 35. A maximum of 0 is no limit and must stay 0, hence the test.
    MinHeight = value;
    if (MaxHeight > 0 && value > MaxHeight)
        MaxHeight = value;
    OnChange();
}
void TATFixedAreaConstraints::SetMinWidthPercent(uint8_t value) {
    MinWidth = value;
    if (MaxWidth > 0 && value > MaxWidth)
        MaxWidth = value;
    OnChange();
}
void TATFixedAreaConstraints::Assign(const TATFixedAreaConstraints &source) {
    // The four limits are copied directly, past the setters, so the listener hears of one change
    // and not four. OnChange itself is not copied: it stays bound to the header that owns this
    // object.
    MaxHeight = source.MaxHeight;
    MaxWidth = source.MaxWidth;
    MinHeight = source.MinHeight;
    MinWidth = source.MinWidth;
    OnChange();
}

// --- Header.

TATHeader::TATHeader(TBaseArbolixTree *owner) : Owner(owner), Constraints([this] { ConstraintsChanged(); }) {
    // The owner is asked for its scaling here, so it must be non-null and able to answer Scale
    // while the header is being constructed.
    HeightValue = DefaultHeightValue = owner->Scale(25);
    MinHeightValue = owner->Scale(10);
    ColumnsValue = CreateColumns();
}

TATHeader::~TATHeader() = default;

std::unique_ptr<TArbolixTreeColumns> TATHeader::CreateColumns() {
    return std::make_unique<TArbolixTreeColumns>(this);
}

void TATHeader::UpdateHeaderRect() {
    Owner->HeaderRectChanged();
}

// Without a window handle RecalculateHeader would return at once, so the change is only remembered
// as hsNeedScaling. A later successful RecalculateHeader clears that state.
void TATHeader::ConstraintsChanged() {
    if (!Owner->HandleAllocated())
        EnterState(hsNeedScaling);
    else
        RecalculateHeader();
}

void TATHeader::SortByHeader() {
    // Either the tree's or the header's option is enough to sort. While an update is open nothing
    // is sorted, and this method leaves no note to do it later.
    if ((Owner->HasAutoOption(toAutoSort) || HasOption(hoHeaderClickAutoSort)) && Owner->UpdateCount() == 0)
        Owner->SortTree(Sort, Direction, true);
}

void TATHeader::SetSortColumn(TColumnIndex value) {
    if (Owner->Loading()) {
        // During loading the value is stored unchecked, with no clamp, repaint or sort.
        Sort = value;
        return;
    }
    // Out-of-range values are pulled in and not rejected: with three columns 7 becomes 2. NoColumn
    // stays a valid answer and means no sort column.
    value = std::clamp(value, NoColumn, std::max(NoColumn, ColumnsValue->Count() - 1));
    if (value == Sort)
        return;
    Sort = value;
    if (Owner->HandleAllocated())
        Owner->Invalidate();
    SortByHeader();
}

void TATHeader::SetSortDirection(TSortDirection value) {
    if (value == Direction)
        return;
    Direction = value;
    if (Owner->HandleAllocated())
        Owner->Invalidate();
    SortByHeader();
}

TColumnIndex TATHeader::MainColumn() const {
    // Main may hold an index stored during loading, so the column count decides whether it is
    // reported.
    return ColumnsValue->Count() == 0 ? NoColumn : Main;
}

void TATHeader::SetMainColumn(TColumnIndex value) {
    if (Owner->Loading()) {
        Main = value;
        return;
    }
    // Unlike the sort column, the main column cannot be NoColumn while columns exist: -1 becomes
    // 0, and with three columns 5 becomes 2.
    value = ColumnsValue->Count() == 0 ? NoColumn : std::clamp(value, 0, ColumnsValue->Count() - 1);
    if (value == Main)
        return;
    Main = value;
    // Without toExtendedFocus the focused column follows the main column, whether or not the
    // window exists. With it the focus is left where it was.
    const bool extendedFocus = Owner->HasSelectionOption(toExtendedFocus);
    if (Owner->HandleAllocated()) {
        if (!extendedFocus)
            Owner->FocusedColumn = value;
        Owner->Invalidate();
    } else if (!extendedFocus) {
        Owner->FocusedColumn = value;
    }
}

void TATHeader::SetAutoSizeIndex(TColumnIndex value) {
    if (value == AutoSize)
        return;
    // The index is stored without a range check; AdjustAutoSize falls back to the last column when
    // it is not valid.
    AutoSize = value;
    if (HasOption(hoAutoResize))
        AdjustAutoSize(InvalidColumn);
}

void TATHeader::SetOptions(uint32_t value) {
    const uint32_t old = OptionsValue;
    OptionsValue = value;
    if (Owner->Loading())
        return;
    // The XOR leaves just the bits that differ, so each step below runs on a real change and not
    // each time options are assigned.
    const uint32_t changed = old ^ value;
    if (changed & hoGroupView)
        HeightValue = (value & hoGroupView) ? HeightValue * 2 : HeightValue / 2;
    if ((changed & hoAutoResize) && ColumnsValue->Count() > 0) {
        AdjustAutoSize(InvalidColumn);
        if (Owner->HandleAllocated()) {
            Owner->UpdateHorizontalScrollBar(false);
            if (value & hoAutoResize)
                Owner->Invalidate();
        }
    }
    if (changed & hoVisible)
        UpdateHeaderRect();
    if (Owner->HandleAllocated())
        Owner->Invalidate();
}

void TATHeader::SetHeight(int32_t value) {
    if (!Owner->HandleAllocated()) {
        // The percentages need a client height, so without a window the value is stored as given.
        // RecalculateHeader passes it through SetHeight again once there is a handle.
        HeightValue = value;
        EnterState(hsNeedScaling);
        return;
    }
    // Percentages count from the client height plus the current header height. With 375 + 25 = 400
    // and a maximum of 10 percent, maxPart is 40, so a request for 100 ends at 40.
    const int32_t total = Owner->ClientHeight + HeightValue;
    const int32_t minPart = total * Constraints.MinHeightPercent() / 100;
    const int32_t maxPart = total * Constraints.MaxHeightPercent() / 100;
    // A percentage limit outranks the pixel limits. If the maximum is 2 percent of 400, maxPart is
    // 8 and the lower bound drops from 10 to 8; in the same way a large minPart lifts the upper
    // bound above MaxHeightValue.
    const int32_t lower = Constraints.MaxHeightPercent() > 0 ? std::min(MinHeightValue, maxPart) : MinHeightValue;
    const int32_t upper = Constraints.MinHeightPercent() > 0 ? std::max(minPart, MaxHeightValue) : MaxHeightValue;
    value = std::min(upper, std::max(lower, value));
    if (Constraints.MinHeightPercent() > 0 && minPart >= value)
        value = minPart;
    if (Constraints.MaxHeightPercent() > 0 && value >= maxPart)
        value = maxPart;
    if (value == HeightValue)
        return;
    HeightValue = value;
    // In a recalculation RecalculateHeader updates the rectangle itself right after this call, so
    // it is left out here.
    if (!Owner->Loading() && !(StatesValue & hsScaling))
        UpdateHeaderRect();
    Owner->Invalidate();
}

void TATHeader::SetMinHeight(int32_t value) {
    // The minimum is held within 0 and the current maximum, then the present height is set again
    // so that it obeys the new limit.
    MinHeightValue = std::clamp(value, 0, MaxHeightValue);
    SetHeight(HeightValue);
}

void TATHeader::SetMaxHeight(int32_t value) {
    MaxHeightValue = std::max(value, MinHeightValue);
    SetHeight(HeightValue);
}

void TATHeader::SetDefaultHeight(int32_t value) {
    value = std::clamp(value, MinHeightValue, MaxHeightValue);
    // This must be read before the default is overwritten. A height still equal to the old default
    // moves with it: 25 and 25 become 40 and 40, while a height of 30 stays 30.
    const bool follows = HeightValue == DefaultHeightValue;
    DefaultHeightValue = value;
    if (follows)
        SetHeight(value);
}

// Gives one column the client width that the other visible columns leave over, within that
// column's own limits.
void TATHeader::AdjustAutoSize(TColumnIndex, bool force) {
    TArbolixTreeColumns &columns = *ColumnsValue;
    if (columns.Count() == 0)
        return;
    const TColumnIndex index = columns.IsValidColumn(AutoSize) ? AutoSize : columns.Count() - 1;
    TArbolixTreeColumn &column = columns[index];
    int32_t width = Owner->ClientWidth;
    for (TColumnIndex i = 0; i < columns.Count(); ++i)
        if (i != index && columns[i].Visible())
            width -= columns[i].Width();
    // With a client width of 500 and others of 120 and 180, 200 remains. If the others already
    // exceed the client width the remainder is negative, and the clamp lifts it to MinWidth.
    width = std::clamp(width, column.MinWidth(), column.MaxWidth());
    if (width == column.WidthValue && !force)
        return;
    EnterState(hsAutoSizing);
    // WidthValue is written directly and not through SetWidth, so the previous width, the
    // positions and the resize notification have to be handled here, in this order.
    column.LastWidthValue = column.WidthValue;
    column.WidthValue = width;
    columns.UpdatePositions();
    Owner->DoColumnResize(index);
    LeaveState(hsAutoSizing);
}

void TATHeader::UpdateSpringColumns() {
    const int32_t client = Owner->ClientWidth;
    // The first call has no earlier width to compare with, so it only records the client width.
    if (HasOption(hoAutoSpring) && LastClientWidth > 0) {
        const int32_t change = client - LastClientWidth;
        std::vector<TArbolixTreeColumn *> springs;
        for (TColumnIndex i = 0; i < ColumnsValue->Count(); ++i)
            if ((*ColumnsValue)[i].HasOption(coVisible | coAutoSpring))
                springs.push_back(&(*ColumnsValue)[i]);
        if (!springs.empty() && change != 0) {
            // The share may be fractional. Each column collects it in Rest and moves by whole
            // pixels only: a change of 10 over three springs adds 3.33 to each, widens each by 3
            // and keeps about 0.33 in Rest for the next change.
            const float share = static_cast<float>(change) / static_cast<float>(springs.size());
            int32_t left = std::abs(change);
            EnterState(hsResizing);
            for (TArbolixTreeColumn *column : springs) {
                if (left == 0)
                    break;
                column->Rest += share;
                if (std::fabs(column->Rest) >= 1) {
                    // The cap by left keeps the columns together from moving further than the
                    // client width did. Rest holds the sign of the change, so the whole part is
                    // taken from its absolute value and signed again.
                    const int32_t whole = std::min(left, static_cast<int32_t>(std::fabs(column->Rest)));
                    const int32_t signedWhole = change > 0 ? whole : -whole;
                    column->Rest -= static_cast<float>(signedWhole);
                    column->SetWidth(column->WidthValue + signedWhole);
                    left -= whole;
                }
            }
            LeaveState(hsResizing);
        }
    }
    // Recorded even when the option is off or there are no springs, so that a later change is
    // measured from the latest width and not from an old one.
    LastClientWidth = client;
}

void TATHeader::RecalculateHeader() {
    if (Owner->Loading() || Owner->Destroying() || !Owner->HandleAllocated())
        return;
    // hsScaling changes two helpers: SetHeight leaves the rectangle update to this method, and
    // ResizeColumns may shrink columns below their minimum width.
    EnterState(hsScaling);
    SetHeight(HeightValue);
    UpdateHeaderRect();
    if (Constraints.MinWidthPercent() > 0 || Constraints.MaxWidthPercent() > 0) {
        TArbolixTreeColumns &columns = *ColumnsValue;
        for (TColumnIndex i = 0; i < columns.Count(); ++i) {
            TArbolixTreeColumn &c = columns[i];
            // Fixed columns are first brought up to their minimum width, so that the total
            // compared with the percentages below starts from valid widths.
            if (c.Visible() && c.Fixed() && c.WidthValue < c.MinWidthValue)
                c.SetWidth(c.MinWidthValue);
        }
        const int32_t fixedWidth = columns.GetVisibleFixedWidth();
        const int32_t client = Owner->ClientWidth;
        const int32_t maxPart = client * Constraints.MaxWidthPercent() / 100;
        const int32_t minPart = client * Constraints.MinWidthPercent() / 100;
        // With a client width of 1000 and a maximum of 30 percent, maxPart is 300; fixed columns
        // of 360 are then resized by -60. The maximum is tested first, and the minimum is looked
        // at only if the maximum is not exceeded.
        if (Constraints.MaxWidthPercent() > 0 && maxPart < fixedWidth)
            ResizeColumns(maxPart - fixedWidth, 0, -1, coVisible | coFixed);
        else if (Constraints.MinWidthPercent() > 0 && fixedWidth < minPart)
            ResizeColumns(minPart - fixedWidth, 0, -1, coVisible | coFixed);
    }
    ColumnsValue->UpdatePositions();
    LeaveState(hsScaling | hsNeedScaling);
}

int32_t TATHeader::ResizeColumns(int32_t change, TColumnIndex firstPosition, TColumnIndex lastPosition,
                                 uint16_t requiredOptions) {
    TArbolixTreeColumns &columns = *ColumnsValue;
    const TColumnIndex count = columns.Count();
    if (lastPosition < 0 || lastPosition >= count)
        lastPosition = count - 1;
    firstPosition = std::max<TColumnIndex>(firstPosition, 0);
    if (change == 0 || count == 0 || firstPosition > lastPosition)
        return 0;
    const bool growing = change > 0;
    const int32_t sign = growing ? 1 : -1;
    const size_t n = static_cast<size_t>(lastPosition - firstPosition + 1);
    // The distribution runs on copies of the widths and limits, and the columns are changed only
    // at the end through SetWidth. Lowering an entry in limits therefore does not alter the
    // column's own minimum.
    std::vector<TArbolixTreeColumn *> range(n);
    std::vector<int32_t> widths(n), limits(n);
    std::vector<bool> hadPixel(n, false);
    for (size_t i = 0; i < n; ++i) {
        range[i] = &columns[columns.ColumnFromPosition(firstPosition + static_cast<TColumnIndex>(i))];
        widths[i] = range[i]->WidthValue;
        limits[i] = growing ? range[i]->MaxWidthValue : range[i]->MinWidthValue;
    }
    // Pixels a column can still move in the wanted direction. Multiplying by sign makes this
    // positive for shrinking too: width 80, minimum 50 gives 30. It is negative when the width is
    // already past the limit, which is why callers test for more than 0.
    auto room = [&](size_t i) { return range[i]->HasOption(requiredOptions) ? (limits[i] - widths[i]) * sign : 0; };
    int32_t left = std::abs(change);
    while (left > 0) {
        size_t movable = 0;
        int64_t free = 0;
        for (size_t i = 0; i < n; ++i)
            if (room(i) > 0) {
                ++movable;
                free += room(i);
            }
        if ((StatesValue & hsScaling) && !growing && free < left) {
            // Inside a recalculation the widest column may go below its limit, a tenth at a time.
            size_t widest = n;
            for (size_t i = 0; i < n; ++i)
                if (range[i]->HasOption(requiredOptions) && (widest == n || widths[i] > widths[widest]))
                    widest = i;
            if (widest < n && limits[widest] > 10) {
                // A limit of 100 goes to 90, then 81, until the free room covers what is left.
                // Limits of 10 or less are not lowered, which also means a tenth is at least one
                // pixel and each round makes progress.
                limits[widest] -= limits[widest] / 10;
                continue;
            }
        }
        // When no column has room the remainder stays undistributed, and the returned sum is
        // smaller than the request.
        if (movable == 0)
            break;
        // Shrinking three columns of 100 by 10 gives 3 each and 1 spare, so 97, 97, 96. A column
        // that reaches its limit takes less than its part; the difference stays in left and goes
        // to the others in the next pass.
        const int32_t each = left / static_cast<int32_t>(movable);
        int32_t spare = left % static_cast<int32_t>(movable);
        for (size_t i = 0; i < n; ++i) {
            const int32_t r = room(i);
            if (r <= 0)
                continue;
            const int32_t step = std::min(each, r);
            widths[i] += step * sign;
            left -= step;
        }
        // The rest one pixel at a time, from the first position when growing, the last when
        // shrinking, to columns that had no pixel yet in this pass.
        while (spare > 0 && left > 0) {
            bool given = false;
            for (size_t k = 0; k < n && spare > 0; ++k) {
                const size_t i = growing ? k : n - 1 - k;
                // The marks are read the other way round when shrinking: there true means a column
                // may still take a pixel. As they start false, the first shrinking round gives
                // nothing, and the flip below then opens all columns.
                if (room(i) > 0 && hadPixel[i] != growing) {
                    widths[i] += sign;
                    hadPixel[i] = growing;
                    --spare;
                    --left;
                    given = true;
                }
            }
            if (spare > 0) {
                if (!given && std::none_of(hadPixel.begin(), hadPixel.end(), [&](bool f) { return f == growing; }))
                    break;
                hadPixel.flip();
            }
        }
    }
    EnterState(hsResizing);
    int32_t applied = 0;
    for (size_t i = 0; i < n; ++i) {
        const int32_t before = range[i]->WidthValue;
        range[i]->SetWidth(widths[i]);
        // Measured from the width each column really has after SetWidth, so the answer is the true
        // change, negative when shrinking.
        applied += range[i]->WidthValue - before;
    }
    LeaveState(hsResizing);
    return applied;
}

void TATHeader::AutoFitColumns(TArbolixAutoFitType type, TColumnIndex firstPosition, TColumnIndex lastPosition) {
    TArbolixTreeColumns &columns = *ColumnsValue;
    firstPosition = std::max<TColumnIndex>(firstPosition, 0);
    if (lastPosition < 0 || lastPosition >= columns.Count())
        lastPosition = columns.Count() - 1;
    // With no columns lastPosition is -1, so the method ends before any event fires.
    if (lastPosition < firstPosition)
        return;
    uint8_t fitType = static_cast<uint8_t>(type);
    if (Owner->OnBeforeAutoFitColumns)
        Owner->OnBeforeAutoFitColumns(*this, fitType);
    for (TColumnIndex p = firstPosition; p <= lastPosition; ++p) {
        const TColumnIndex index = columns.ColumnFromPosition(p);
        TArbolixTreeColumn &column = columns[index];
        if (!column.HasOption(coVisible | coResizable))
            continue;
        bool allowed = true;
        if (Owner->OnBeforeAutoFitColumn)
            Owner->OnBeforeAutoFitColumn(*this, index, fitType, allowed);
        if (!allowed)
            continue;
        // The kind comes from fitType as it stands after the events, not from the type argument.
        const auto kind = static_cast<TArbolixAutoFitType>(fitType);
        // axfAllColumns passes true, axfUseColumnOption passes true only for columns with
        // coArbolixResize, and axfNoColumn passes false. The flag only goes to the measurement;
        // the column's width is set in each case.
        const bool useOption = kind == TArbolixAutoFitType::axfAllColumns ||
                               (kind == TArbolixAutoFitType::axfUseColumnOption && column.HasOption(coArbolixResize));
        column.SetWidth(Owner->GetMaxColumnWidth(index, useOption));
        if (Owner->OnAfterAutoFitColumn)
            Owner->OnAfterAutoFitColumn(*this, index);
    }
    if (Owner->OnAfterAutoFitColumns)
        Owner->OnAfterAutoFitColumns(*this);
}

void TATHeader::RestoreColumns() {
    for (TColumnIndex p = ColumnsValue->Count() - 1; p >= 0; --p) {
        const TColumnIndex index = ColumnsValue->ColumnFromPosition(p);
        if ((*ColumnsValue)[index].HasOption(coVisible | coResizable))
            ColumnsValue->RestoreLastWidth(index);
    }
}

bool TATHeader::AllowFocus(TColumnIndex column) const {
    // The validity test must come first, since it guards the indexing that follows.
    return ColumnsValue->IsValidColumn(column) && (*ColumnsValue)[column].HasOption(coAllowFocus);
}

void TATHeader::ChangeScale(int32_t multiplier, int32_t divider) {
    if (!ParentFont)
        Font.Size = MulDiv(Font.Size, multiplier, divider);
    // Height and column widths are written directly, so neither pixel nor percentage limits are
    // applied here. With 144 over 96 a width of 200 becomes 300.
    HeightValue = MulDiv(HeightValue, multiplier, divider);
    ColumnsValue->BeginUpdate();
    for (TColumnIndex i = 0; i < ColumnsValue->Count(); ++i) {
        TArbolixTreeColumn &c = (*ColumnsValue)[i];
        c.WidthValue = MulDiv(c.WidthValue, multiplier, divider);
    }
    ColumnsValue->EndUpdate();
}

void TATHeader::ScaleBy(float multiplier, float divider) {
    // The divider must not be zero. Results are rounded to the nearest pixel, halves away from
    // zero: 15 at a factor of 1.5 is 22.5 and becomes 23.
    const float factor = multiplier / divider;
    auto scaled = [&](int32_t value) { return static_cast<int32_t>(std::lround(value * factor)); };
    // Here and below, a value equal to the owner's scaled default is left alone and others are
    // multiplied. At a factor of 1.5 a custom height of 30 becomes 45. A value set by hand that
    // happens to equal the default is left alone too.
    if (DefaultHeightValue != Owner->Scale(25))
        DefaultHeightValue = scaled(DefaultHeightValue);
    if (HeightValue != Owner->Scale(25))
        HeightValue = scaled(HeightValue);
    if (MinHeightValue != Owner->Scale(10))
        MinHeightValue = scaled(MinHeightValue);
    // 10000 is the initial maximum and is not scaled.
    if (MaxHeightValue != 10000)
        MaxHeightValue = scaled(MaxHeightValue);
    if (ColumnsValue->DefaultWidth != Owner->Scale(50))
        ColumnsValue->DefaultWidth = scaled(ColumnsValue->DefaultWidth);
    ColumnsValue->BeginUpdate();
    for (TColumnIndex i = 0; i < ColumnsValue->Count(); ++i) {
        TArbolixTreeColumn &c = (*ColumnsValue)[i];
        if (c.WidthValue != Owner->Scale(50))
            c.WidthValue = scaled(c.WidthValue);
        if (c.SpacingValue != Owner->Scale(3))
            c.SpacingValue = scaled(c.SpacingValue);
        if (c.MarginValue != Owner->Scale(4))
            c.MarginValue = scaled(c.MarginValue);
    }
    ColumnsValue->EndUpdate();
}

void TATHeader::Assign(const TATHeader &source) {
    AutoSize = source.AutoSize;
    Background = source.Background;
    ColumnsValue->BeginUpdate();
    ColumnsValue->Items.clear();
    ColumnsValue->Positions.clear();
    for (TColumnIndex i = 0; i < source.ColumnsValue->Count(); ++i)
        ColumnsValue->Add().Assign((*source.ColumnsValue)[i]);
    // The display order is copied only after all columns are added, so that it replaces whatever
    // order Add produced.
    ColumnsValue->Positions = source.ColumnsValue->Positions;
    ColumnsValue->EndUpdate();
    Font = source.Font;
    // This fires ConstraintsChanged while later fields still hold their old values; the
    // RecalculateHeader at the end works on the complete set.
    Constraints.Assign(source.Constraints);
    HeightValue = source.HeightValue;
    Images = source.Images;
    // The fields are assigned past their setters, so copying triggers no sort, focus move or
    // option side effects. Images and PopupMenu are plain pointers, shared with the source
    // afterwards.
    Main = source.Main;
    OptionsValue = source.OptionsValue;
    ParentFont = source.ParentFont;
    PopupMenu = source.PopupMenu;
    Sort = source.Sort;
    Direction = source.Direction;
    Style = source.Style;
    ImagesWidth = source.ImagesWidth;
    RecalculateHeader();
}

void TATHeader::ColumnRemoved(TColumnIndex index) {
    TArbolixTreeColumns &columns = *ColumnsValue;
    // Stored indexes must keep naming the same column after a removal. When column 2 goes, a sort
    // column of 2 becomes NoColumn, an auto-size index of 4 becomes 3, and 1 stays.
    for (TColumnIndex *field :
         {&columns.HoverIndex, &columns.DownIndex, &columns.TrackIndex, &columns.ClickIndex, &AutoSize, &Sort}) {
        if (*field == index)
            *field = NoColumn;
        else if (*field > index)
            --*field;
    }
    // The main column falls back to the first column and not to NoColumn, and the clamp below
    // keeps it valid as long as columns exist.
    if (Main == index)
        Main = 0;
    else if (Main > index)
        --Main;
    Main = columns.Count() == 0 ? NoColumn : std::clamp(Main, 0, columns.Count() - 1);
    TBaseArbolixTree &tree = *Owner;
    if (tree.FocusedColumn == index)
        tree.FocusedColumn = NoColumn;
    else if (tree.FocusedColumn > index)
        --tree.FocusedColumn;
}

} // namespace arbolix
