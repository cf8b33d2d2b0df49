// The passes after normal flow: positioned boxes collected under their nearest positioned
// ancestor, absolute and fixed boxes solved against their containing block (the constraint
// equations of left, right and width, top, bottom and height, with auto margins), the painted
// bounds of fixed boxes, and the content extent with the scroll views it gives.
#include <algorithm>

#include "render_box.h"
#include "zendra_container.h"
#include "zendra_document.h"

namespace zendra {

namespace {

// One axis of a positioned box: its two insets, its size, its two margins and their limits.
struct TAxis {
    // References into the style: an entry whose IsPredefined is set holds a keyword such as auto
    // instead of a length.
    const TZendraCssLength &Start, &End, &Size, &MarginStart, &MarginEnd, &MaxSize;
    // These refer to the box's own margins, so an auto margin solved here is already part of
    // TopEdges or LeftEdges when LayoutPositioned turns the outer size back into a content size.
    float &MarginStartPx, &MarginEndPx;
    float Sides;      // paddings and borders of both ends
    float Current;    // the content size as normal flow left it
    float Static;     // the content-box edge where normal flow put the box
    float StartEdges; // paddings and borders of the start end (without the margin)
    // The containing block's size on this axis; percentages of the insets, the size and the limits
    // resolve against it.
    float Cb;
    bool Horizontal;
};

// Solves one axis; answers the margin-box start A and the outer size O.
void SolveAxis(TZendraRenderBox &c, TAxis &a, float &start, float &outer) {
    auto resolve = [&a](const TZendraCssLength &l) { return l.CalcPercent(a.Cb); };
    auto fixedSides = [&a]() { return a.MarginStartPx + a.MarginEndPx + a.Sides; };
    auto zeroAuto = [&a]() {
        if (a.MarginStart.IsPredefined)
            a.MarginStartPx = 0;
        if (a.MarginEnd.IsPredefined)
            a.MarginEndPx = 0;
    };
    // Gives a margin-box size: the style's size after its limits, plus the edges with the margins
    // as they stand at the call. Margins changed later must be added to it by hand.
    auto clamped = [&](float size) {
        return a.Horizontal ? c.OuterWidthClamped(size, a.Cb) : c.OuterHeightClamped(size, a.Cb);
    };
    const bool s = !a.Start.IsPredefined, e = !a.End.IsPredefined, z = !a.Size.IsPredefined;
    const int autoMargins = int(a.MarginStart.IsPredefined) + int(a.MarginEnd.IsPredefined);
    // Both insets and the size are given, so just the auto margins can take up the rest. With a
    // block of 800, insets 0 and a size of 200, free is 600: each margin gets 300 and the outer
    // size grows to 800.
    if (s && e && z) {
        outer = clamped(resolve(a.Size));
        start = resolve(a.Start);
        const float free = a.Cb - outer - start - resolve(a.End);
        if (autoMargins == 2) {
            a.MarginStartPx = a.MarginEndPx = free * 0.5f;
            // A box too wide for its block keeps its start edge and overflows at the end. A width
            // of 400 in a block of 300 gives margins 0 and -100, where the vertical axis would
            // keep -50 and -50.
            if (a.Horizontal && a.MarginStartPx < 0) {
                a.MarginStartPx = 0;
                a.MarginEndPx = free;
            }
            outer += free;
        } else if (a.MarginStart.IsPredefined) {
            a.MarginStartPx = free;
            outer += free;
        } else if (a.MarginEnd.IsPredefined) {
            a.MarginEndPx = free;
            outer += free;
        }
        // With no auto margin the end inset has no effect: the start inset and the size win.
        return;
    }
    // In the remaining cases auto margins count as 0, unless a replaced element or a maximum size
    // below leaves room to share out.
    zeroAuto();
    if (s && e) { // size auto
        start = resolve(a.Start);
        // A replaced element keeps its own size instead of stretching between the insets, and its
        // auto margins share what is left. Horizontally they take a negative rest as well,
        // vertically just a positive one.
        if (c.Element && c.Element->IsReplaced()) {
            const float free = a.Cb - start - resolve(a.End) - a.Current - fixedSides();
            if ((a.Horizontal ? free != 0 : free > 0) && autoMargins > 0) {
                if (a.MarginStart.IsPredefined)
                    a.MarginStartPx = free / float(autoMargins);
                if (a.MarginEnd.IsPredefined)
                    a.MarginEndPx = free / float(autoMargins);
            }
            outer = a.Current + fixedSides();
        } else {
            // Other boxes stretch: a block of 500 with insets 20 and 30 gives a margin box of 450.
            outer = a.Cb - start - resolve(a.End);
        }
        if (!a.MaxSize.IsPredefined) {
            const float max = resolve(a.MaxSize);
            // Read before the margins change, so that free below is the part of the content size
            // above the maximum. With no paddings or borders, an outer size of 1000 and a maximum
            // of 600, two auto margins get 200 each and the outer size stays 1000.
            const float sides = fixedSides();
            if (outer - sides > max) {
                const float free = outer - sides - max;
                if (autoMargins > 0) {
                    if (a.MarginStart.IsPredefined)
                        a.MarginStartPx = free / float(autoMargins);
                    if (a.MarginEnd.IsPredefined)
                        a.MarginEndPx = free / float(autoMargins);
                }
                // fixedSides is called again here because it must count the margins just set.
                outer = max + fixedSides();
            }
        }
        return;
    }
    // Static is a content-box edge while start is a margin-box edge; this is the distance between
    // them.
    const float marginBoxOffset = a.MarginStartPx + a.StartEdges;
    if (!s && e && !z) {
        outer = a.Current + fixedSides();
        // Just the end inset is given, so the start follows from the size: a block of 800, an
        // outer size of 200 and an end inset of 10 put the box at 590.
        start = a.Cb - outer - resolve(a.End);
    } else if (!s && !e && z) {
        start = a.Static - marginBoxOffset;
        outer = clamped(resolve(a.Size));
    } else if (s && !e && !z) {
        outer = a.Current + fixedSides();
        start = resolve(a.Start);
    } else if (!s && e && z) {
        outer = clamped(resolve(a.Size));
        start = a.Cb - outer - resolve(a.End);
    } else if (s && !e && z) {
        outer = clamped(resolve(a.Size));
        start = resolve(a.Start);
    } else { // all auto: the static position
        outer = a.Current + fixedSides();
        start = a.Static - marginBoxOffset;
    }
}

float ClampedOuter(float v, const TZendraCssLength &max, const TZendraCssLength &min, float cb, bool borderBox,
                   float sides, float fixedEdges) {
    // The minimum is applied after the maximum and so wins when they conflict: 120 with a maximum
    // of 100 and a minimum of 150 gives 150.
    if (!max.IsPredefined && v > max.CalcPercent(cb))
        v = max.CalcPercent(cb);
    if (!min.IsPredefined && v < min.CalcPercent(cb))
        v = min.CalcPercent(cb);
    // A border-box size already holds paddings and borders, and fixedEdges adds them again, so
    // they come off first. The content part stops at 0 when they are larger than the size itself.
    if (borderBox)
        v -= sides;
    return fixedEdges + std::max(0.0f, v);
}

// The nesting depth of the box's constraints: the number of its ancestors.
int32_t DepthOf(const TZendraRenderItem &box) {
    int32_t depth = 0;
    for (const TZendraRenderItem *up = box.Parent; up; up = up->Parent)
        ++depth;
    return depth;
}

} // namespace

// Rebuilds the lists from this box down. Each box clears its own list before its children are
// visited, so an entry registered from deeper down isn't wiped. The answer tells whether the
// subtree holds an absolute or fixed box; a relative one is registered but doesn't count.
bool TZendraRenderBox::CollectPositioned() {
    if (PositionedBoxes)
        PositionedBoxes->clear();
    bool any = false;
    for (size_t i = 0; i < Children.size(); ++i) {
        TZendraRenderBox &c = Child(i);
        if (c.NotRendered)
            continue;
        c.Positioned = c.PositionKind() != cpStatic;
        if (c.Positioned)
            RegisterPositioned(c);
        any = c.IsAbsoluteOrFixed() || any;
        // The call stands left of the operator so that it runs even when any is already true; the
        // other way round, the rest of the tree would go uncollected.
        any = c.CollectPositioned() || any;
    }
    return any;
}

// Climbs from this box to the first positioned one and stops at the root if there is none. Fixed
// boxes are listed there too, though they are solved against the client area. The list holds plain
// pointers and owns nothing, so it has to be collected again after boxes are replaced.
void TZendraRenderBox::RegisterPositioned(TZendraRenderBox &box) {
    TZendraRenderBox *holder = this;
    while ((!holder->Element || !holder->Element->IsPositioned()) && holder->Parent)
        holder = holder->GetParentBox();
    if (!holder->PositionedBoxes)
        holder->PositionedBoxes = std::make_unique<std::vector<TZendraRenderBox *>>();
    holder->PositionedBoxes->push_back(&box);
}

// Answers the distance from the origin of c's parent to the origin in which its insets are
// measured. LayoutPositioned adds it to reach that origin and, for absolute boxes, takes it off
// again.
void TZendraRenderBox::GetStaticOffset(const TZendraRenderBox &c, float &x, float &y) const {
    const TZendraRenderItem *q = this;
    if (c.IsFixed()) {
        TZendraDocument *document = c.GetDocument();
        q = document ? document->GetRenderRoot() : nullptr;
    }
    float sx = 0, sy = 0;
    // Positions are relative to the parent, so the boxes between c and q are summed; q itself is
    // left out and handled below.
    for (const TZendraRenderItem *up = c.Parent; up && up != q; up = up->Parent) {
        sx += up->X;
        sy += up->Y;
    }
    // Children are placed from the content edge but insets count from the padding edge, so the
    // padding is added. With a left padding of 10 and one box between at X 30, x is 40.
    if (!c.IsFixed() && (Parent || (Element && Element->IsPositioned()))) {
        x = Paddings().Left + sx;
        y = Paddings().Top + sy;
    } else if (q) {
        x = q->X + sx;
        y = q->Y + sy;
    } else {
        x = sx;
        y = sy;
    }
}

float TZendraRenderBox::OuterHeightClamped(float height, float cbHeight) const {
    const TZendraCssProperties &css = Css();
    return ClampedOuter(height, css.MaxHeight, css.MinHeight, cbHeight, css.BoxSizing == 1,
                        Paddings().Height() + Borders().Height(), TopEdges() + BottomEdges());
}

float TZendraRenderBox::OuterWidthClamped(float width, float cbWidth) const {
    const TZendraCssProperties &css = Css();
    return ClampedOuter(width, css.MaxWidth, css.MinWidth, cbWidth, css.BoxSizing == 1,
                        Paddings().Width() + Borders().Width(), LeftEdges() + RightEdges());
}

// Pass 0 solves absolute and fixed boxes, 1 leaves out the fixed ones and 2 the absolute ones.
// CollectPositioned must have filled the lists, and normal flow must have given the boxes their
// sizes and static positions, which serve wherever the style says auto.
void TZendraRenderBox::LayoutPositioned(uint8_t pass) {
    if (!PositionedBoxes)
        return;
    TZendraPosition client;
    if (TZendraContainer *container = GetContainer())
        container->GetClientRect(client);
    // A root that isn't positioned offers no block of its own; its absolute boxes then use the
    // client rectangle, as fixed boxes do.
    const bool ownBlock = Parent || (Element && Element->IsPositioned());
    for (TZendraRenderBox *c : *PositionedBoxes) {
        const int32_t position = c->PositionKind();
        const bool processed = c->Display() != cdNone && !c->NotRendered &&
                               ((position == cpAbsolute && pass != 2) || (position == cpFixed && pass != 1));
        if (processed) {
            const bool fixed = position == cpFixed;
            // Width is the content width, so adding the paddings gives the padding box, which is
            // the containing block of an absolute box.
            const float cbW = fixed || !ownBlock ? client.Width : Width + Paddings().Width();
            const float cbH = fixed || !ownBlock ? client.Height : Height + Paddings().Height();
            float offX, offY;
            GetStaticOffset(*c, offX, offY);
            const TZendraCssProperties &css = c->Css();
            bool changed = false;
            TAxis vertical{css.Inset.Top,
                           css.Inset.Bottom,
                           css.Height,
                           css.Margin.Top,
                           css.Margin.Bottom,
                           css.MaxHeight,
                           c->EditMargins().Top,
                           c->EditMargins().Bottom,
                           c->Paddings().Height() + c->Borders().Height(),
                           c->Height,
                           offY + c->Y,
                           c->Paddings().Top + c->Borders().Top,
                           cbH,
                           false};
            float top, outerHeight;
            SolveAxis(*c, vertical, top, outerHeight);
            // SolveAxis has stored the final margins by now, so TopEdges leads from the margin-box
            // edge to the content edge that Y stands for.
            c->Y = c->TopEdges() + top;
            const float height = outerHeight - (c->TopEdges() + c->BottomEdges());
            if (c->Height != height) {
                c->Height = height;
                changed = true;
            }
            TAxis horizontal{css.Inset.Left,
                             css.Inset.Right,
                             css.Width,
                             css.Margin.Left,
                             css.Margin.Right,
                             css.MaxWidth,
                             c->EditMargins().Left,
                             c->EditMargins().Right,
                             c->Paddings().Width() + c->Borders().Width(),
                             c->Width,
                             offX + c->X,
                             c->Paddings().Left + c->Borders().Left,
                             cbW,
                             true};
            float left, outerWidth;
            SolveAxis(*c, horizontal, left, outerWidth);
            c->X = c->LeftEdges() + left;
            const float width = outerWidth - (c->LeftEdges() + c->RightEdges());
            if (c->Width != width) {
                c->Width = width;
                changed = true;
            }
            // Absolute boxes return to coordinates relative to their parent. Fixed ones keep the
            // coordinates they were solved in.
            if (!fixed) {
                c->X -= offX;
                c->Y -= offY;
            }
            // The content was laid out for the old size, so it is laid out again with the new one
            // imposed. A box that merely moved keeps its content as it is.
            if (changed) {
                const TZendraPosition kept = c->GetPos();
                const bool borderBox = css.BoxSizing == 1;
                TZendraContainingBlock cb, sized;
                cb.Init();
                // With border-box sizing the imposed size has to include paddings and borders, as
                // a width in the style would.
                cb.WithSize(sized, c->Width + (borderBox ? c->Paddings().Width() + c->Borders().Width() : 0),
                            c->Height + (borderBox ? c->Paddings().Height() + c->Borders().Height() : 0),
                            kCbWidthImposed | kCbHeightImposed);
                sized.Width.Kind = sized.Height.Kind = kTypedDefinite;
                sized.InnerWidth = sized.Width;
                // This constraint block isn't derived from the parent's, so the depth is counted
                // from the tree.
                sized.Depth = DepthOf(*c);
                // LayoutAt takes the margin-box corner, hence the edges come off. The solved
                // position and size are put back afterwards, since the layout may write its own.
                c->LayoutAt(c->X - c->LeftEdges(), c->Y - c->TopEdges(), sized, nullptr, true);
                c->X = kept.X;
                c->Y = kept.Y;
                c->Width = kept.Width;
                c->Height = kept.Height;
            }
            if (fixed) {
                TZendraPosition rect = c->GetPos();
                // Starts from the content rectangle and grows it. The offsets are 0 because a
                // fixed box's position isn't relative to its parent.
                c->ComputeBounds(rect, 0, 0);
                if (TZendraDocument *document = GetDocument())
                    document->AddFixedBox(rect);
            }
        }
        // Runs after the box has its final size, because boxes listed under it are solved against
        // that size. Pass 0 makes nested lists handle both kinds, whatever the pass was here.
        c->LayoutPositioned(0);
    }
    std::vector<TZendraRenderBox *> &list = *PositionedBoxes;
    // An insertion sort by z-index. The strict comparison leaves equal boxes in tree order: 2, 0,
    // 0 becomes 0, 0, 2 with the two zeros as they were. It waits until the loop above has
    // finished walking the list.
    for (size_t i = 1; i < list.size(); ++i)
        for (size_t j = i; j > 0 && list[j]->Css().ZIndex() < list[j - 1]->Css().ZIndex(); --j)
            std::swap(list[j], list[j - 1]);
}

// Grows rect by this box and its subtree and doesn't shrink it. ox and oy are the parent's content
// origin in rect's coordinates.
void TZendraRenderBox::ComputeBounds(TZendraPosition &rect, float ox, float oy) const {
    if (IsHidden())
        return;
    auto unite = [&rect](const TZendraPosition &r) {
        const float left = std::min(rect.X, r.X), top = std::min(rect.Y, r.Y);
        const float right = std::max(rect.Right(), r.Right()), bottom = std::max(rect.Bottom(), r.Bottom());
        rect.Init(left, top, right - left, bottom - top);
    };
    auto addChildren = [this, ox, oy](TZendraPosition &into) {
        // Content can't show outside a box whose overflow isn't visible, so its children add
        // nothing.
        if (Element && Element->Css().Overflow != 0)
            return;
        for (size_t i = 0; i < Children.size(); ++i)
            if (!Child(i).IsFixed())
                Child(i).ComputeBounds(into, X + ox, Y + oy);
    };
    TZendraMatrix m;
    if (ComputeTransform(ox, oy, m)) {
        if (IsDegenerateMatrix(m))
            return;
        // Box and children are first united untransformed, then the four corners are mapped and
        // enclosed by an upright rectangle. A 100 by 100 square turned by 45 degrees about its
        // centre comes out about 141 wide and high.
        TZendraPosition local = BorderBox(ox, oy);
        addChildren(local);
        float xs[4], ys[4];
        AffineTransformPoint(m, local.X, local.Y, xs[0], ys[0]);
        AffineTransformPoint(m, local.Right(), local.Y, xs[1], ys[1]);
        AffineTransformPoint(m, local.Right(), local.Bottom(), xs[2], ys[2]);
        AffineTransformPoint(m, local.X, local.Bottom(), xs[3], ys[3]);
        const float left = *std::min_element(xs, xs + 4), top = *std::min_element(ys, ys + 4);
        TZendraPosition r;
        r.Init(left, top, *std::max_element(xs, xs + 4) - left, *std::max_element(ys, ys + 4) - top);
        unite(r);
        return;
    }
    unite(BorderBox(ox, oy));
    addChildren(rect);
}

// Grows extent to the furthest right and bottom margin edges reached, and brings the scroll views
// up to date on the way. ox and oy are the parent's content origin in extent's coordinates.
void TZendraRenderBox::UpdateOverflow(TZendraSizeF &extent, float ox, float oy) {
    const int32_t display = Display();
    // These are measured by their inline boxes alone; the walk doesn't go on into their children.
    if (display == cdInline || display == cdTableRow) {
        std::vector<TZendraPosition> rects;
        GetInlineBoxes(rects);
        for (const TZendraPosition &r : rects) {
            extent.Width = std::max(extent.Width, r.X + ox + r.Width);
            extent.Height = std::max(extent.Height, r.Y + oy + r.Height);
        }
        return;
    }
    if (IsHidden())
        return;
    if (!IsFixed()) {
        extent.Width = std::max(extent.Width, ox + X + Width + Paddings().Right + Borders().Right + Margins().Right);
        extent.Height =
            std::max(extent.Height, oy + Y + Height + Paddings().Bottom + Borders().Bottom + Margins().Bottom);
    }
    const int32_t overflowY = Element ? Element->Css().Overflow : 0, overflowX = Element ? Element->Css().OverflowX : 0;
    auto scrolls = [](int32_t o) { return o == 2 || o == 3; };
    if (scrolls(overflowY) || scrolls(overflowX)) {
        // Scrolled content is measured from the box's own content origin and kept out of extent,
        // since it can't enlarge anything outside. An existing scroll view is updated, not
        // replaced.
        TZendraSizeF local;
        for (size_t i = 0; i < Children.size(); ++i)
            Child(i).UpdateOverflow(local, 0, 0);
        if (ScrollView)
            ScrollView->Update(GetPos(), local.Width, local.Height);
        else
            ScrollView = std::make_unique<TZendraScrollView>(GetPos(), local.Width, local.Height);
        return;
    }
    if (overflowY != 0 || display == cdTable) {
        // The children don't enlarge the outer extent here and the sum is thrown away, but the
        // walk is still needed for scroll views further down.
        TZendraSizeF scratch;
        for (size_t i = 0; i < Children.size(); ++i)
            Child(i).UpdateOverflow(scratch, 0, 0);
        return;
    }
    for (size_t i = 0; i < Children.size(); ++i)
        Child(i).UpdateOverflow(extent, ox + X, oy + Y);
}

} // namespace zendra
