// What an inline formatting context does besides building lines: re-flowing the open line beside
// a float just placed, the first and last baselines other layouts align on, moving the content
// down for vertical-align middle or bottom in a taller cell, and moving its inline boxes with it.
#include <algorithm>

#include "formatting_context.h"
#include "inline_context.h"
#include "inline_walk.h"
#include "layout_limits.h"

namespace zendra {

namespace {

bool ClearsSide(const TZendraRenderBox *box, TZendraElementFloat side) {
    if (!box || !box->Element)
        return false;
    const uint8_t clear = box->Element->Css().Clear;
    return clear == ecBoth || (clear == ecLeft && side == efLeft) || (clear == ecRight && side == efRight);
}

} // namespace

void TZendraRenderInlineContext::FloatPlaced(TZendraElementFloat side, const TZendraContainingBlock &constraints,
                                             TZendraFormattingContext *context) {
    // Re-flowing counts against the layout budget: once it is spent, lines stay as they were filled.
    if (!State || State->Lines.empty() || State->Lines.back()->IsFinished() || !context || LayoutBudgetExhausted())
        return;
    TZendraLineBox &line = *State->Lines.back();
    float l, r;
    context->GetLineEdges(line.GetTop(), constraints.InnerWidth.Value, l, r);
    const float indent = State->Lines.size() == 1 ? FirstLineIndent() : 0;
    if (line.GetLeft() - indent >= l && line.GetRight() <= r)
        return; // the float does not reach the line
    if (l <= line.GetLeft() && line.GetLeft() + line.GetContentWidth() <= r)
        return; // the content still fits the narrower band
    TLineItems items;
    if (ClearsSide(line.FirstRenderItem(), side)) {
        items = line.SetEdges(l + indent, r);
    } else {
        // Built anew beside the float; what no longer fits wraps. The line before, finished
        // already, takes none of these items.
        items = line.TakeItems();
        State->Lines.pop_back();
    }
    for (auto &item : items) {
        SpendLayout();
        PlaceItem(std::move(item), false);
    }
}

void TZendraRenderInlineContext::ApplyVerticalAlign() {
    if (!LinesLeft.Any || !Element)
        return;
    enum : uint8_t { vaMiddle = 5, vaBottom = 6 };
    const float bottom = LinesLeft.Bottom;
    float dy = 0;
    if (bottom < Height) {
        if (Element->Css().VerticalAlign == vaMiddle)
            dy = (Height - bottom) * 0.5f;
        else if (Element->Css().VerticalAlign == vaBottom)
            dy = Height - bottom;
    }
    if (dy == 0)
        return;
    LinesLeft.FirstBaseline += dy;
    LinesLeft.LastBaseline += dy;
    LinesLeft.Bottom += dy;
    // Everything the lines held moves with them: every leaf but the floats beside them.
    WalkRenderTree(
        *this, false, IsInlineBoxItem, IsLeafItem,
        [dy](TZendraRenderBox &box, uint8_t) {
            if (!box.IsFloated() && !box.NotRendered)
                box.ShiftY(dy);
        },
        kMaxLayoutDepth - TreeDepth(*this));
    ShiftInlineBoxes(*this, dy);
}

float TZendraRenderInlineContext::GetFirstBaseline() {
    if (!LinesLeft.Any)
        return OuterHeight() - Margins().Bottom;
    return LinesLeft.FirstBaseline + TopEdges();
}

float TZendraRenderInlineContext::GetLastBaseline() {
    if (!LinesLeft.Any)
        return OuterHeight();
    return LinesLeft.LastBaseline + TopEdges();
}

void ShiftInlineBoxes(TZendraRenderBox &box, float dy) {
    for (size_t i = 0; i < box.Children.size(); ++i) {
        TZendraRenderBox &child = box.Child(i);
        if (child.Display() != cdInline)
            continue;
        child.ShiftY(dy);
        ShiftInlineBoxes(child, dy);
    }
}

} // namespace zendra
