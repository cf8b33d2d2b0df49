// The block formatting context: children stacked from the top, floats beside the current line,
// absolutely positioned children at the current height, clearance, margins collapsing between
// siblings and through the parent's edges, formatting-context roots, replaced elements and tables
// moved beside or below floats, and auto margins.
#include <algorithm>

#include "formatting_context.h"
#include "layout_limits.h"
#include "render_block.h"

namespace zendra {

namespace {

// Boxes that keep out of the floats' way rather than flowing under them.
bool AvoidsFloats(const TZendraRenderBox &c) {
    return c.Element && (c.Element->IsReplaced() || c.Element->IsFormattingContextRoot() || c.Display() == cdTable);
}

bool IsEmptyBox(const TZendraRenderBox &c) {
    return c.Height == 0 && c.Paddings().Height() == 0 && c.Borders().Height() == 0;
}

} // namespace

std::unique_ptr<TZendraRenderBox> TZendraRenderBlockContext::CreateSame() {
    return std::make_unique<TZendraRenderBlockContext>(Element, Kind);
}

// Stacks the children by moving childTop, the y of the next child's outer edge, and returns the
// greatest width reported by a float or in-flow child. The height and collapsed margins are
// written into this box instead, where a block parent running the same method picks them up.
float TZendraRenderBlockContext::LayoutContent(float, float, bool secondPass, const TZendraContainingBlock &constraints,
                                               TZendraFormattingContext *context) {
    float result = 0, childTop = 0, lastMargin = 0;
    TZendraRenderBox *lastMarginBox = nullptr;
    bool isFirst = true;
    const float contentWidth = constraints.InnerWidth.Value;
    for (size_t i = 0; i < Children.size(); ++i) {
        TZendraRenderBox &child = Child(i);
        if (child.NotRendered)
            continue;
        if (secondPass && child.IsAbsoluteOrFixed())
            continue;
        if (child.IsFloated()) {
            result = std::max(result, PlaceFloat(child, childTop, constraints, context));
            continue;
        }
        if (child.Display() == cdNone)
            continue;
        if (child.IsAbsoluteOrFixed()) {
            const float w = child.LayoutAt(0, childTop, constraints, context, false);
            // An automatic width is first tried with the full constraints; if the outer width then
            // exceeds the width reported, the box is laid out again at that width. childTop and
            // result stay unchanged.
            if (child.OuterWidth() > w && child.Css().Width.IsPredefined && !LayoutBudgetExhausted()) {
                TZendraContainingBlock narrowed;
                constraints.WithWidth(narrowed, w, 0);
                child.LayoutAt(0, childTop, narrowed, context, false);
            }
            continue;
        }
        const TZendraCssProperties &css = child.Css();
        childTop = context->GetClearance(static_cast<TZendraElementClear>(css.Clear),
                                         static_cast<TZendraElementFloat>(css.Float), childTop);
        float childX = 0, childWidth = contentWidth, lineRight = contentWidth;
        float newMarginTop = Margins().Top;
        // The margins are read below, before LayoutAt runs, so they have to be resolved here
        // first.
        child.ResolveBoxMetrics(constraints.Width.Value);
        const bool avoids = AvoidsFloats(child);
        if (avoids) {
            float lineLeft;
            context->GetLineEdges(childTop, childWidth, lineLeft, lineRight);
            // LayoutAt adds the left margin back, so taking it off lets the margin lie under the
            // float: with lineLeft 100 and a margin of 20, childX is 80 and the border starts at
            // 100.
            if (lineLeft != 0)
                childX = lineLeft - child.Margins().Left;
            if (lineRight != contentWidth)
                lineRight += child.Margins().Right;
            if (css.Width.IsPredefined)
                childWidth = lineRight - lineLeft;
        }
        const float savedTop = childTop;
        // Read before layout, because a grandchild's margin collapsing through the child can raise
        // it.
        const float originalTop = child.Margins().Top;
        const bool collapsesWithParent = isFirst && CollapsesTopMargin();
        // Only a positive margin above collapses with this one; a negative one stays applied.
        const float collapsible = std::max(lastMargin, 0.0f);
        if (collapsesWithParent) {
            if (originalTop > 0) {
                // The margin moves out to this box: with 20, childTop goes from 0 to -20, the
                // child's border stays at 0, and this box's margin becomes at least 20.
                childTop -= originalTop;
                newMarginTop = std::max(newMarginTop, originalTop);
            }
        } else if (originalTop > 0) {
            // childTop already includes the margin above. With 30 above and 20 here it goes back
            // 20, leaving a gap of 30; with 10 above and 20 here it goes back 10, leaving 20.
            childTop -= std::min(collapsible, originalTop);
        }
        TZendraContainingBlock childConstraints;
        constraints.WithWidth(childConstraints, childWidth, 0);
        float r = child.LayoutAt(childX, childTop, childConstraints, context, false);
        if (child.Display() == cdTable && r < childWidth && css.Width.IsPredefined && !LayoutBudgetExhausted()) {
            TZendraContainingBlock shrunk;
            constraints.WithWidth(shrunk, r, 0);
            r = child.LayoutAt(childX, childTop, shrunk, context, false);
        }
        const float grown = child.Margins().Top;
        if (grown > originalTop) {
            if (collapsesWithParent) {
                const float d = grown - originalTop;
                child.Y -= d;
                childTop -= d;
                newMarginTop = std::max(newMarginTop, grown);
            } else if (!isFirst) {
                const float before = originalTop > 0 ? std::min(collapsible, originalTop) : 0;
                // Only the overlap not yet taken counts. With 10 above, an original margin of 0
                // and a grown one of 30, d is 10 - 0 = 10, so the gap becomes 30 and not 40.
                const float d = std::min(collapsible, grown) - before;
                if (d > 0) {
                    child.Y -= d;
                    childTop -= d;
                }
            }
        }
        if (avoids && child.X - child.LeftEdges() + child.OuterWidth() > lineRight) {
            const float outer = child.OuterWidth();
            const float newTop = context->FindFitY(childTop, outer, outer);
            if (newTop != childTop) {
                childTop = newTop;
                float l2, r2;
                context->GetLineEdges(childTop, outer, l2, r2);
                child.X = l2 + child.LeftEdges();
                child.Y = childTop + child.TopEdges();
                childTop -= child.Margins().Top;
                // Once moved down, the child no longer touches this box's top edge, so its margin
                // is withdrawn; Margins().Top has not yet been rewritten for this child.
                if (collapsesWithParent)
                    newMarginTop = Margins().Top;
            }
        }
        if (const float shift = child.ResolveAutoMargins(childWidth); shift != 0)
            child.X += shift;
        result = std::max(result, r);
        SetMargin(&TZendraMargins::Top, newMarginTop);
        if (IsEmptyBox(child)) {
            // Its margins collapse through it: into this box's top margin while nothing came
            // before, otherwise into the margin above, of which only the part beyond what is
            // already applied is added.
            childTop = savedTop;
            // With 10 above and 25 here, childTop gains 15 and lastMargin becomes 25. isFirst is
            // left alone, so a child after leading empty boxes can still collapse with the parent.
            const float through = std::max(child.Margins().Top, child.Margins().Bottom);
            if (collapsesWithParent) {
                SetMargin(&TZendraMargins::Top, std::max(Margins().Top, through));
            } else if (through > collapsible) {
                childTop += through - collapsible;
                lastMargin = through;
            }
        } else {
            // The outer height includes the bottom margin, which is why later steps can take
            // lastMargin off childTop again.
            childTop += child.OuterHeight();
            lastMargin = child.Margins().Bottom;
            lastMarginBox = &child;
            isFirst = false;
        }
        // Applied last, so the following siblings are placed as if this box had not moved.
        if (child.PositionKind() == cpRelative)
            child.ApplyRelativeOffset(constraints);
    }
    if (constraints.Height.Kind != kTypedIndefinite && constraints.Height.Value > 0 && Display() != cdTableCell) {
        Height = constraints.Height.Value;
    } else {
        Height = childTop;
        // A last child 50 high with a bottom margin of 20 leaves childTop at 70: the height
        // becomes 50 and the 20 passes to this box's margin. Clearing it on the child keeps it
        // from counting twice.
        if (CollapsesBottomMargin()) {
            Height -= lastMargin;
            SetMargin(&TZendraMargins::Bottom, std::max(Margins().Bottom, lastMargin));
            if (lastMarginBox)
                lastMarginBox->SetMargin(&TZendraMargins::Bottom, 0);
        }
    }
    return result;
}

// Shifts the children as a group, so Height must be final. With a height of 100 and content
// reaching 40, middle shifts by 30 and bottom by 60; content that fills the box stays put.
void TZendraRenderBlockContext::ApplyVerticalAlign() {
    float used = 0;
    for (size_t i = 0; i < Children.size(); ++i)
        used = std::max(used, Child(i).Y - Child(i).TopEdges() + Child(i).OuterHeight());
    if (used >= Height || !Element)
        return;
    enum { vaMiddle = 5, vaBottom = 6 };
    const int32_t align = Element->Css().VerticalAlign;
    const float shift = align == vaMiddle ? (Height - used) * 0.5f : align == vaBottom ? Height - used : 0;
    if (shift != 0)
        for (size_t i = 0; i < Children.size(); ++i)
            Child(i).ShiftY(shift);
}

float TZendraRenderBlockContext::Baseline(bool first) {
    const size_t n = Children.size();
    for (size_t k = 0; k < n; ++k) {
        TZendraRenderBox &c = Child(first ? k : n - 1 - k);
        if (c.Display() == cdNone || c.IsAbsoluteOrFixed())
            continue;
        // Taking off the child's top edges and adding this box's own turns a position inside the
        // content into one counted from this box's outer top. The child is asked in turn, so the
        // search goes down the tree.
        return c.Y - c.TopEdges() + TopEdges() + (first ? c.GetFirstBaseline() : c.GetLastBaseline());
    }
    return OuterHeight() - Margins().Bottom;
}

float TZendraRenderBlockContext::GetFirstBaseline() {
    return Baseline(true);
}

float TZendraRenderBlockContext::GetLastBaseline() {
    return Baseline(false);
}

} // namespace zendra
