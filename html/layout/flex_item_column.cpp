// A flex item on a vertical main axis: its base sizes from height, min-height, max-height and
// flex-basis against the container's height, its auto margins, and its placement, stretching and
// re-layout at the resolved height on the horizontal cross axis.
#include <algorithm>
#include <cmath>

#include "flex_item.h"
#include "flex_line.h"
#include "item_allowance.h"
#include "layout_limits.h"

namespace zendra {

// A margin of Kind 0 is auto: ComputeBaseSizes marks it and the line's DistributeAutoMargins puts
// its share into Value.
void TZendraFlexItemColumn::ApplyMainAutoMargins() {
    if (MainStartMargin.Kind == 0) {
        // Y moves by the difference between the share and the margin the box still has, so this
        // must come before SetMargin. With a share of 15 over a margin of 0 the box moves down 15;
        // a repeat over a margin already at 15 moves it by nothing.
        Box->Y += MainStartMargin.Value - Box->Margins().Top;
        Box->SetMargin(&TZendraMargins::Top, MainStartMargin.Value);
    }
    if (MainEndMargin.Kind == 0)
        Box->SetMargin(&TZendraMargins::Bottom, MainEndMargin.Value);
}

// Answers false, with the box untouched, when neither cross margin is auto, so the caller can tell
// that the item still needs aligning.
bool TZendraFlexItemColumn::ApplyCrossAutoMargins(float lineCrossPos, float lineCrossSize) {
    const int autos = int(CrossStartAuto) + int(CrossEndAuto);
    if (autos == 0)
        return false;
    // Worked out before either margin is set, since the margins are part of the outer width. A 60
    // wide item in a 100 wide line gets 20 on each of two auto sides; a 120 wide one gets 0 and
    // overflows instead of taking negative margins.
    const float free = std::max(0.0f, (lineCrossSize - Box->OuterWidth()) / float(autos));
    if (CrossStartAuto)
        Box->SetMargin(&TZendraMargins::Left, free);
    if (CrossEndAuto)
        Box->SetMargin(&TZendraMargins::Right, free);
    Box->X = lineCrossPos + Box->LeftEdges();
    return true;
}

float TZendraFlexItemColumn::SetMainPosition(float pos) {
    Box->Y = pos + Box->TopEdges();
    return Box->Y;
}

void TZendraFlexItemColumn::SetCrossPosition(float pos) {
    Box->X = pos + Box->LeftEdges();
}

// Fills in the sizes the line's flexing works with. They are outer sizes: a CSS length gets the
// allowance added, while a measured box is read through OuterHeight, which has its edges in it
// already.
void TZendraFlexItemColumn::ComputeBaseSizes(const TZendraContainingBlock &cb, TZendraFormattingContext *ctx) {
    TZendraRenderBox &box = *Box;
    if (!box.Element)
        return;
    const TZendraCssProperties &css = box.Css();
    const float height = cb.Height.Value;
    const bool indefinite = cb.Height.Kind == kTypedIndefinite;
    if (css.Margin.Top.IsPredefined)
        MainStartMargin.Init(0, 0);
    if (css.Margin.Bottom.IsPredefined)
        MainEndMargin.Init(0, 0);
    CrossStartAuto = css.Margin.Left.IsPredefined;
    CrossEndAuto = css.Margin.Right.IsPredefined;
    const float allowance = VerticalAllowance(box);
    if (css.MinHeight.IsPredefined) {
        Measure(cb, ctx, cb.InnerWidth.Value);
        MinMainSize = box.OuterHeight();
    } else {
        MinMainSize = css.MinHeight.CalcPercent(height) + allowance;
    }
    // A percentage maximum against an indefinite height has nothing to resolve against, so
    // MaxMainSize is left as it was.
    if (!css.MaxHeight.IsPredefined && (!css.MaxHeight.HasPercent() || !indefinite))
        MaxMainSize.Init(css.MaxHeight.CalcPercent(height) + allowance, 0);
    if (css.MinHeight.IsPredefined && css.MinHeight.KeywordIndex == kMinSizeAuto)
        MaxMainSize.LimitAuto(MinMainSize);

    const TZendraCssLength &basis = css.FlexBasis;
    int32_t keyword = basis.IsPredefined ? basis.KeywordIndex : -1;
    // From here to the switch, -1 stands for a plain length. The order matters: a negative basis
    // first becomes auto, and may then become content-sized by the height test below.
    if (!basis.IsPredefined && basis.Value < 0)
        keyword = fbAuto;
    // Against an indefinite height, a percentage or zero basis is sized from the content.
    if (keyword == -1 && indefinite && (basis.HasPercent() || basis.Value == 0))
        keyword = fbFitContent;
    if (keyword == fbAuto && (css.Height.IsPredefined || (css.Height.HasPercent() && indefinite)))
        keyword = fbFitContent;
    switch (keyword) {
    case -1:
        if (basis.HasPercent())
            FlexBaseSize = basis.CalcPercent(height) + allowance;
        else
            FlexBaseSize = std::nearbyint(basis.Value) + allowance;
        break;
    case fbAuto:
        // Reached only with a length, or with a percentage of a definite height; the other heights
        // were turned into fbFitContent above.
        FlexBaseSize = css.Height.CalcPercent(height) + allowance;
        break;
    case fbContent:
    case fbFitContent:
    case fbMaxContent:
        if (LayoutBudgetExhausted())
            Empty();
        else
            box.LayoutAt(0, 0, cb, ctx, false);
        FlexBaseSize = box.OuterHeight();
        break;
    case fbMinContent:
        FlexBaseSize = MinMainSize;
        break;
    default:
        FlexBaseSize = 0;
        break;
    }
    // Shrinking is weighted by the size without the allowance: a factor of 1000 on a base of 120
    // with an allowance of 20 gives 100000. The line divides by the sum of these, so the
    // thousandths cancel out.
    ScaledShrinkFactor = float(ShrinkFactor) * (FlexBaseSize - allowance);
}

void TZendraFlexItemColumn::LayoutInLine(const TZendraFlexLine &line, const TZendraContainingBlock &cb,
                                         TZendraFormattingContext *ctx, float x, uint32_t mode) {
    TZendraRenderBox &box = *Box;
    if (LayoutBudgetExhausted()) {
        SetCrossPosition(x);
        return;
    }
    const bool borderBox = IsBorderBox(box);
    // CrossSize is an outer width. With a line of 200, margins of 10, paddings of 20 and borders
    // of 2, a content-box item is given 168 and a border-box item 190.
    const float w = line.CrossSize - (box.Margins().Width() + box.Paddings().Width() + box.Borders().Width()) +
                    (borderBox ? box.Paddings().Width() + box.Borders().Width() : 0);
    const float h = MainSize - (box.Margins().Height() + box.Paddings().Height() + box.Borders().Height()) +
                    (borderBox ? box.Paddings().Height() + box.Borders().Height() : 0);
    TZendraContainingBlock imposed;
    cb.WithSize(imposed, w, h, mode);
    box.LayoutAt(x, MarginBoxTop(), imposed, ctx, false);
    // The shares go on after the layout because they correct the position it has just given the
    // box.
    ApplyMainAutoMargins();
}

void TZendraFlexItemColumn::Stretch(const TZendraFlexLine &line, const TZendraContainingBlock &cb,
                                    TZendraFormattingContext *ctx) {
    // Only an auto width is stretched to the line; a set width keeps its own value and just the
    // height is imposed.
    const bool autoWidth = !Box->Element || Box->Css().Width.IsPredefined;
    LayoutInLine(line, cb, ctx, line.CrossPosition, autoWidth ? kCbWidthImposed | kCbHeightImposed : kCbHeightImposed);
}

void TZendraFlexItemColumn::AlignToBaseline(const TZendraFlexLine &line) {
    // No baselines across a vertical cross axis: the item goes to the cross start (end under
    // wrap-reverse).
    SetCrossPosition(line.WrapReverse ? line.CrossPosition + line.CrossSize - GetOuterCrossSize() : line.CrossPosition);
}

// Items with an auto width are left alone here. The others are laid out again at their present
// left edge, which keeps the cross position they already have.
void TZendraFlexItemColumn::RelayoutAtMainSize(const TZendraFlexLine &line, const TZendraContainingBlock &cb,
                                               TZendraFormattingContext *ctx) {
    if (!Box->Element || Box->Css().Width.IsPredefined)
        return;
    LayoutInLine(line, cb, ctx, MarginBoxLeft(), kCbHeightImposed);
}

} // namespace zendra
