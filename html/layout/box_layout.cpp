// The one entry through which every box is laid out, and the constraints a box derives from its
// parent's: widths, heights, their limits, box-sizing, aspect-ratio, flex bases and the quirks
// rule for table-cell heights; plus the small helpers block and line layout call on a child.
#include <algorithm>
#include <cmath>

#include "formatting_context.h"
#include "layout_limits.h"
#include "render_box.h"
#include "zendra_document.h"

namespace zendra {

namespace {

// std::clamp lets NaN through, so it is caught first; an infinite quotient ends up at the limit.
float ClampRatioHeight(float value) {
    if (std::isnan(value))
        return 0;
    return std::clamp(value, -kCssLengthLimit, kCssLengthLimit);
}

bool IsFlexDisplay(int32_t d) {
    return d == cdFlex || d == cdInlineFlex;
}

} // namespace

// Takes x and y as the corner of the box's outer edge and leaves X and Y at the corner of its
// content, both in the parent's coordinates. The return value is whatever Layout reports.
float TZendraRenderBox::LayoutAt(float x, float y, const TZendraContainingBlock &constraints,
                                 TZendraFormattingContext *context, bool secondPass) {
    SetPosition(x, y);
    if (NotRendered || constraints.Depth > kMaxLayoutDepth) {
        // Beyond the nesting bound: no size, and no pass visits it.
        NotRendered = true;
        Width = Height = 0;
        return 0;
    }
    SpendLayout();
    // While measuring, the edges resolve against 0. An imposed size is the box's own and not its
    // container's, so it cannot serve as the basis and the edges resolved earlier are kept.
    if (constraints.Flags & kCbMeasuring)
        ResolveBoxMetrics(0);
    else if (!(constraints.Flags & (kCbWidthImposed | kCbHeightImposed)))
        ResolveBoxMetrics(constraints.Width.Value);
    RelativeApplied = false;
    // Kept in locals because Layout can raise the top margin, and LeaveBox has to get the same
    // numbers as EnterBox.
    const float dx = LeftEdges(), dy = TopEdges();
    X += dx;
    Y += dy;
    float result;
    if (!context || (Element && Element->IsFormattingContextRoot())) {
        TZendraFormattingContext own;
        result = Layout(x, y, constraints, &own, secondPass);
        own.EndLayout();
    } else {
        context->EnterBox(x + dx, y + dy);
        result = Layout(x, y, constraints, context, secondPass);
        context->LeaveBox(x + dx, y + dy);
    }
    return result;
}

void TZendraRenderBox::SetPosition(float x, float y) {
    X = x;
    Y = y;
    Width = Height = 0;
}

// An automatic length leaves the target untouched, so callers put the fallback there first. A calc
// with a percentage gets the same kind as a plain percentage.
void TZendraRenderBox::ResolveLengthInto(const TZendraCssLength &length, float basis, TZendraTypedValue &target) const {
    if (length.IsPredefined)
        return;
    if (length.Units == cssUnitsCalc)
        target.Init(length.CalcPercent(basis), length.HasPercent() ? 1 : 0);
    else if (length.Units != cssUnitsPercentage)
        target.Init(LengthToPixels(length, 0), kTypedDefinite);
    else
        target.Init(length.CalcPercent(basis), 1);
}

// Fills own in layers: first the space the parent leaves after this box's edges, then the box's
// own lengths over it, then the box-sizing correction. The edges must be resolved beforehand,
// since they are subtracted throughout.
void TZendraRenderBox::ComputeContainingBlock(TZendraContainingBlock &own, const TZendraContainingBlock &parent) const {
    own.Init();
    own.Depth = parent.Depth + 1;
    own.Flags = parent.Flags & kCbMeasuring;
    const float hExtras = Margins().Width() + Paddings().Width() + Borders().Width();
    const float vExtras = Margins().Height() + Paddings().Height() + Borders().Height();
    // In a parent 500 wide, margins of 20, paddings of 10 and borders of 2 in total leave 468.
    // This stands unless a width is imposed or set below.
    own.Width.Value = parent.Width.Value - hExtras;
    own.MaxWidth.Value = own.Width.Value;
    if (!IsAbsoluteOrFixed())
        own.Height.Value = parent.Height.Value - vExtras;
    if (!Element) {
        own.InnerWidth = own.Width;
        return;
    }
    const TZendraCssProperties &css = Element->Css();
    const bool borderBox = css.BoxSizing == 1;
    const float bbH = borderBox ? Paddings().Width() + Borders().Width() : 0;
    const float bbV = borderBox ? Paddings().Height() + Borders().Height() : 0;
    const TZendraRenderBox *parentBox = GetParentBox();
    const bool flexParent = parentBox && IsFlexDisplay(parentBox->Display());
    // A definite flex basis takes the place of the length along the main axis, which is then left
    // indefinite below: the width for directions 0 and 1, the height from 2 up.
    const bool definiteBasis = flexParent && !css.FlexBasis.IsPredefined && css.FlexBasis.Value >= 0;
    const int32_t direction = flexParent ? parentBox->Css().FlexDirection : 0;
    if (css.Display == cdTableCell) {
        if (!css.Height.IsPredefined && css.Height.Units != cssUnitsPercentage)
            ResolveLengthInto(css.Height, parent.Height.Value, own.Height);
        TZendraDocument *document = GetDocument();
        // In quirks mode the cell's height covers its edges: 100 with 12 of vertical edges leaves
        // 88.
        if (own.Height.Kind != kTypedIndefinite && !borderBox && document && document->QuirksMode == 1)
            own.Height.Value -= vExtras;
    } else {
        if (parent.Flags & kCbWidthImposed)
            own.Width.Init(parent.Width.Value, kTypedDefinite);
        else if (definiteBasis && direction <= 1)
            own.Width.Init(0, kTypedIndefinite);
        else
            ResolveLengthInto(css.Width, parent.Width.Value, own.Width);
        // An imposed height comes before everything else. A percentage of an indefinite height
        // cannot be resolved, so in that case the fallback from above remains.
        if (parent.Flags & kCbHeightImposed)
            own.Height.Init(parent.Height.Value, kTypedDefinite);
        else if (definiteBasis && direction >= 2)
            own.Height.Init(0, kTypedIndefinite);
        else if (!(css.Height.HasPercent() && parent.Height.Kind == kTypedIndefinite))
            ResolveLengthInto(css.Height, parent.Height.Value, own.Height);
        // A width of 300 with a ratio of 1.5 gives a height of 200. This has to follow both
        // lengths, as it applies only where the height is still indefinite.
        if (css.AspectRatio > 0 && own.Height.Kind == kTypedIndefinite && own.Width.Kind != kTypedIndefinite &&
            own.Width.Value > 0)
            own.Height.Init(ClampRatioHeight(own.Width.Value / css.AspectRatio), kTypedDefinite);
        // A table's width and height are those of its border box; the root's cover its margins too.
        const bool table = css.Display == cdTable, root = Element->IsRoot();
        if (own.Width.Kind != kTypedIndefinite && (table || root))
            own.Width.Value -= root ? hExtras : Paddings().Width() + Borders().Width();
        if (own.Height.Kind != kTypedIndefinite && (table || root))
            own.Height.Value -= root ? vExtras : Paddings().Height() + Borders().Height();
    }
    own.InnerWidth = own.Width;
    // An imposed width is already decided, so the box's own limits are not resolved against it;
    // the height below follows the same rule.
    if (!(parent.Flags & kCbWidthImposed)) {
        ResolveLengthInto(css.MinWidth, parent.Width.Value, own.MinWidth);
        ResolveLengthInto(css.MaxWidth, parent.Width.Value, own.MaxWidth);
    }
    if (!(parent.Flags & kCbHeightImposed)) {
        const bool indefinite = parent.Height.Kind == kTypedIndefinite;
        if (!(css.MinHeight.HasPercent() && indefinite))
            ResolveLengthInto(css.MinHeight, parent.Height.Value, own.MinHeight);
        if (!(css.MaxHeight.HasPercent() && indefinite))
            ResolveLengthInto(css.MaxHeight, parent.Height.Value, own.MaxHeight);
    }
    // With border-box, a width of 200 with 24 of padding and borders gives an inner width of 176.
    // The limits below lose the same amount, so they too describe the content.
    if (own.Width.Kind != kTypedIndefinite)
        own.InnerWidth.Value = own.Width.Value - bbH;
    for (TZendraTypedValue *limit : {&own.MinWidth, &own.MaxWidth})
        if (limit->Kind != kTypedNoLimit)
            limit->Value -= bbH;
    for (TZendraTypedValue *limit : {&own.MinHeight, &own.MaxHeight})
        if (limit->Kind != kTypedNoLimit)
            limit->Value -= bbV;
}

// Left wins over right and top over bottom when both are set. The far sides count backwards: a
// right inset of 10 gives a dx of -10.
void TZendraRenderBox::GetRelativeOffset(const TZendraContainingBlock &constraints, float &dx, float &dy) const {
    dx = dy = 0;
    if (PositionKind() != cpRelative)
        return;
    const TZendraCssInsets &inset = Css().Inset;
    if (!inset.Left.IsPredefined)
        dx = inset.Left.CalcPercent(constraints.Width.Value);
    else if (!inset.Right.IsPredefined)
        dx = -inset.Right.CalcPercent(constraints.Width.Value);
    if (!inset.Top.IsPredefined)
        dy = inset.Top.CalcPercent(constraints.Height.Value);
    else if (!inset.Bottom.IsPredefined)
        dy = -inset.Bottom.CalcPercent(constraints.Height.Value);
}

// The flag makes a repeated call do nothing; LayoutAt clears it when it gives the box a new
// position.
void TZendraRenderBox::ApplyRelativeOffset(const TZendraContainingBlock &constraints) {
    if (RelativeApplied || PositionKind() != cpRelative)
        return;
    float dx, dy;
    GetRelativeOffset(constraints, dx, dy);
    X += dx;
    Y += dy;
    RelativeApplied = true;
}

// Must follow layout, because it shares out what the laid-out width leaves free. Returns the
// distance the caller adds to X, which is 0 when the left margin was not set here.
float TZendraRenderBox::ResolveAutoMargins(float available) {
    switch (Display()) {
    case cdBlock:
    case cdTable:
    case cdFlex:
    case cdInlineFlex:
    case cdGrid:
    case cdInlineGrid:
    case cdFlowRoot:
        break;
    default:
        return 0;
    }
    if (!Element || PositionKind() == cpAbsolute || IsFloated())
        return 0;
    enum { taWebkitCenter = 4, taWebkitLeft = 5, taWebkitRight = 6 };
    const int32_t align = Element->Parent ? Element->Parent->Css().TextAlign : 0;
    const float w = Width + Borders().Width() + Paddings().Width();
    const bool leftAuto = Css().Margin.Left.IsPredefined, rightAuto = Css().Margin.Right.IsPredefined;
    // The parent's special alignments set both margins even if neither is automatic.
    if ((leftAuto && rightAuto) || align == taWebkitCenter || align == taWebkitLeft || align == taWebkitRight) {
        if (align == taWebkitLeft || align == taWebkitRight) {
            const float free = std::max(0.0f, available - w);
            SetMargin(&TZendraMargins::Left, align == taWebkitRight ? free : 0);
            SetMargin(&TZendraMargins::Right, align == taWebkitRight ? 0 : free);
        } else if (available >= w) {
            // With 500 available and w at 300, each side gets 100.
            SetMargin(&TZendraMargins::Left, (available - w) * 0.5f);
            SetMargin(&TZendraMargins::Right, available - w - Margins().Left);
        } else {
            SetMargin(&TZendraMargins::Left, 0);
            SetMargin(&TZendraMargins::Right, 0);
        }
        return Margins().Left;
    }
    // With 500 available, a right margin of 50 and w at 300, the left margin becomes 150; a box
    // that is too wide gets 0 and not a negative margin.
    if (leftAuto) {
        SetMargin(&TZendraMargins::Left, std::max(0.0f, available - (Margins().Right + w)));
        return Margins().Left;
    }
    // The free space goes to the right of the box, so its position does not change and 0 is
    // returned.
    if (rightAuto)
        SetMargin(&TZendraMargins::Right, std::max(0.0f, available - (Margins().Left + w)));
    return 0;
}

// A top border or padding would separate the first child's margin from this box's, so either one
// stops the collapse. LayoutContent then only raises the margin, which keeps it from turning
// negative between children.
bool TZendraRenderBox::CollapsesTopMargin() const {
    return Element && Borders().Top == 0 && Paddings().Top == 0 && Element->IsInNormalFlow() && !IsFloated() &&
           Margins().Top >= 0 && !ParentIsFlex() && !ParentIsGrid() && Parent && !ClipsVertically();
}

// LayoutContent asks this only where the height follows the content; with a height taken from the
// constraints, the last child's margin stays inside.
bool TZendraRenderBox::CollapsesBottomMargin() const {
    return Element && Borders().Bottom == 0 && Paddings().Bottom == 0 && Element->IsInNormalFlow() && !IsFloated() &&
           Margins().Bottom >= 0 && Parent && !ClipsVertically();
}

// A clipping box keeps its children's margins inside, so both collapse tests depend on this. A box
// without an element counts as not clipping.
bool TZendraRenderBox::ClipsVertically() const {
    const int32_t overflow = Element ? Element->Css().Overflow : 0;
    return overflow >= 1 && overflow <= 3; // hidden, scroll or auto
}

} // namespace zendra
