// Filling a line: accepting and refusing items, whether an item fits, where the line may break,
// moving the line and its items, and the questions the inline context asks of a line.
#include "line_box.h"

#include <algorithm>

#include "string_id.h"

namespace zendra {

namespace {

bool IsPlainBreak(const TZendraElement &element) {
    return element.IsBreak() && element.Css().Clear == ecNone;
}

} // namespace

bool IsClearingBreak(const TZendraElement &element) {
    return element.IsBreak() && element.Css().Clear != ecNone;
}

TZendraLineBox::TZendraLineBox(float top, float left, float right, const TZendraLineHeight &lineHeight,
                               const TZendraFontMetrics &metrics, uint8_t textAlign, bool quirksLineHeight)
    : Top(top), Left(left), Right(right), LineHeight(lineHeight), FontMetrics(metrics), TextAlign(textAlign),
      QuirksLineHeight(quirksLineHeight) {}

// Passes over the edges of inline boxes, so tests at the line's end see the last text run, atomic
// inline or break; null when there is none.
const TZendraLineBoxItem *TZendraLineBox::LastOrdinary() const {
    for (size_t i = Items.size(); i-- > 0;)
        if (!Items[i]->IsEdge())
            return Items[i].get();
    return nullptr;
}

void TZendraLineBox::AddItem(std::unique_ptr<TZendraLineBoxItem> item) {
    TZendraRenderBox &box = item->GetRenderItem();
    box.NotRendered = false;
    // A collapsible blank at the line's start, or after another such blank or a break, is hidden
    // and takes no width. NotRendered is cleared before this test because an earlier placement may
    // have hidden the same box.
    if (item->IsCollapsibleBlank() && (IsEmpty() || EndsWithSpaceOrBreak())) {
        box.NotRendered = true;
        return; // the item is freed here
    }
    item->SetPosition(Left + UsedWidth, Top);
    UsedWidth += item->GetOuterWidth();
    Height = std::max(Height, box.OuterHeight());
    Items.push_back(std::move(item));
}

// The order of the tests decides: edges fit even after a break, the first ordinary item fits at
// any width so that filling always advances, and nothing but edges follows a plain break. Width is
// compared last, with half a pixel of tolerance: with Left 10, UsedWidth 80 and Right 110, an item
// 20 wide fits and one 20.6 wide does not.
bool TZendraLineBox::CanFit(const TZendraLineBoxItem &item, uint8_t whiteSpace) const {
    const TZendraElement &element = item.GetElement();
    if (!element.IsInlineLevel())
        return false;
    if (item.IsEdge())
        return true;
    if (IsClearingBreak(element))
        return false; // it opens the next line
    const TZendraLineBoxItem *last = LastOrdinary();
    if (!last)
        return true; // even a word wider than the line
    if (IsPlainBreak(last->GetElement()))
        return false;
    if (element.IsBreak())
        return true;
    if (whiteSpace == wsNowrap || whiteSpace == wsPre || (whiteSpace == wsPreWrap && item.IsBlank()))
        return true;
    // Written so that a NaN fits.
    return !(Left + UsedWidth + item.GetOuterWidth() > Right + 0.5f);
}

// Finds where the line can break when the item does not fit. False means right before the item,
// with the line left as it is. True with items in moved means those were taken off to precede the
// item on another line; true with moved empty means no usable break was found.
bool TZendraLineBox::TryBreak(const TZendraLineBoxItem &item, TLineItems &moved) {
    moved.clear();
    if (item.IsEdge())
        return false;
    const TZendraElement *current = &item.GetElement();
    size_t runStart = Items.size();
    bool stopped = false;
    // Walks back while each item joins the one after it. If the new item joins index 2 but index 2
    // does not join index 1, runStart ends at 2 and the items from there on move. A wbr edge ends
    // the walk as well.
    for (size_t i = Items.size(); i-- > BreakFloor;) {
        const TZendraLineBoxItem &at = *Items[i];
        if (at.IsEdge()) {
            if (at.GetElement().GetTagId() == zsid_wbr) {
                stopped = true;
                break;
            }
            continue;
        }
        if (!current->JoinsWithPrevious(at.GetElement())) {
            stopped = true;
            break;
        }
        runStart = i;
        current = &at.GetElement();
    }
    if (runStart == Items.size())
        return false; // the break falls right before the item
    // Moving the run must leave an ordinary item behind; otherwise the line would keep nothing but
    // edges.
    bool ordinaryBefore = false;
    for (size_t i = 0; i < runStart && !ordinaryBefore; ++i)
        ordinaryBefore = !Items[i]->IsEdge();
    if (!stopped || !ordinaryBefore) {
        BreakFloor = Items.size(); // nothing here can break; later calls start after these items
        return true;
    }
    // Widths are subtracted before the move, which leaves null pointers in these slots.
    for (size_t i = runStart; i < Items.size(); ++i)
        UsedWidth -= Items[i]->GetOuterWidth();
    MoveItemsFrom(runStart, moved);
    return true;
}

// Needs a line whose last item is the run being extended. Only the item and the line's used width
// grow here; PlaceRun widens the box itself.
void TZendraLineBox::WidenLast(float width) {
    TZendraLineBoxItem &last = *Items.back();
    last.SetMeasuredWidth(last.GetMeasuredWidth() + width);
    UsedWidth += width;
}

void TZendraLineBox::MoveItemsFrom(size_t index, TLineItems &destination) {
    for (size_t i = index; i < Items.size(); ++i)
        destination.push_back(std::move(Items[i]));
    Items.resize(std::min(index, Items.size()));
    // The floor is an index into Items, so it is void once items have left.
    BreakFloor = 0;
}

TLineItems TZendraLineBox::TakeItems() {
    TLineItems items;
    MoveItemsFrom(0, items);
    UsedWidth = 0;
    return items;
}

// Lays the items end to end again from the new left edge; UsedWidth stays valid because no width
// changes.
void TZendraLineBox::MoveTo(float top, float left, float right) {
    Top = top;
    Left = left;
    Right = right;
    float x = left;
    for (auto &item : Items) {
        item->SetPosition(x, top);
        x += item->GetOuterWidth();
    }
}

TLineItems TZendraLineBox::SetEdges(float left, float right) {
    TLineItems rest;
    const float dx = left - Left;
    if (dx == 0)
        return rest; // a right edge that moved alone changes nothing
    Left = left;
    Right = right;
    UsedWidth = 0;
    for (size_t i = 0; i < Items.size(); ++i) {
        TZendraLineBoxItem &item = *Items[i];
        if (item.GetRenderItem().NotRendered)
            continue;
        // Unlike CanFit, this can refuse even the first item. Moving Left from 0 to 50 with Right
        // at 100, an item 30 wide ends at 80 and stays; a following one 40 wide would end at 120,
        // so it and all after it are returned for placing again.
        if (Left + UsedWidth + item.GetOuterWidth() > Right + 0.5f) {
            MoveItemsFrom(i, rest);
            break;
        }
        item.PositionX() += dx;
        UsedWidth += item.GetOuterWidth();
    }
    return rest;
}

void TZendraLineBox::ShiftBy(float dy) {
    Top += dy;
    for (auto &item : Items)
        item->ShiftY(dy);
}

// Adds up content widths, whereas UsedWidth adds up outer widths; FloatPlaced uses it to see
// whether the line still fits beside a float.
float TZendraLineBox::GetContentWidth() const {
    float width = 0;
    for (const auto &item : Items)
        width += item->GetContentWidth();
    return width;
}

TZendraRenderBox *TZendraLineBox::FirstRenderItem() const {
    for (const auto &item : Items)
        if (!item->IsEdge())
            return &item->GetRenderItem();
    return nullptr;
}

TZendraRenderBox *TZendraLineBox::LastRenderItem() const {
    const TZendraLineBoxItem *last = LastOrdinary();
    return last ? &last->GetRenderItem() : nullptr;
}

// A lone clearing break counts as empty, and so does a line of edges, hidden boxes and breaks, so
// a collapsible blank added to it is dropped.
bool TZendraLineBox::IsEmpty() const {
    if (Items.size() == 1 && !Items[0]->IsEdge() && IsClearingBreak(Items[0]->GetElement()))
        return true;
    for (const auto &item : Items)
        if (!item->IsEdge() && !item->GetRenderItem().NotRendered && !item->GetElement().IsBreak())
            return false;
    return true;
}

bool TZendraLineBox::EndsWithSpaceOrBreak() const {
    const TZendraLineBoxItem *last = LastOrdinary();
    return last && (last->EndsWithCollapsibleBlank() || last->GetElement().IsBreak());
}

// Edges and hidden boxes are ignored, but at least one break is required: a line without items
// answers false here and true in IsEmpty.
bool TZendraLineBox::HasOnlyBreaks() const {
    bool breaks = false;
    for (size_t i = Items.size(); i-- > 0;) {
        const TZendraLineBoxItem &item = *Items[i];
        if (item.IsEdge())
            continue;
        if (item.GetElement().IsBreak())
            breaks = true;
        else if (!item.GetRenderItem().NotRendered)
            return false;
    }
    return breaks;
}

bool TZendraLineBox::EndsWithBreak() const {
    const TZendraLineBoxItem *last = LastOrdinary();
    return last && IsPlainBreak(last->GetElement());
}

} // namespace zendra
