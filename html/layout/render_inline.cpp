/*
 * Sizes replaced elements and form controls, and gives inline and text boxes their baselines and
 * vertical shifts. Both Layout methods follow one path: resolve the edges and constraints against
 * the parent, choose a content size, then move the position from the margin corner to the content
 * corner and answer the outer width. The image also balances width, height, limits and aspect
 * ratio, while the control takes its own size where the style leaves one open. The CreateSame
 * overrides keep the box class when a box is split.
 */
#include "render_inline.h"

#include <cmath>

namespace zendra {

namespace {

float BaselineOf(const TZendraElement *element) {
    if (!element)
        return 0;
    const TZendraFontMetrics &metrics = element->Css().FontMetrics;
    // The distance from the top of the font's box down to the baseline: height 20 with descent 4
    // gives 16.
    return metrics.Height - metrics.Descent;
}

} // namespace

float TZendraRenderInline::GetFirstBaseline() {
    return BaselineOf(Element);
}

float TZendraRenderText::GetFirstBaseline() {
    return BaselineOf(Element);
}

std::unique_ptr<TZendraRenderBox> TZendraRenderText::CreateSame() {
    return std::make_unique<TZendraRenderText>(Element, Kind);
}

// The new box shares the element but starts with no fragments and no children.
std::unique_ptr<TZendraRenderBox> TZendraRenderInline::CreateSame() {
    return std::make_unique<TZendraRenderInline>(Element, Kind);
}

void TZendraRenderInline::ShiftY(float dy) {
    // For other displays the box's own Y stays put and the shift shows in the fragments alone.
    if (Display() == cdInlineText)
        TZendraRenderBox::ShiftY(dy);
    for (TZendraPosition &fragment : Fragments)
        fragment.Y += dy;
}

std::unique_ptr<TZendraRenderBox> TZendraRenderImage::CreateSame() {
    return std::make_unique<TZendraRenderImage>(Element, Kind);
}

float TZendraRenderImage::Layout(float x, float y, const TZendraContainingBlock &parent, TZendraFormattingContext *,
                                 bool) {
    TZendraContainingBlock own;
    ComputeContainingBlock(own, parent);
    ResolveBoxMetrics(parent.Width.Value);
    X = x;
    Y = y;
    TZendraSizeF intrinsic;
    Element->GetContentSize(intrinsic, parent.Width.Value);
    const float iw = intrinsic.Width, ih = intrinsic.Height;
    Width = iw;
    Height = ih;
    TZendraCssProperties &css = Element->OwnCss(); // its line height is its box
    css.LineHeightPx = Height + Margins().Height() + Paddings().Height() + Borders().Height();
    const bool maxW = !css.MaxWidth.IsPredefined, maxH = !css.MaxHeight.IsPredefined;
    const float mw = maxW ? css.MaxWidth.CalcPercent(parent.Width.Value) : 0;
    // A parent height of 0 would turn a percentage limit into 0, so the intrinsic height stands in
    // for it.
    const float mh = maxH ? css.MaxHeight.CalcPercent(parent.Height.Value != 0 ? parent.Height.Value : ih) : 0;
    // An intrinsic side of 0 gives no ratio, so the other intrinsic side is answered instead of
    // dividing by zero. At 400 by 200, a width of 300 gives a height of 150.
    auto heightFromWidth = [iw, ih](float w) { return iw != 0 ? w * ih / iw : ih; };
    auto widthFromHeight = [iw, ih](float h) { return ih != 0 ? h * iw / ih : iw; };
    const bool ownHeight = own.Height.Kind != kTypedIndefinite && own.Height.Value > 0;
    float width, height;
    if (css.Width.IsPredefined && css.Height.IsPredefined) {
        width = iw;
        height = ih;
        // The height limit comes second and can only shrink the result further, so both limits
        // hold: 400 by 200 with limits 300 and 100 becomes 300 by 150, then 200 by 100.
        if (maxW) {
            width = std::min(width, mw);
            height = heightFromWidth(width);
        }
        if (maxH) {
            height = std::min(height, mh);
            width = widthFromHeight(height);
        }
    } else if (css.Height.IsPredefined) {
        width = css.Width.CalcPercent(parent.Width.Value);
        if (maxW)
            width = std::min(width, mw);
        height = ownHeight ? own.Height.Value : heightFromWidth(width);
        // A percentage limit needs a definite parent height and is ignored without one.
        if (maxH && (css.MaxHeight.Units != cssUnitsPercentage || parent.Height.Kind != kTypedIndefinite))
            height = std::min(height, mh);
    } else if (css.Width.IsPredefined) {
        height = ownHeight ? own.Height.Value : ih;
        if (maxH)
            height = std::min(height, mh);
        // The width follows the already limited height. Its own limit then does not change the
        // height back: 400 by 200 at height 100 is 200 wide, and a limit of 150 leaves 150 by 100.
        width = widthFromHeight(height);
        if (maxW)
            width = std::min(width, mw);
    } else if (css.Height.Units != cssUnitsPercentage || parent.Height.Kind != kTypedIndefinite) {
        width = css.Width.CalcPercent(parent.Width.Value);
        height = ownHeight ? own.Height.Value : 0;
        if (maxH)
            height = std::min(height, mh);
        if (maxW)
            width = std::min(width, mw);
    } else {
        // A percentage height with an indefinite parent height acts as auto, so the ratio supplies
        // it.
        width = css.Width.CalcPercent(parent.Width.Value);
        if (maxW)
            width = std::min(width, mw);
        height = heightFromWidth(width);
    }
    // Minimums come after the maximums and so win over them. An automatic height is scaled before
    // width is overwritten, because the ratio needs the old width: 50 by 25 with a minimum of 100
    // becomes 100 by 50.
    if (own.MinWidth.Kind != kTypedNoLimit && own.MinWidth.Value > width) {
        if (css.Height.IsPredefined && width > 0)
            height = height * own.MinWidth.Value / width;
        width = own.MinWidth.Value;
    }
    if (own.MinHeight.Kind != kTypedNoLimit && own.MinHeight.Value > height) {
        if (css.Width.IsPredefined && height > 0)
            width = width * own.MinHeight.Value / height;
        height = own.MinHeight.Value;
    }
    Width = width;
    Height = height;
    // The edges must be resolved by now, as they give the step from the margin corner to the
    // content corner.
    X += LeftEdges();
    Y += TopEdges();
    return LeftEdges() + width + RightEdges();
}

std::unique_ptr<TZendraRenderBox> TZendraRenderInput::CreateSame() {
    return std::make_unique<TZendraRenderInput>(Element, Kind);
}

float TZendraRenderInput::Layout(float x, float y, const TZendraContainingBlock &parent, TZendraFormattingContext *,
                                 bool) {
    // The edges come first because the height below subtracts them.
    ResolveBoxMetrics(parent.Width.Value);
    TZendraContainingBlock own;
    ComputeContainingBlock(own, parent);
    X = x;
    Y = y;
    TZendraSizeF intrinsic;
    Element->GetContentSize(intrinsic, parent.Width.Value);
    Width = own.InnerWidth.Kind == kTypedIndefinite ? intrinsic.Width : own.InnerWidth.Value;
    // With BoxSizing 1 the styled height includes padding and borders, while Height holds content
    // alone: 30 with padding 4 and border 1 at top and bottom leaves 20. An indefinite or zero
    // height falls back to the control's own.
    if (own.Height.Kind != kTypedIndefinite && own.Height.Value > 0)
        Height =
            own.Height.Value -
            (Element->Css().BoxSizing == 1 ? Paddings().Top + Borders().Top + Paddings().Bottom + Borders().Bottom : 0);
    else
        Height = intrinsic.Height;
    X += LeftEdges();
    Y += TopEdges();
    return LeftEdges() + Width + RightEdges();
}

} // namespace zendra
