#include "render_queries.h"

namespace zendra {

TZendraRenderQueries RenderQueries;

TZendraElement *HitTestTree(TZendraRenderItem &root, float x, float y, float viewX, float viewY) {
    return RenderQueries.HitTest ? RenderQueries.HitTest(root, x, y, viewX, viewY) : nullptr;
}

TZendraElement *HitTestChildBoxes(TZendraRenderItem &box, float x, float y) {
    return RenderQueries.HitTestChildren ? RenderQueries.HitTestChildren(box, x, y) : nullptr;
}

TZendraElement *FindNearestTextBox(TZendraRenderItem &box, float x, float y) {
    return RenderQueries.FindNearestText ? RenderQueries.FindNearestText(box, x, y) : nullptr;
}

float FirstBaselineOf(TZendraRenderItem &box) {
    return RenderQueries.GetFirstBaseline ? RenderQueries.GetFirstBaseline(box) : 0;
}

void InlineBoxesOf(const TZendraRenderItem &box, std::vector<TZendraPosition> &boxes) {
    if (RenderQueries.GetInlineBoxes)
        RenderQueries.GetInlineBoxes(box, boxes);
    else
        box.GetInlineBoxes(boxes);
}

float ScrolledAbsoluteX(const TZendraRenderItem &box) {
    if (RenderQueries.GetScrolledAbsoluteX)
        return RenderQueries.GetScrolledAbsoluteX(box);
    float x = 0;
    for (const TZendraRenderItem *b = &box; b; b = b->Parent)
        x += b->X;
    return x;
}

float ScrolledAbsoluteY(const TZendraRenderItem &box) {
    if (RenderQueries.GetScrolledAbsoluteY)
        return RenderQueries.GetScrolledAbsoluteY(box);
    float y = 0;
    for (const TZendraRenderItem *b = &box; b; b = b->Parent)
        y += b->Y;
    return y;
}

bool CanScrollBoxBy(TZendraRenderItem &box, bool vertical, float delta) {
    return RenderQueries.CanScrollBy && RenderQueries.CanScrollBy(box, vertical, delta);
}

float ScrollBoxBy(TZendraRenderItem &box, bool vertical, float delta) {
    return RenderQueries.ScrollBy ? RenderQueries.ScrollBy(box, vertical, delta) : 0;
}

} // namespace zendra
