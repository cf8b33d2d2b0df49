/*
 * Places items on a line and measures or removes the collapsible blank ending a text run. Trimming
 * first asks for that blank's width, then hands the same width back to be dropped. Opening edges
 * move a rectangle of their own, not the box.
 */
#include "line_box_item.h"

#include <algorithm>

#include "zendra_el_text.h"

namespace zendra {

void TZendraLineBoxItem::SetPosition(float x, float y) {
    Box.X = x + Box.LeftEdges();
    Box.Y = y + Box.TopEdges();
}

namespace {

bool Collapses(const TZendraElement &element) {
    const uint8_t whiteSpace = element.Css().WhiteSpace;
    return whiteSpace == wsNormal || whiteSpace == wsNowrap || whiteSpace == wsPreLine;
}

} // namespace

bool TZendraLineBoxItem::IsCollapsibleBlank() const {
    if (IsEdge())
        return false;
    return Box.RunBlank ? Collapses(*Box.Element) : Box.Element->IsWhiteSpace();
}

float TZendraLineBoxItem::TrailingBlankWidth() const {
    if (IsEdge() || Box.RunBlank || Box.Display() != cdInlineText)
        return 0;
    const auto *text = dynamic_cast<const TZendraElText *>(Box.Element);
    if (!text || !text->Run || !Collapses(*text))
        return 0;
    const std::string_view painted = text->Painted();
    const size_t end = std::min<size_t>(Box.TextEnd, painted.size());
    // An empty range stops here, so end - 1 cannot wrap below zero.
    if (end <= Box.TextStart || painted[end - 1] != ' ')
        return 0;
    return text->RangeWidth(painted, end - 1, end);
}

void TZendraLineBoxItem::DropTrailingBlank(float width) {
    // Call only after TrailingBlankWidth gave more than 0: that proves the element is text and the
    // range is not empty.
    const auto &text = static_cast<const TZendraElText &>(*Box.Element);
    Box.TextEnd = uint32_t(std::min<size_t>(Box.TextEnd, text.Painted().size()) - 1);
    Box.Width -= width;
    MeasuredWidth -= width;
}

void TZendraLineBoxItem::ExtendExtent(float top, float bottom) {
    // Extents start at 0, so items spanning -12 to 3 and -8 to 5 give -12 to 5.
    ExtentTop = std::min(ExtentTop, top);
    ExtentBottom = std::max(ExtentBottom, bottom);
}

TZendraLbiStart::TZendraLbiStart(TZendraRenderBox &box) : TZendraLbiStart(box, box.LeftEdges()) {}

TZendraLbiStart::TZendraLbiStart(TZendraRenderBox &box, float width) : TZendraLineBoxItem(box) {
    Rect.Init(0, 0, width, box.Element ? box.Element->Css().FontMetrics.Height : 0);
}

void TZendraLbiStart::SetPosition(float x, float y) {
    // With x 100 and left edges of 7, content begins at 107 and GetLeft gives 100 again.
    Rect.X = x + Box.LeftEdges();
    Rect.Y = y;
}

} // namespace zendra
