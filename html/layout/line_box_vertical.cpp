// The vertical steps of finishing a line. A first pass places every item against the baseline of
// the line's root (y 0, negative upwards), following vertical-align through nested inline boxes,
// and collects the extent of four groups of items; the line's height and baseline follow from
// them, the line heights met and the strut. A second pass moves every item to its final y, sits
// the content of top- and bottom-aligned inline boxes on their line edge, applies relative
// offsets and records one fragment per inline box on the line.
#include <algorithm>
#include <cmath>

#include "line_box.h"

namespace zendra {

namespace {

enum : uint8_t {
    vaSub = 1,
    vaSuper = 2,
    vaTop = 3,
    vaTextTop = 4,
    vaMiddle = 5,
    vaBottom = 6,
    vaTextBottom = 7,
};

// The vertical-align context of the innermost open inline box.
struct TVaContext {
    float Baseline = 0; // first pass: against the root baseline; second: where aligned content sits
    TZendraFontMetrics FontMetrics;
    TZendraLineBoxItem *AlignedBox = nullptr; // edge of the nearest top- or bottom-aligned box
};

struct TLineExtent {
    float Top = 0, Bottom = 0; // both start at 0, so every extent holds the baseline
    int32_t Count = 0;
    float Tallest = 0;

    void Add(const TZendraLineBoxItem &item) {
        Top = std::min(Top, item.GetTop());
        Bottom = std::max(Bottom, item.GetBottom());
        Tallest = std::max(Tallest, item.GetOuterHeight());
        ++Count;
    }
    // An inline box aligned top or bottom is as tall as everything it holds.
    void AddSubtree(const TZendraLineBoxItem &box) {
        Tallest = std::max(Tallest, box.GetExtentBottom() - box.GetExtentTop());
    }
    float Height() const { return Bottom - Top; }
};

// A fragment's width runs from its opening edge to where the box ends on the line, both before
// the box's relative offset, which then moves the whole rectangle.
struct TInlineItemBox {
    TZendraRenderBox *Box;
    TZendraPosition Rect;
    float Start; // the opening edge's left, before the offset

    void Complete(float end) {
        Rect.Width = end - Start;
        Box->AddInlineBox(Rect);
    }
};

bool IsTopOrBottom(uint8_t align) {
    return align == vaTop || align == vaBottom;
}

// Edges and text follow their box's baseline; everything else is placed by its own alignment.
bool IsPlacedAsText(const TZendraLineBoxItem &item) {
    const int32_t display = item.GetElement().Css().Display;
    return display == cdInline || display == cdInlineText;
}

// An ordinary item aligned top or bottom on its own.
bool IsSelfAligned(const TZendraLineBoxItem &item) {
    return !IsPlacedAsText(item) && IsTopOrBottom(item.GetElement().Css().VerticalAlign);
}

// What is above the content box inside the margin box, for the items placed by their own rules.
float PlacementTop(const TZendraLineBoxItem &item) {
    return IsPlacedAsText(item) ? 0 : item.GetRenderItem().TopEdges();
}

// The baseline of a child box or atomic item of the context p.
float ItemBaseline(const TVaContext &p, uint8_t align, const TZendraFontMetrics &m) {
    const TZendraFontMetrics &pm = p.FontMetrics;
    switch (align) {
    case vaSub:
        return p.Baseline + pm.SubShift;
    case vaSuper:
        return p.Baseline - pm.SuperShift;
    case vaTextTop:
        return p.Baseline - (pm.Height - pm.Descent) + (m.Height - m.Descent);
    case vaMiddle:
        return p.Baseline - pm.XHeight * 0.5f;
    case vaTextBottom:
        return p.Baseline + pm.Descent - m.Descent;
    default:
        return p.Baseline;
    }
}

void PlaceAgainstBaseline(TZendraLineBoxItem &item, const TVaContext &context) {
    TZendraRenderBox &box = item.GetRenderItem();
    const TZendraElement &element = item.GetElement();
    float b = context.Baseline;
    const float top = PlacementTop(item);
    if (!IsPlacedAsText(item)) {
        const TZendraFontMetrics &cm = context.FontMetrics;
        switch (element.Css().VerticalAlign) {
        case vaTop:
        case vaBottom:
            b = 0;
            break;
        case vaTextTop:
            item.PositionY() = b - cm.Ascent + top;
            return;
        case vaMiddle:
            if (element.IsReplaced()) // the border box is centred
                item.PositionY() = top + b - cm.XHeight * 0.5f - (box.OuterHeight() - box.Margins().Height()) * 0.5f -
                                   box.Margins().Top;
            else
                item.PositionY() = top + b - cm.XHeight * 0.5f - item.GetOuterHeight() * 0.5f;
            return;
        case vaTextBottom:
            item.PositionY() = top + b + cm.Descent - item.GetOuterHeight();
            return;
        default:
            b = ItemBaseline(context, element.Css().VerticalAlign, element.Css().FontMetrics);
            break;
        }
    }
    item.PositionY() = b - box.GetLastBaseline() + top;
}

} // namespace

void TZendraLineBox::PlaceVertically(const TZendraContainingBlock &containingBlock, TLineItems &carry) {
    const bool rootHasLineHeight = !LineHeight.Value.IsPredefined;
    bool hasLineHeight = rootHasLineHeight, hasText = false;
    float maxLineHeight = rootHasLineHeight ? LineHeight.Px : 0;
    TVaContext context{0, FontMetrics, nullptr};
    std::vector<TVaContext> stack;
    TLineExtent baseline, top, bottom, atomic;

    for (auto &slot : Items) {
        TZendraLineBoxItem &item = *slot;
        const TZendraCssProperties &css = item.GetElement().Css();
        if (item.OpensBox()) {
            stack.push_back(context);
            if (IsTopOrBottom(css.VerticalAlign)) {
                context.Baseline = 0;
                context.AlignedBox = &item;
                item.ClearExtent();
            } else {
                context.Baseline = ItemBaseline(context, css.VerticalAlign, css.FontMetrics);
            }
            context.FontMetrics = css.FontMetrics;
        }
        PlaceAgainstBaseline(item, context);
        if (!item.IsEdge() && IsSelfAligned(item)) {
            (css.VerticalAlign == vaTop ? top : bottom).Add(item);
        } else if (context.AlignedBox) {
            context.AlignedBox->ExtendExtent(item.GetTop(), item.GetBottom());
            const bool alignedTop = context.AlignedBox->GetElement().Css().VerticalAlign == vaTop;
            (alignedTop ? top : bottom).Add(item);
        } else if (item.GetElement().IsAtomicInline()) {
            atomic.Add(item);
        } else {
            baseline.Add(item);
            hasText = hasText || !item.IsEdge();
        }
        if (!item.GetElement().IsAtomicInline() && !css.LineHeightValue.IsPredefined) {
            maxLineHeight = hasLineHeight ? std::max(maxLineHeight, css.LineHeightPx) : css.LineHeightPx;
            hasLineHeight = true;
        }
        if (item.GetKind() == lbiEnd && !stack.empty()) {
            context = stack.back();
            stack.pop_back();
        }
    }
    for (auto &slot : Items)
        if (const uint8_t align = slot->GetElement().Css().VerticalAlign; slot->OpensBox() && IsTopOrBottom(align))
            (align == vaTop ? top : bottom).AddSubtree(*slot);

    // The line's height and the distance from its top to the root baseline.
    float shift = 0;
    if (hasLineHeight) {
        Height = maxLineHeight;
        if (baseline.Count > 0 && (hasText || !QuirksLineHeight)) {
            const float halfLeading = (maxLineHeight - baseline.Height()) * 0.5f;
            shift = std::fabs(baseline.Top) + halfLeading;
            if (atomic.Count > 0) {
                if (const float over = std::fabs(atomic.Top) - std::fabs(shift); over > 0) {
                    Height += over;
                    shift += over;
                }
                if (const float under = atomic.Bottom - (baseline.Bottom + halfLeading); under > 0)
                    Height += under;
            }
        } else if (atomic.Count > 0) {
            float descent;
            if (QuirksLineHeight) {
                shift = std::fabs(atomic.Top);
                descent = atomic.Bottom;
            } else {
                const float halfLeading = (maxLineHeight - FontMetrics.Height) * 0.5f;
                shift = std::max(std::fabs(atomic.Top), halfLeading + FontMetrics.Ascent);
                descent = std::max(atomic.Bottom, halfLeading + FontMetrics.Descent);
            }
            Height = descent + shift;
        }
        const float tall = std::max(top.Tallest, bottom.Tallest);
        if (tall > Height) {
            if (bottom.Count > 0)
                shift += bottom.Height() - Height;
            Height = tall;
        }
    } else if (QuirksLineHeight && !hasText && atomic.Count > 0) {
        Height = std::max({bottom.Height(), top.Height(), atomic.Height()});
        shift = std::fabs(atomic.Top);
    } else {
        // Each top- or bottom-aligned subtree hangs from its own edge: the group needs the height
        // of its tallest member, not the union of its members' extents about the baseline.
        baseline.Top = std::min(baseline.Top, atomic.Top);
        baseline.Bottom = std::max(baseline.Bottom, atomic.Bottom);
        Height = std::max({bottom.Tallest, top.Tallest, baseline.Height()});
        shift = -std::min(baseline.Top, baseline.Bottom - bottom.Tallest);
    }
    // The descent is what lies below the baseline the items are placed on.
    Descent = Height - shift;

    // Second pass: final positions, relative offsets and fragments.
    stack.clear();
    context = TVaContext{0, FontMetrics, nullptr};
    std::vector<TInlineItemBox> fragments;
    for (auto &slot : Items) {
        TZendraLineBoxItem &item = *slot;
        TZendraRenderBox &box = item.GetRenderItem();
        const TZendraCssProperties &css = item.GetElement().Css();
        if (item.OpensBox()) {
            stack.push_back(context);
            context.FontMetrics = css.FontMetrics;
            if (css.VerticalAlign == vaTop) {
                context.Baseline = Top - item.GetExtentTop();
                context.AlignedBox = &item;
            } else if (css.VerticalAlign == vaBottom) {
                context.Baseline = Top + Height - item.GetExtentBottom();
                context.AlignedBox = &item;
            }
        }
        if (context.AlignedBox)
            item.PositionY() = context.Baseline - box.GetLastBaseline() + PlacementTop(item);
        else if (!item.IsEdge() && IsSelfAligned(item) && css.VerticalAlign == vaTop)
            item.PositionY() = Top + box.TopEdges();
        else if (!item.IsEdge() && IsSelfAligned(item))
            item.PositionY() = Top + Height - item.GetOuterHeight() + box.TopEdges();
        else
            item.PositionY() += Top + shift;
        // A text run moves with its box, whose position carries the offset.
        if (box.Display() != cdInlineText)
            box.ApplyRelativeOffset(containingBlock);
        if (item.OpensBox()) {
            float dx, dy;
            box.GetRelativeOffset(containingBlock, dx, dy);
            if (item.GetKind() == lbiStart)
                box.ClearInlineBoxes();
            TInlineItemBox fragment{&box, {}, item.GetLeft()};
            fragment.Rect.Init(item.GetLeft() + dx, item.GetTop() - box.TopEdges() + dy, 0,
                               item.GetBottom() - item.GetTop() + box.TopEdges() + box.BottomEdges());
            fragments.push_back(fragment);
            item.PositionX() += dx;
            item.PositionY() += dy;
        } else if (item.GetKind() == lbiEnd) {
            if (!fragments.empty()) {
                fragments.back().Complete(item.GetRight());
                fragments.pop_back();
            }
            if (!stack.empty()) {
                context = stack.back();
                stack.pop_back();
            }
        }
    }
    // Boxes still open continue on the next line, outermost first.
    const float lineEnd = Items.empty() ? Left : Items.back()->GetRight();
    for (size_t i = fragments.size(); i-- > 0;) {
        fragments[i].Complete(lineEnd);
        carry.insert(carry.begin(), std::make_unique<TZendraLbiContinue>(*fragments[i].Box));
    }
}

} // namespace zendra
