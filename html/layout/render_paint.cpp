// The paint order of the render tree: a stacking box paints its children in four layers (block
// backgrounds, floats, inline content, positioned boxes by z-index), with opacity groups, CSS
// transforms, overflow clips, scroll offsets, relative and sticky shifts and scroll thumbs. Boxes
// never touch pixels: elements are painted through ElementDrawer, and clips, layers and transforms
// go to the host.
#include <algorithm>

#include "background_layer.h"
#include "render_box.h"
#include "zendra_container.h"

namespace zendra {

namespace {

// Each value names one pass of Paint over a box's children. The z argument is read only in the
// plPositioned pass, which runs once for each distinct z-index.
enum : uint8_t { plBlocks = 1, plFloats = 2, plInline = 3, plPositioned = 4 };

// Here x and y are the origin that box.X and box.Y are measured from, not the box's own corner. An
// anonymous box without an element draws nothing, yet its children are still painted by Paint.
void DrawElement(TZendraRenderBox &box, TZendraCanvas *canvas, float x, float y, const TZendraPosition &clip) {
    if (ElementDrawer && box.Element)
        ElementDrawer(*box.Element, canvas, x, y, clip, box);
}

// A scroll thumb as the host fills it: one box, its own border and clip box, with rounded corners.
TZendraBackgroundLayer ThumbLayer(float x, float y, float width, float height) {
    TZendraBackgroundLayer layer;
    layer.BorderBox.Init(x, y, width, height);
    layer.ClipBox = layer.BorderBox;
    layer.Radii = {3, 3, 3, 3, 3, 3, 3, 3};
    layer.Repeat = 3; // no-repeat
    return layer;
}

// These boxes sit in a line but are painted whole in the inline pass, so the other passes must not
// descend into them, except the positioned one.
bool IsAtomicUnit(int32_t display) {
    return display == cdInlineBlock || display == cdInlineFlex || display == cdInlineGrid;
}

// The distinct z-indexes, ascending, of the positioned boxes that pass the test.
template <typename TTest> std::vector<int32_t> DistinctZ(const std::vector<TZendraRenderBox *> &boxes, TTest test) {
    std::vector<int32_t> z;
    for (const TZendraRenderBox *box : boxes)
        if (test(*box))
            z.push_back(box->Css().ZIndex());
    // The sort must come first because unique drops only neighbouring equals. A z left in twice
    // would paint its boxes twice, since one plPositioned pass paints every box with that z.
    std::sort(z.begin(), z.end());
    z.erase(std::unique(z.begin(), z.end()), z.end());
    return z;
}

// The plain value of a length, percentages unresolved, as painting takes insets.
float Plain(const TZendraCssLength &length) {
    return length.GetValue();
}

} // namespace

// Paints the box's contents; the caller has already drawn its own element. With stacking, the
// z-indexes {2, -1, 0, 2} give the order -1, blocks, floats, inline, 0, 2. Without it, or without
// a list of positioned boxes, only the three flow layers are painted, and positioned descendants
// wait for the plPositioned pass of an enclosing stacking box.
void TZendraRenderBox::Draw(TZendraCanvas *canvas, float x, float y, const TZendraPosition &clip, bool stacking) {
    if (IsHidden())
        return;
    if (!stacking || !PositionedBoxes) {
        for (uint8_t layer : {plBlocks, plFloats, plInline})
            Paint(canvas, x, y, clip, layer, 0);
        return;
    }
    const std::vector<int32_t> zs = DistinctZ(*PositionedBoxes, [](const TZendraRenderBox &) { return true; });
    for (int32_t z : zs)
        if (z < 0)
            Paint(canvas, x, y, clip, plPositioned, z);
    for (uint8_t layer : {plBlocks, plFloats, plInline})
        Paint(canvas, x, y, clip, layer, 0);
    for (int32_t z : zs)
        if (z >= 0)
            Paint(canvas, x, y, clip, plPositioned, z);
}

// Paints an opacity group as Draw paints a stacking box, although the group is not positioned. The
// z-indexes come from the list of the nearest positioned ancestor, or of the topmost box, narrowed
// to boxes inside this subtree.
void TZendraRenderBox::DrawStackingSubtree(TZendraCanvas *canvas, float x, float y, const TZendraPosition &clip) {
    TZendraRenderBox *r = GetParentBox();
    while (r && r->Parent && !(r->Element && r->Element->IsPositioned()))
        r = r->GetParentBox();
    std::vector<int32_t> zs;
    if (r && r->PositionedBoxes)
        zs = DistinctZ(*r->PositionedBoxes, [this, r](const TZendraRenderBox &box) {
            // Climbs from the candidate's parent towards r; meeting this box on the way proves
            // that the candidate lies inside the group.
            for (const TZendraRenderItem *up = box.Parent; up && up != r; up = up->Parent)
                if (up == this)
                    return true;
            return false;
        });
    for (int32_t z : zs)
        if (z < 0)
            Paint(canvas, x, y, clip, plPositioned, z);
    for (uint8_t layer : {plBlocks, plFloats, plInline})
        Paint(canvas, x, y, clip, layer, 0);
    for (int32_t z : zs)
        if (z >= 0)
            Paint(canvas, x, y, clip, plPositioned, z);
}

// Paints one layer of the children, never the box's own element. The same child is visited in
// every pass, and the flags below decide in which of them it is drawn and whether its own children
// are reached from here.
void TZendraRenderBox::Paint(TZendraCanvas *canvas, float x, float y, const TZendraPosition &clip, uint8_t layer,
                             int32_t z) {
    TZendraContainer *container = GetContainer();
    // The children's origin is the box's position less its scroll offset: with x 10, X 5 and a
    // scroll of 3 it is 12.
    const float ox = x + X - ScrollOffsetX(*this), oy = y + Y - ScrollOffsetY(*this);
    const int32_t overflowY = Element ? Element->Css().Overflow : 0, overflowX = Element ? Element->Css().OverflowX : 0;
    const bool clipped = (overflowY != 0 || overflowX != 0) && Display() != cdInline && container;
    if (clipped) {
        TZendraPosition rect = PaddingBox(x, y);
        TZendraBorderRadii radii;
        if (overflowY != 0) {
            // The radii are worked out on the border box and then shrunk by the borders, so that
            // the clip follows the inner edge of the curve.
            const TZendraPosition border = BorderBox(x, y);
            ComputeBorderRadii(Css().Radius, radii, border.Width, border.Height);
            ShrinkBorderRadii(radii, Borders());
        } else {
            // Only the horizontal axis clips here, so the rectangle is opened by 1000000 both
            // above and below: Y 50 with height 100 becomes -999950 to 1000150.
            rect.Y -= 1000000;
            rect.Height += 2000000;
        }
        container->SetClip(rect, radii);
    }
    for (size_t i = 0; i < Children.size(); ++i) {
        TZendraRenderBox &c = Child(i);
        // The ink bounds are relative to oy, and only the vertical extent is tested. With oy 100,
        // InkBottom 50 and a clip starting at 200, the child ends at 150 and is skipped.
        if (c.IsHidden() || (c.InkBounded && (oy + c.InkBottom < clip.Y || oy + c.InkTop > clip.Bottom())))
            continue;
        // An invisible child loses only its own drawing; its descendants are still painted, as
        // they may be visible themselves.
        const bool visible = c.IsVisible();
        const float opacity = c.Element ? c.Css().Opacity : 1;
        const bool inlineLevel = c.IsInlineLevel(), floated = c.IsFloated();
        // Such a child is painted completely in the plBlocks pass and passed over in the others,
        // so that its whole subtree is blended once. Inline, floated and positioned children open
        // their opacity layer in their own case below.
        const bool group = opacity < 1.0f && !inlineLevel && !floated && !c.Positioned;
        float dx = 0, dy = 0;
        if (c.Element && !c.Positioned && c.PositionKind() == cpRelative) {
            const TZendraCssInsets &inset = c.Css().Inset;
            // Left wins over right and top over bottom; the losing side counts only when the first
            // is predefined, and then with its sign reversed, so a right of 10 moves the box by
            // -10.
            dx = !inset.Left.IsPredefined ? Plain(inset.Left) : !inset.Right.IsPredefined ? -Plain(inset.Right) : 0;
            dy = !inset.Top.IsPredefined ? Plain(inset.Top) : !inset.Bottom.IsPredefined ? -Plain(inset.Bottom) : 0;
        } else if (c.PositionKind() == cpSticky && layer == plPositioned) {
            // Must run before the shift below, as it measures from the unshifted X and Y. The
            // result is also stored on the box, because the shift itself is undone at the end of
            // the iteration.
            c.GetStickyOffset(container, ox, oy, dx, dy);
            c.StickyOffsetX = dx;
            c.StickyOffsetY = dy;
        }
        // The shift is temporary and taken back at the end of the loop body, so nothing in between
        // may continue or return, or the box would stay displaced.
        c.X += dx;
        c.Y += dy;
        bool degenerate = false, transformed = false;
        TZendraMatrix m;
        // A fixed box is placed from origin 0 rather than from its parent, so its transform must
        // be computed from 0 as well. A degenerate matrix suppresses the child and its subtree in
        // every pass; a host without transforms paints it untransformed.
        if (c.ComputeTransform(c.IsFixed() ? 0 : ox, c.IsFixed() ? 0 : oy, m)) {
            degenerate = IsDegenerateMatrix(m);
            if (!degenerate && container && container->SupportsTransforms()) {
                container->SaveState();
                container->ApplyTransform(m.A, m.B, m.C, m.D, m.E, m.F);
                transformed = true;
            }
        }
        // While normal stays true, the child's subtree still has to be descended into after the
        // switch; a case that paints the subtree whole clears it.
        bool normal = !degenerate && !group, pushed = false;
        auto push = [&]() {
            pushed = opacity < 1.0f && container;
            if (pushed)
                container->PushLayer(opacity);
        };
        auto pop = [&]() {
            if (pushed)
                container->PopLayer();
            pushed = false;
        };
        if (group && layer == plBlocks && !degenerate) {
            if (container)
                container->PushLayer(opacity);
            if (visible)
                DrawElement(c, canvas, ox, oy, clip);
            c.DrawStackingSubtree(canvas, ox, oy, clip);
            if (container)
                container->PopLayer();
        } else if (normal) {
            switch (layer) {
            case plBlocks:
                if (!inlineLevel && !floated && !c.Positioned && visible)
                    DrawElement(c, canvas, ox, oy, clip);
                break;
            case plFloats:
                if (floated && !c.Positioned) {
                    push();
                    if (visible)
                        DrawElement(c, canvas, ox, oy, clip);
                    // Passing false leaves the float's positioned descendants to the plPositioned
                    // pass, which does descend into floats.
                    c.Draw(canvas, ox, oy, clip, false);
                    pop();
                    normal = false;
                }
                break;
            case plInline:
                if (inlineLevel && !floated && !c.Positioned) {
                    push();
                    if (visible)
                        DrawElement(c, canvas, ox, oy, clip);
                    // An atomic box is finished here. A plain inline box keeps its opacity layer
                    // open until the pop after its children are painted.
                    if (IsAtomicUnit(c.Display())) {
                        c.Draw(canvas, ox, oy, clip, false);
                        pop();
                        normal = false;
                    }
                }
                break;
            default:
                // A positioned child is drawn only in the pass of its own z, and Draw with
                // stacking starts a new order inside it.
                if (c.Positioned && c.Css().ZIndex() == z) {
                    push();
                    const float px = c.IsFixed() ? 0 : ox, py = c.IsFixed() ? 0 : oy;
                    if (visible)
                        DrawElement(c, canvas, px, py, clip);
                    c.Draw(canvas, px, py, clip, true);
                    pop();
                    normal = false;
                }
                break;
            }
        }
        if (normal) {
            // The positioned pass goes through floats and atomic boxes, which left their
            // positioned descendants out; the flow passes skip them because their Draw covers
            // those layers.
            if (layer == plPositioned) {
                if (!c.Positioned)
                    c.Paint(canvas, ox, oy, clip, plPositioned, z);
            } else if (!floated && !IsAtomicUnit(c.Display()) && !c.Positioned) {
                c.Paint(canvas, ox, oy, clip, layer, z);
            }
            pop();
        }
        if (transformed)
            container->RestoreState();
        c.X -= dx;
        c.Y -= dy;
    }
    if (clipped)
        container->DelClip();
    // The thumbs come after the clip is removed and use the unscrolled position, so they stay in
    // place over the scrolled flow content.
    if (layer == plInline && ScrollView) {
        TZendraPosition rect;
        rect.Init(x + X, y + Y, Width, Height);
        PaintScrollThumbs(canvas, container, rect);
    }
}

// Finds how far a sticky box must move from its flow position to respect its insets without its
// margin box leaving the parent's content box. Without a parent box both shifts are 0.
void TZendraRenderBox::GetStickyOffset(TZendraContainer *container, float ox, float oy, float &dx, float &dy) const {
    dx = dy = 0;
    const TZendraRenderBox *q = GetParentBox();
    if (!q)
        return;
    const float mTop = Y + oy - (Paddings().Top + Borders().Top + Margins().Top);
    const float mBottom = Y + oy + Height + Paddings().Bottom + Borders().Bottom + Margins().Bottom;
    const float mLeft = X + ox - (Paddings().Left + Borders().Left + Margins().Left);
    const float mRight = X + ox + Width + Paddings().Right + Borders().Right + Margins().Right;
    const float pTop = oy, pBottom = oy + q->Height, pLeft = ox, pRight = ox + q->Width;
    const TZendraCssInsets &inset = Css().Inset;
    TZendraPosition client;
    bool haveClient = false;
    // The client rectangle is asked for at most once, and only when a bottom or right inset needs
    // it.
    auto clientRect = [&]() -> const TZendraPosition & {
        if (!haveClient && container)
            container->GetClientRect(client);
        haveClient = true;
        return client;
    };
    if (!inset.Top.IsPredefined && Plain(inset.Top) > mTop) {
        // With top 10, mTop -40 and mBottom 60 the box wants to move 50; a parent ending at 80
        // allows only 20. The outer max keeps a top inset from ever pulling the box up.
        dy = std::max(0.0f, std::min(Plain(inset.Top) - mTop, pBottom - mBottom));
    } else if (inset.Top.IsPredefined && !inset.Bottom.IsPredefined && container) {
        const float b = clientRect().Height - Plain(inset.Bottom);
        // The mirror case: a client height of 600, bottom 0 and mBottom 650 give -50, limited by
        // the distance up to the parent's top.
        if (b < mBottom)
            dy = std::min(0.0f, std::max(b - mBottom, pTop - mTop));
    }
    if (inset.Left.IsPredefined && inset.Right.IsPredefined)
        return;
    if (inset.Left.IsPredefined && container) {
        const float r = clientRect().Width - Plain(inset.Right);
        if (r < mRight)
            dx = std::min(0.0f, std::max(r - mRight, pLeft - mLeft));
    }
    if (!inset.Left.IsPredefined && Plain(inset.Left) > mLeft)
        dx = std::max(0.0f, std::min(Plain(inset.Left) - mLeft, pRight - mRight));
}

// Here max must be above 0, which the callers check. As max + v is the content length, v 200 and
// max 600 give a thumb of 50; an offset of 300 then puts it at 75 of the 150 free. The minimum of
// 24 yields to a shorter track, leaving no free space and position 0.
void ScrollThumbGeometry(float v, float max, float s, float &pos, float &len) {
    len = v * v / (max + v);
    if (len < 24)
        len = 24;
    if (len > v)
        len = v;
    const float free = v - len;
    pos = free > 0 ? free * (s / max) : 0;
}

void TZendraRenderBox::PaintScrollThumbs(TZendraCanvas *canvas, TZendraContainer *container,
                                         const TZendraPosition &rect) {
    if (!ScrollView || !container)
        return;
    TZendraWebColor colour;
    colour.R = colour.G = colour.B = 128;
    colour.A = 160;
    float pos, len;
    if (const float maxY = ScrollView->GetMaxScrollY(); maxY > 0) {
        ScrollThumbGeometry(rect.Height, maxY, ScrollView->GetScrollY(), pos, len);
        // The thumb is 6 thick and starts 8 before the far edge, which leaves a gap of 2.
        container->DrawSolidFill(canvas, ThumbLayer(rect.X + rect.Width - 8, rect.Y + pos, 6, len), colour);
    }
    if (const float maxX = ScrollView->GetMaxScrollX(); maxX > 0) {
        ScrollThumbGeometry(rect.Width, maxX, ScrollView->GetScrollX(), pos, len);
        container->DrawSolidFill(canvas, ThumbLayer(rect.X + pos, rect.Y + rect.Height - 8, len, 6), colour);
    }
}

} // namespace zendra
