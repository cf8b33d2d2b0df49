// The rows a box's subtree paints: its border box (or its line fragments), widened by its outline
// and a line of its font for glyphs and decorations that reach past the box, and the rows of the
// boxes inside it, unless it clips them to itself.
#include <algorithm>

#include "render_box.h"

namespace zendra {

bool TZendraRenderBox::UpdateInk() {
    InkBounded = false;
    if (IsHidden()) {
        InkTop = InkBottom = Y;
        return InkBounded = true;
    }
    bool bounded = !Positioned && PositionKind() == cpStatic && !(Element && Element->Css().HasTransform());
    float top = Y, bottom = Y;
    const int32_t display = Display();
    if (display == cdInline || display == cdTableRow) {
        std::vector<TZendraPosition> fragments;
        GetInlineBoxes(fragments);
        for (size_t i = 0; i < fragments.size(); ++i) {
            top = i == 0 ? fragments[i].Y : std::min(top, fragments[i].Y);
            bottom = i == 0 ? fragments[i].Bottom() : std::max(bottom, fragments[i].Bottom());
        }
    }
    if (display != cdInline) {
        top = std::min(top, Y - Paddings().Top - Borders().Top);
        bottom = std::max(bottom, Y + Height + Paddings().Bottom + Borders().Bottom);
    }
    float slack = 16;
    if (Element)
        slack += Element->Css().OutlineWidth + std::max(Element->Css().FontSize(), Element->Css().LineHeight());
    top -= slack;
    bottom += slack;
    const bool clipsRows = Element && Element->Css().Overflow != 0 && display != cdInline;
    const float origin = Y - ScrollOffsetY(*this);
    for (size_t i = 0; i < Children.size(); ++i) {
        TZendraRenderBox &child = Child(i);
        if (!child.UpdateInk())
            bounded = false;
        else if (!clipsRows) {
            top = std::min(top, origin + child.InkTop);
            bottom = std::max(bottom, origin + child.InkBottom);
        }
    }
    InkTop = top;
    InkBottom = bottom;
    return InkBounded = bounded;
}

} // namespace zendra
