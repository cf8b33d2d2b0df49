/*
 * Sends each question about the render tree through one shared table of function pointers. The
 * pointer is tested on every call, so entries may be registered at different times and a null one
 * is never called. Line fragments and positions are the two answers with a fallback worked out
 * from the box itself and its chain of parents.
 */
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

namespace {

float ScrolledAbsolute(const TZendraRenderItem &box, bool vertical) {
    if (RenderQueries.GetScrolledAbsolute)
        return RenderQueries.GetScrolledAbsolute(box, vertical);
    // Sums the plain offsets of the box and its ancestors, with no scroll offset taken off: a box
    // at X 5 in a parent at 20 under a root at 0 gives 25.
    float at = 0;
    for (const TZendraRenderItem *b = &box; b; b = b->Parent)
        at += vertical ? b->Y : b->X;
    return at;
}

} // namespace

float ScrolledAbsoluteX(const TZendraRenderItem &box) {
    return ScrolledAbsolute(box, false);
}

float ScrolledAbsoluteY(const TZendraRenderItem &box) {
    return ScrolledAbsolute(box, true);
}

bool CanScrollBoxBy(TZendraRenderItem &box, bool vertical, float delta) {
    return RenderQueries.CanScrollBy && RenderQueries.CanScrollBy(box, vertical, delta);
}

float ScrollBoxBy(TZendraRenderItem &box, bool vertical, float delta) {
    return RenderQueries.ScrollBy ? RenderQueries.ScrollBy(box, vertical, delta) : 0;
}

} // namespace zendra
