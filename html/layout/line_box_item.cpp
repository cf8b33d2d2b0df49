#include "line_box_item.h"

#include <algorithm>

namespace zendra {

void TZendraLineBoxItem::SetPosition(float x, float y) {
    Box.X = x + Box.LeftEdges();
    Box.Y = y + Box.TopEdges();
}

bool TZendraLineBoxItem::IsCollapsibleBlank() const {
    if (IsEdge())
        return false;
    if (!Box.RunBlank)
        return Box.Element->IsWhiteSpace();
    const uint8_t whiteSpace = Box.Element->Css().WhiteSpace;
    return whiteSpace == wsNormal || whiteSpace == wsNowrap || whiteSpace == wsPreLine;
}

void TZendraLineBoxItem::ExtendExtent(float top, float bottom) {
    ExtentTop = std::min(ExtentTop, top);
    ExtentBottom = std::max(ExtentBottom, bottom);
}

TZendraLbiStart::TZendraLbiStart(TZendraRenderBox &box) : TZendraLbiStart(box, box.LeftEdges()) {}

TZendraLbiStart::TZendraLbiStart(TZendraRenderBox &box, float width) : TZendraLineBoxItem(box) {
    Rect.Init(0, 0, width, box.Element ? box.Element->Css().FontMetrics.Height : 0);
}

void TZendraLbiStart::SetPosition(float x, float y) {
    Rect.X = x + Box.LeftEdges();
    Rect.Y = y;
}

} // namespace zendra
