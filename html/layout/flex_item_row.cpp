// A flex item on a horizontal main axis: its base sizes from width, min-width, max-width and
// flex-basis, its auto margins, and its placement and stretching on the vertical cross axis.
#include <algorithm>

#include "flex_item.h"
#include "flex_line.h"
#include "item_allowance.h"
#include "layout_limits.h"

namespace zendra {

// As in the column item, the shift is taken from the old margin and so has to precede SetMargin:
// going from a left margin of 5 to a share of 25 moves the box right by 20.
void TZendraFlexItemRow::ApplyMainAutoMargins() {
    if (MainStartMargin.Kind == 0) {
        Box->X += MainStartMargin.Value - Box->Margins().Left;
        Box->SetMargin(&TZendraMargins::Left, MainStartMargin.Value);
    }
    if (MainEndMargin.Kind == 0)
        Box->SetMargin(&TZendraMargins::Right, MainEndMargin.Value);
}

bool TZendraFlexItemRow::ApplyCrossAutoMargins(float lineCrossPos, float lineCrossSize) {
    const int autos = int(CrossStartAuto) + int(CrossEndAuto);
    if (autos == 0)
        return false;
    // The clamp keeps an item taller than its line at the cross start. In a line of 80, an item of
    // 50 with one auto margin gets 30 there; with two it gets 15 on each side.
    const float free = std::max(0.0f, (lineCrossSize - Box->OuterHeight()) / float(autos));
    if (CrossStartAuto)
        Box->SetMargin(&TZendraMargins::Top, free);
    if (CrossEndAuto)
        Box->SetMargin(&TZendraMargins::Bottom, free);
    // Y is set last, because TopEdges includes the top margin that may just have changed.
    Box->Y = lineCrossPos + Box->TopEdges();
    return true;
}

float TZendraFlexItemRow::SetMainPosition(float pos) {
    Box->X = pos + Box->LeftEdges();
    return Box->X;
}

void TZendraFlexItemRow::SetCrossPosition(float pos) {
    Box->Y = pos + Box->TopEdges();
}

// Percentages resolve against the container's inner width, without the column item's special
// treatment of an indefinite size.
void TZendraFlexItemRow::ComputeBaseSizes(const TZendraContainingBlock &cb, TZendraFormattingContext *ctx) {
    TZendraRenderBox &box = *Box;
    if (!box.Element)
        return;
    const TZendraCssProperties &css = box.Css();
    const float available = cb.InnerWidth.Value;
    if (css.Margin.Left.IsPredefined)
        MainStartMargin.Init(0, 0);
    if (css.Margin.Right.IsPredefined)
        MainEndMargin.Init(0, 0);
    CrossStartAuto = css.Margin.Top.IsPredefined;
    CrossEndAuto = css.Margin.Bottom.IsPredefined;
    // Passing exactly these edges to Measure as the available width leaves zero for the content,
    // which is how the minimum content width is obtained.
    const float edges = box.Margins().Width() + box.Paddings().Width() + box.Borders().Width();
    const float allowance = HorizontalAllowance(box);
    // The width the box takes when no room is left for its content.
    auto minContent = [&] { return Measure(cb, ctx, edges); };
    float minContentWidth = 0;
    bool haveMinContent = false;
    if (css.MinWidth.IsPredefined) {
        // The measurement has to run before GetEffectiveWidth, which reads the box as that layout
        // left it. Its result is kept so that a min-content basis need not lay the box out again.
        minContentWidth = minContent();
        haveMinContent = true;
        MinMainSize = box.GetEffectiveWidth() + edges;
    } else {
        MinMainSize = css.MinWidth.CalcPercent(available) + allowance;
    }
    if (!css.MaxWidth.IsPredefined)
        MaxMainSize.Init(css.MaxWidth.CalcPercent(available) + allowance, 0);
    if (css.MinWidth.IsPredefined && css.MinWidth.KeywordIndex == kMinSizeAuto)
        MaxMainSize.LimitAuto(MinMainSize);

    const TZendraCssLength &basis = css.FlexBasis;
    int32_t keyword = basis.IsPredefined ? basis.KeywordIndex : -1;
    // A negative basis counts as auto, and auto without a set width then becomes max-content, so
    // these two tests cannot trade places.
    if (!basis.IsPredefined && basis.Value < 0)
        keyword = fbAuto;
    if (keyword == fbAuto && css.Width.IsPredefined)
        keyword = fbMaxContent;
    // A measured width is the box's outer width already: the allowance is not added to it.
    switch (keyword) {
    case -1:
        FlexBaseSize = basis.CalcPercent(available) + allowance;
        break;
    case fbAuto:
        FlexBaseSize = css.Width.CalcPercent(available) + allowance;
        break;
    case fbContent:
    case fbFitContent:
        FlexBaseSize = minContent();
        break;
    case fbMinContent:
        FlexBaseSize = haveMinContent ? minContentWidth : minContent();
        break;
    case fbMaxContent:
        // The result is read from the box after it has been laid out in the full available width.
        Measure(cb, ctx, available);
        FlexBaseSize = box.OuterWidth();
        break;
    default:
        FlexBaseSize = 0;
        break;
    }
    // The allowance comes off so that items shrink in proportion to their inner size: bases of 120
    // and 70 with allowances of 20 and equal factors shrink in the ratio 100 to 50.
    ScaledShrinkFactor = float(ShrinkFactor) * (FlexBaseSize - allowance);
}

void TZendraFlexItemRow::Stretch(const TZendraFlexLine &line, const TZendraContainingBlock &cb,
                                 TZendraFormattingContext *ctx) {
    // Set before the early return, so an item that is not stretched still lands at the line's
    // start, and before MarginBoxTop is read for the new layout.
    SetCrossPosition(line.CrossPosition);
    if (!Box->Element || !Box->Css().Height.IsPredefined || LayoutBudgetExhausted())
        return;
    TZendraRenderBox &box = *Box;
    const bool borderBox = IsBorderBox(box);
    // The width stays as it is. Width holds the content only, so a border-box item of 100 with
    // paddings of 20 and borders of 2 has to be given 122.
    const float w = box.Width + (borderBox ? box.Paddings().Width() + box.Borders().Width() : 0);
    // In a line of 100 with vertical margins of 10, paddings of 20 and borders of 2, the imposed
    // height is 68 for a content box and 90 for a border box.
    const float h = line.CrossSize - (box.Margins().Height() + box.Paddings().Height() + box.Borders().Height()) +
                    (borderBox ? box.Paddings().Height() + box.Borders().Height() : 0);
    TZendraContainingBlock imposed;
    cb.WithSize(imposed, w, h, kCbWidthImposed | kCbHeightImposed);
    box.LayoutAt(MarginBoxLeft(), MarginBoxTop(), imposed, ctx, false);
    ApplyMainAutoMargins();
}

void TZendraFlexItemRow::AlignToBaseline(const TZendraFlexLine &line) {
    // The first baseline is measured from the top of the margin box. With the shared baseline 30
    // into the line and the item's own at 12, the margin box starts 18 below the line's start.
    SetCrossPosition(line.CrossPosition + line.Baseline.GetOffset(line.CrossSize) - Box->GetFirstBaseline());
}

} // namespace zendra
