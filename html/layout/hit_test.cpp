// The element under a point, found in the exact reverse of the paint order, so that what is
// painted on top is found; the text under a point; and the text box nearest to a point. Overflow
// clips, scroll offsets, sticky and relative shifts and transforms count; fixed boxes are tested
// in view coordinates.
#include <algorithm>

#include "render_box.h"
#include "table_boxes.h"

namespace zendra {

namespace {

// The layers HitTestLayer can be asked for; z matters only to plPositioned.
enum : uint8_t { plBlocks = 1, plFloats = 2, plInline = 3, plPositioned = 4 };

// These boxes are painted as a unit, so their content is searched through their own HitTest and
// not by the surrounding block and inline layers.
bool IsAtomicUnit(int32_t display) {
    return display == cdInlineBlock || display == cdInlineFlex || display == cdInlineGrid;
}

// Children the searches pass over.
bool Skipped(const TZendraRenderBox &c) {
    return c.IsHidden() || c.HasDegenerateTransform();
}

// The point in the child's coordinates, mapped through its transform when it has one.
void IntoChild(const TZendraRenderBox &c, float &x, float &y) {
    // Expects x and y in the parent's content coordinates and changes them in place, so callers
    // pass copies.
    if (c.Element && c.Element->Css().HasTransform())
        c.InverseMapPoint(x, y);
}

} // namespace

// The point is in the same coordinates as the box's X and Y, before HitTestLayer moves it into the
// content.
bool TZendraRenderBox::IsPointClipped(float x, float y) const {
    const int32_t overflowY = Element ? Element->Css().Overflow : 0, overflowX = Element ? Element->Css().OverflowX : 0;
    if (Display() == cdInline || (overflowY == 0 && overflowX == 0))
        return false;
    const TZendraPosition r = PaddingBox(0, 0);
    if (overflowY != 0)
        return !r.Contains(x, y);
    // With only the horizontal overflow set, rows above and below stay reachable. The left edge is
    // inside and the right edge outside.
    return x < r.X || x >= r.Right();
}

bool TZendraRenderBox::ContainsPoint(float x, float y) const {
    // An invisible box is not hit itself, but HitTestLayer still searches its children, which may
    // be visible.
    if (!IsVisible())
        return false;
    const int32_t display = Display();
    // These boxes are made of several rectangles, so a point in the space between fragments does
    // not hit.
    if (display == cdInline || display == cdTableRow) {
        std::vector<TZendraPosition> rects;
        const_cast<TZendraRenderBox *>(this)->GetInlineBoxes(rects);
        return std::any_of(rects.begin(), rects.end(), [x, y](const TZendraPosition &r) { return r.Contains(x, y); });
    }
    TZendraPosition r = BorderBox(0, 0);
    if (Element && !Positioned && PositionKind() == cpRelative) {
        const TZendraCssInsets &inset = Css().Inset;
        // Left wins over right and top over bottom; a right inset of 10 moves the rectangle by
        // -10.
        r.X += !inset.Left.IsPredefined    ? inset.Left.GetValue()
               : !inset.Right.IsPredefined ? -inset.Right.GetValue()
                                           : 0;
        r.Y += !inset.Top.IsPredefined      ? inset.Top.GetValue()
               : !inset.Bottom.IsPredefined ? -inset.Bottom.GetValue()
                                            : 0;
    }
    return r.Contains(x, y);
}

// Searches one box as a unit, from its topmost layer down, and tests the box itself last. It calls
// HitTestLayer for each layer, which calls back here for children that are units of their own.
TZendraElement *TZendraRenderBox::HitTest(float x, float y, float viewX, float viewY, const TZendraHitFilter &filter) {
    if (IsHidden())
        return nullptr;
    // Each distinct z-index is searched once. Values 5, -1, 5, 2 become -1, 2, 5, and the search
    // visits 5, then 2, then the layers at zero, then -1.
    std::vector<int32_t> zs;
    if (PositionedBoxes) {
        for (const TZendraRenderBox *box : *PositionedBoxes)
            zs.push_back(box->Css().ZIndex());
        std::sort(zs.begin(), zs.end());
        zs.erase(std::unique(zs.begin(), zs.end()), zs.end());
    }
    auto layer = [&](uint8_t l, int32_t z) { return HitTestLayer(x, y, viewX, viewY, l, z, filter); };
    for (auto it = zs.rbegin(); it != zs.rend(); ++it)
        if (*it >= 1)
            if (TZendraElement *e = layer(plPositioned, *it))
                return e;
    // Reverse paint order within level zero: positioned boxes, inline content, floats, then
    // blocks. Zero is left out of the loops around this one, so it is not searched twice.
    for (auto [l, z] : {std::pair{plPositioned, 0}, {plInline, 0}, {plFloats, 0}, {plBlocks, 0}})
        if (TZendraElement *e = layer(l, z))
            return e;
    for (auto it = zs.rbegin(); it != zs.rend(); ++it)
        if (*it < 0)
            if (TZendraElement *e = layer(plPositioned, *it))
                return e;
    // The box's own area lies beneath even its negative layers, so it is tested only when nothing
    // else was hit.
    const bool inside = IsFixed() ? ContainsPoint(viewX, viewY) : ContainsPoint(x, y);
    return inside && filter.Accepts(*this) ? Element : nullptr;
}

// Finds the topmost hit of one layer among the children, going down through those that are not
// units of their own.
TZendraElement *TZendraRenderBox::HitTestLayer(float x, float y, float viewX, float viewY, uint8_t layer, int32_t z,
                                               const TZendraHitFilter &filter) {
    if (IsPointClipped(x, y))
        return nullptr;
    // Moves the point into content coordinates: x = 150 in a box at X = 100 scrolled by 30 becomes
    // 80.
    const float lx = x - X + ScrollOffsetX(*this), ly = y - Y + ScrollOffsetY(*this);
    // Later siblings paint over earlier ones, so the search runs from the last child back.
    for (size_t i = Children.size(); i-- > 0;) {
        TZendraRenderBox &c = Child(i);
        // Text boxes give no hit here; the element around them answers instead. HitTestChildren is
        // the search that returns the text.
        if (Skipped(c) || c.Display() == cdInlineText)
            continue;
        float px = lx, py = ly;
        // The sticky shift is not part of the child's X and Y, so the point is moved back by it.
        if (c.PositionKind() == cpSticky) {
            px -= c.StickyOffsetX;
            py -= c.StickyOffsetY;
        }
        if (!c.IsFixed())
            IntoChild(c, px, py);
        auto own = [&](float ax, float ay) {
            return c.ContainsPoint(ax, ay) && filter.Accepts(c) ? c.Element : nullptr;
        };
        const bool inlineLevel = c.IsInlineLevel(), floated = c.IsFloated();
        // Stays true when the switch has not dealt with the child as a whole; its subtree may then
        // still hold boxes of this layer.
        bool descend = true;
        TZendraElement *r = nullptr;
        switch (layer) {
        case plBlocks:
            if (!inlineLevel && !floated && !c.Positioned) {
                // Nested blocks come before the child's own box, because they paint over its
                // background.
                r = c.HitTestLayer(px, py, viewX, viewY, plBlocks, z, filter);
                if (!r)
                    r = own(px, py);
                descend = false;
            }
            break;
        case plFloats:
            if (floated && !c.Positioned) {
                // A float is searched through all its layers at once, since it paints as a unit.
                r = c.HitTest(px, py, viewX, viewY, filter);
                if (!r)
                    r = own(px, py);
                descend = false;
            }
            break;
        case plInline:
            if (inlineLevel && !floated && !c.Positioned) {
                const int32_t d = c.Display();
                if (IsAtomicUnit(d) || d == cdInlineTable || d == cdInline) {
                    r = c.HitTest(px, py, viewX, viewY, filter);
                    descend = false;
                }
                if (!r)
                    r = own(px, py);
            }
            break;
        default:
            // A positioned child answers only for its own z-index; in other passes neither it nor
            // its subtree is searched.
            if (c.Positioned && c.Css().ZIndex() == z) {
                if (c.IsFixed()) {
                    r = c.HitTest(viewX, viewY, viewX, viewY, filter);
                    if (!r)
                        r = own(viewX, viewY);
                } else {
                    r = c.HitTest(px, py, viewX, viewY, filter);
                    if (!r)
                        r = own(px, py);
                }
                descend = false;
            }
            break;
        }
        if (r)
            return r;
        if (descend && !c.Positioned) {
            // Positioned boxes are looked for even inside floats and atomic inlines, whose other
            // layers are left to their own HitTest.
            if (layer == plPositioned)
                r = c.HitTestLayer(px, py, viewX, viewY, plPositioned, z, filter);
            else if (!floated && !IsAtomicUnit(c.Display()))
                r = c.HitTestLayer(px, py, viewX, viewY, layer, z, filter);
            // A nested hit counts only if the filter also accepts the child it was reached
            // through; otherwise earlier siblings are tried.
            if (r && filter.Accepts(c))
                return r;
        }
    }
    return nullptr;
}

// Returns the text element under the point, going by reverse tree order alone, without layers or a
// filter.
TZendraElement *TZendraRenderBox::HitTestChildren(float x, float y) {
    if (IsHidden() || IsPointClipped(x, y))
        return nullptr;
    const float lx = x - X + ScrollOffsetX(*this), ly = y - Y + ScrollOffsetY(*this);
    for (size_t i = Children.size(); i-- > 0;) {
        TZendraRenderBox &c = Child(i);
        if (Skipped(c))
            continue;
        float px = lx, py = ly;
        IntoChild(c, px, py);
        if (c.Display() == cdInlineText) {
            if (c.ContainsPoint(px, py))
                return c.Element;
        } else if (TZendraElement *r = c.HitTestChildren(px, py)) {
            return r;
        }
    }
    return nullptr;
}

namespace {

// BestScore means nothing until Best is set, which is why the first text found is taken whatever
// its score.
struct TNearest {
    TZendraElement *Best = nullptr;
    float BestScore = 0;
};

// Visits the whole subtree instead of stopping at a hit, since a later text may be nearer. A box
// that clips the point away contributes none of its text.
void Walk(TZendraRenderBox &b, float x, float y, TNearest &nearest) {
    if (b.IsHidden() || b.IsPointClipped(x, y))
        return;
    const float lx = x - b.X + ScrollOffsetX(b), ly = y - b.Y + ScrollOffsetY(b);
    for (size_t i = 0; i < b.Children.size(); ++i) {
        TZendraRenderBox &c = b.Child(i);
        if (Skipped(c))
            continue;
        float px = lx, py = ly;
        IntoChild(c, px, py);
        if (auto *table = dynamic_cast<TZendraRenderTable *>(&c)) {
            // A table's parts and cells sit in its own content coordinates: it searches its grid.
            table->SearchNearestText(px, py, nearest.Best, nearest.BestScore);
        } else if (c.Display() != cdInlineText) {
            Walk(c, px, py, nearest);
        } else if (c.IsVisible()) {
            const TZendraPosition r = c.GetPos();
            // Each distance is zero when the point lies within the text's extent on that axis, so
            // text under the point scores 0.
            const float hd = px < r.X ? r.X - px : px > r.Right() ? px - r.Right() : 0;
            const float vd = py < r.Y ? r.Y - py : py > r.Bottom() ? py - r.Bottom() : 0;
            // Vertical distance dominates: text on the same row 300 away scores 300 and beats text
            // 2 above, which scores 20000. On a tie the earlier text stays.
            const float score = vd * 10000 + hd;
            if (!nearest.Best || score < nearest.BestScore) {
                nearest.Best = c.Element;
                nearest.BestScore = score;
            }
        }
    }
}

} // namespace

// Null when the walk reaches no visible text.
TZendraElement *TZendraRenderBox::FindNearestText(float x, float y) {
    TNearest nearest;
    Walk(*this, x, y, nearest);
    return nearest.Best;
}

} // namespace zendra
