// What events, selection and painting ask of the render tree beyond its plain records: the element
// under a point, the text near a point, a box's line fragments and first baseline, its position on the page and its
// scrolling. Layout owns the answers and registers them when it starts; until it does, every
// query finds nothing, baselines are 0 and nothing scrolls.
#pragma once

#include <vector>

#include "zendra_render_item.h"

namespace zendra {

class TZendraElement;

struct TZendraRenderQueries {
    // The element under (x, y) in the tree of root; fixed boxes are tested at (viewX, viewY).
    TZendraElement *(*HitTest)(TZendraRenderItem &root, float x, float y, float viewX, float viewY) = nullptr;
    // The element under the point among the box's children, last child first, text nodes included.
    TZendraElement *(*HitTestChildren)(TZendraRenderItem &box, float x, float y) = nullptr;
    // The text node nearest to the point, or none.
    TZendraElement *(*FindNearestText)(TZendraRenderItem &box, float x, float y) = nullptr;
    // The rectangles the box is painted in, one per line fragment of an inline box, in the
    // coordinates its painting offset is added to.
    void (*GetInlineBoxes)(const TZendraRenderItem &box, std::vector<TZendraPosition> &boxes) = nullptr;
    // The first baseline from the top of the box's margin box.
    float (*GetFirstBaseline)(TZendraRenderItem &box) = nullptr;
    // The box's content x (y when vertical) plus that of every ancestor, each less its scroll
    // offset along the axis.
    float (*GetScrolledAbsolute)(const TZendraRenderItem &box, bool vertical) = nullptr;
    // Whether scrolling the box by delta along the axis would move it; the box scrolls by it and
    // answers the distance moved. Boxes without a scroll view never scroll.
    bool (*CanScrollBy)(TZendraRenderItem &box, bool vertical, float delta) = nullptr;
    float (*ScrollBy)(TZendraRenderItem &box, bool vertical, float delta) = nullptr;
};

extern TZendraRenderQueries RenderQueries;

TZendraElement *HitTestTree(TZendraRenderItem &root, float x, float y, float viewX, float viewY);
TZendraElement *HitTestChildBoxes(TZendraRenderItem &box, float x, float y);
TZendraElement *FindNearestTextBox(TZendraRenderItem &box, float x, float y);
float FirstBaselineOf(TZendraRenderItem &box);
// Layout's fragments, or the plain record's one box.
void InlineBoxesOf(const TZendraRenderItem &box, std::vector<TZendraPosition> &boxes);
float ScrolledAbsoluteX(const TZendraRenderItem &box);
float ScrolledAbsoluteY(const TZendraRenderItem &box);
bool CanScrollBoxBy(TZendraRenderItem &box, bool vertical, float delta);
float ScrollBoxBy(TZendraRenderItem &box, bool vertical, float delta);

} // namespace zendra
