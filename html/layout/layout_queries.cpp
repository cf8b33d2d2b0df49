/*
 * Connects the document model's query hooks and its element drawer to the methods of layout boxes.
 * Each hook receives a generic render item, casts it to a box and forwards the call; page
 * positions and scrolling are worked out here from the parent chain and the box's scroll view. The
 * hooks keep no state of their own.
 */
#include "layout_queries.h"

#include "element_painting.h"
#include "render_box.h"
#include "render_queries.h"

namespace zendra {

namespace {

// The cast is unchecked: an item handed to these queries must be a TZendraRenderBox.
TZendraRenderBox &AsBox(TZendraRenderItem &item) {
    return static_cast<TZendraRenderBox &>(item);
}

TZendraScrollView *ScrollViewOf(TZendraRenderItem &item) {
    return AsBox(item).ScrollView.get();
}

} // namespace

void RegisterLayoutQueries() {
    // Boxes paint their elements: backgrounds and borders, then their own content.
    ElementDrawer = [](TZendraElement &element, TZendraCanvas *canvas, float x, float y, const TZendraPosition &clip,
                       TZendraRenderBox &box) { PaintElement(element, canvas, x, y, &clip, box); };
    RenderQueries.HitTest = [](TZendraRenderItem &root, float x, float y, float viewX, float viewY) {
        return AsBox(root).HitTest(x, y, viewX, viewY, TZendraHitFilter{});
    };
    RenderQueries.HitTestChildren = [](TZendraRenderItem &box, float x, float y) {
        return AsBox(box).HitTestChildren(x, y);
    };
    RenderQueries.FindNearestText = [](TZendraRenderItem &box, float x, float y) {
        return AsBox(box).FindNearestText(x, y);
    };
    // The list is emptied first, so a caller can reuse one vector without keeping fragments from
    // the last query.
    RenderQueries.GetInlineBoxes = [](const TZendraRenderItem &box, std::vector<TZendraPosition> &boxes) {
        boxes.clear();
        const_cast<TZendraRenderBox &>(static_cast<const TZendraRenderBox &>(box)).GetInlineBoxes(boxes);
    };
    RenderQueries.GetFirstBaseline = [](TZendraRenderItem &box) { return AsBox(box).GetFirstBaseline(); };
    RenderQueries.GetScrolledAbsolute = [](const TZendraRenderItem &box, bool vertical) {
        float at = 0;
        // Sums from the box up to the root, each level less its own scroll offset: a box at Y 30,
        // unscrolled, in a root at Y 100 scrolled by 40 gives 30 + 60 = 90.
        for (const TZendraRenderItem *b = &box; b; b = b->Parent) {
            const auto &own = static_cast<const TZendraRenderBox &>(*b);
            at += vertical ? b->Y - ScrollOffsetY(own) : b->X - ScrollOffsetX(own);
        }
        return at;
    };
    RenderQueries.CanScrollBy = [](TZendraRenderItem &box, bool vertical, float delta) {
        TZendraScrollView *view = ScrollViewOf(box);
        return view && (vertical ? view->CanScrollYBy(delta) : view->CanScrollXBy(delta));
    };
    RenderQueries.ScrollBy = [](TZendraRenderItem &box, bool vertical, float delta) {
        TZendraScrollView *view = ScrollViewOf(box);
        return !view ? 0.0f : vertical ? view->ScrollYBy(delta) : view->ScrollXBy(delta);
    };
}

} // namespace zendra
