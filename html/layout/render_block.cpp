/*
 * Turns generic blocks into ones with a definite kind of content, then sizes and places them.
 * Normalize runs first: it numbers list items, splits inline boxes around blocks inside them and
 * moves the children into a new box from one of the factories. Layout then wraps LayoutContent,
 * settling width, limits, a possible second content pass and height around it. Floats go through
 * PlaceFloat, which shares a formatting context with that content pass, so floats recorded by a
 * discarded pass must be removed before the next.
 */
#include "render_block.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "formatting_context.h"
#include "layout_limits.h"
#include "zendra_container.h"
#include "zendra_document.h"
#include "zendra_html_tag.h"

namespace zendra {

// A factory left null makes MakeBlockOf fall back to a plain TZendraRenderBlock.
TBlockFactory BlockContextClass = nullptr;
TBlockFactory InlineContextClass = nullptr;
TBlockFactory GridBoxClass = nullptr;

namespace {

constexpr int32_t kWidthFitContent = 1; // of "auto;fit-content;min-content;max-content"
constexpr int32_t kFirstNumberedStyle = 4;

std::unique_ptr<TZendraRenderBlock> MakeBlockOf(TBlockFactory factory, TZendraElement *element) {
    return factory ? factory(element) : std::make_unique<TZendraRenderBlock>(element, bkBlock);
}

float ClampRatio(float value) {
    // NaN is caught first because clamp would let it through.
    return std::isnan(value) ? 0 : std::clamp(value, -kCssLengthLimit, kCssLengthLimit);
}

// The start attribute as a number; 1 when it is none. Numbers count in 64 bits from there.
int64_t ListStart(const TZendraElement &list) {
    const std::string text = list.GetAttribute("start", "1");
    int64_t value = 1;
    const char *first = text.data(), *last = text.data() + text.size();
    auto [end, error] = std::from_chars(first, last, value);
    // The whole text has to be a number that fits: "5" gives 5, while "5a", "+5", an empty text or
    // an overflowing number gives 1.
    return error == std::errc() && end == last ? value : 1;
}

} // namespace

std::unique_ptr<TZendraRenderBox> TZendraRenderBlock::CreateSame() {
    return std::make_unique<TZendraRenderBlock>(Element, Kind);
}

// A plain block places no children and reports a content width of 0.
float TZendraRenderBlock::LayoutContent(float, float, bool, const TZendraContainingBlock &,
                                        TZendraFormattingContext *) {
    return 0;
}

// Takes the margin-box corner and sets X, Y, Width and Height of the content box. The return value
// is the width the content asks for plus the edges, which can be less than the box's outer width;
// PlaceFloat uses that difference to shrink floats.
float TZendraRenderBlock::Layout(float x, float y, const TZendraContainingBlock &parentConstraints,
                                 TZendraFormattingContext *context, bool secondPass) {
    TZendraContainingBlock own;
    ComputeContainingBlock(own, parentConstraints);
    float result = LayoutContent(x, y, secondPass, own, context);
    const TZendraCssProperties *css = Element ? &Element->Css() : nullptr;
    const int32_t display = Display();
    // An empty list item still gets one line of height, which leaves room for its marker.
    if (display == cdListItem && Height == 0 && css)
        Height = css->LineHeight();
    const bool measuring = parentConstraints.Flags & kCbMeasuring;
    float width;
    // An auto width fills the space while result keeps the content's width: with 600 available and
    // content of 250, Width is 600 and result 250. A definite width sets both, and when measuring
    // without one the content's width serves for both.
    if (!measuring) {
        if (own.Width.Kind == kTypedDefinite)
            result = width = own.InnerWidth.Value;
        else
            width = own.InnerWidth.Value;
    } else if (own.Width.Kind == kTypedDefinite) {
        width = result = own.Width.Value;
    } else {
        width = result;
    }
    bool changed = false;
    if (!measuring && css && css->Width.IsPredefined && css->Width.KeywordIndex == kWidthFitContent && result < width) {
        width = result;
        changed = true;
    }
    // The maximum comes before the minimum, so the minimum wins a conflict. A percentage limit
    // acts on width but not on result, which keeps the width reported to the parent free of it.
    if (own.MaxWidth.Kind != kTypedNoLimit) {
        if (own.MaxWidth.Value < width) {
            width = own.MaxWidth.Value;
            changed = true;
        }
        if (!css || css->MaxWidth.Units != cssUnitsPercentage)
            result = std::min(result, own.MaxWidth.Value);
    }
    if (own.MinWidth.Kind != kTypedNoLimit) {
        if (own.MinWidth.Value > width) {
            width = own.MinWidth.Value;
            changed = true;
        }
        if (!css || css->MinWidth.Units != cssUnitsPercentage)
            result = std::max(result, own.MinWidth.Value);
    } else if (width < 0) {
        width = 0;
    }
    Width = width;
    // A second content pass at the limited width, unless the layout budget is spent.
    if (changed && !secondPass && Parent && context && !LayoutBudgetExhausted()) {
        // The first pass has already recorded its floats; without this they would count twice in
        // the second. A formatting context root drops all of them, another block just its own.
        if (Element && Element->IsFormattingContextRoot())
            context->ClearFloats(-1);
        else
            context->RemoveFloatsOf(this);
        TZendraContainingBlock narrowed;
        own.WithWidth(narrowed, width, 0);
        LayoutContent(x, y, true, narrowed, context);
        // Set again because the content pass may have written its own Width.
        Width = width;
    }
    // Read after the second pass, since narrower content is often taller.
    float height = Height;
    const bool fcRoot = Element && Element->IsFormattingContextRoot();
    if (own.Height.Kind != kTypedIndefinite && !measuring && css) {
        const float bbV =
            css->BoxSizing == 1 ? Paddings().Top + Borders().Top + Paddings().Bottom + Borders().Bottom : 0;
        if (display == cdTableCell) {
            // For a table cell the given height is a minimum: taller content still stretches it.
            height = std::max(height, own.Height.Value - bbV);
        } else {
            if (!(own.Height.Kind == 1 && own.Height.Value <= 0))
                height = own.Height.Value;
            height -= bbV;
        }
    } else if (fcRoot && context) {
        // With no height given, a formatting context root reaches down to the bottom of its
        // floats; other blocks let them stick out.
        height = std::max(height, context->GetFloatsBottom(efNone));
    }
    if (measuring && own.Height.Kind == kTypedDefinite)
        height = own.Height.Value;
    if (height < 0)
        height = 0;
    // The ratio sets the height when the style gives none: a width of 320 with a ratio of 1.6
    // gives 200. It comes before the limits, so they still bound it.
    if (css && css->AspectRatio > 0 && css->Height.IsPredefined && Width > 0)
        height = ClampRatio(Width / css->AspectRatio);
    if (own.MaxHeight.Kind != kTypedNoLimit && own.MaxHeight.Value < height)
        height = own.MaxHeight.Value;
    if (own.MinHeight.Kind != kTypedNoLimit && own.MinHeight.Value > height)
        height = own.MinHeight.Value;
    Height = height;
    X = x + LeftEdges();
    Y = y + TopEdges();
    if (display == cdListItem && css && !css->ListStyleImage.empty())
        if (TZendraContainer *container = GetContainer()) {
            float width = 0, height = 0;
            container->GetImageSize(css->ListStyleImage, css->ListStyleImageBaseUrl, width, height);
            // Done after the limits, so a tall marker image can take the item beyond its maximum
            // height.
            Height = std::max(Height, height);
        }
    return result + LeftEdges() + RightEdges();
}

// Needs Element and its parent to be set, which Normalize checks. Each item calls it, but just the
// first list item among the siblings does the work, for all of them at once.
void TZendraRenderBlock::NumberListItems() {
    TZendraElement *parent = Element->Parent;
    const auto &siblings = parent->Children;
    auto first = std::find_if(siblings.begin(), siblings.end(),
                              [](const TZendraElement *e) { return e->Css().Display == cdListItem; });
    if (first == siblings.end() || *first != Element)
        return;
    int64_t n = ListStart(*parent);
    for (auto it = first; it != siblings.end(); ++it) {
        if ((*it)->Css().Display != cdListItem)
            continue;
        // Items with an unnumbered style get no index but still advance the count: with start 3
        // and a bullet second, the third item gets 5.
        if ((*it)->Css().ListStyleType >= kFirstNumberedStyle)
            (*it)->SetAttribute("list_index", std::to_string(n));
        // Stops at the largest value, as going past it would be signed overflow.
        if (n < std::numeric_limits<int64_t>::max())
            ++n;
    }
}

// Replaces an inline child that has a block inside with three siblings: the part before, the block
// and the part after. The index stays put after a split, so the new parts are visited too and a
// further block in the last one is split out in its turn.
void TZendraRenderBlock::SplitInlineChildren() {
    for (size_t i = 0; i < Children.size();) {
        TZendraRenderBox &c = Child(i);
        if (c.Display() != cdInline || c.Children.empty()) {
            ++i;
            continue;
        }
        std::unique_ptr<TZendraRenderBox> before, after;
        TZendraRenderBox *block = nullptr;
        c.SplitAroundBlock(before, block, after);
        if (!before) {
            ++i;
            continue;
        }
        // c handed every child to the three parts; it is freed here with its list empty.
        before->Parent = block->Parent = after->Parent = this;
        Children[i] = std::move(before);
        // SplitAroundBlock hands the block over as a plain pointer; ownership is taken here.
        Children.insert(Children.begin() + ptrdiff_t(i) + 1, std::unique_ptr<TZendraRenderItem>(block));
        Children.insert(Children.begin() + ptrdiff_t(i) + 2, std::move(after));
    }
}

// Answers the box that must take this one's place; the children have moved there and this one is
// left empty. Splitting comes first because it can bring up blocks that decide which kind of box
// is made.
std::unique_ptr<TZendraRenderBox> TZendraRenderBlock::Normalize() {
    if (Element && Element->Css().Display == cdListItem && Element->Parent)
        NumberListItems();
    SplitInlineChildren();
    bool hasBlock = false;
    // Floats don't count as blocks here, so text with just floats beside it keeps an inline
    // context.
    for (size_t i = 0; i < Children.size() && !hasBlock; ++i)
        hasBlock = !Child(i).IsFloated() && Child(i).Element && Child(i).Element->IsBlockLevel();
    std::unique_ptr<TZendraRenderBlock> made = MakeBlockOf(hasBlock ? BlockContextClass : InlineContextClass, Element);
    made->Parent = Parent;
    if (hasBlock) {
        std::vector<std::unique_ptr<TZendraRenderItem>> run;
        bool runHasContent = false;
        // Wraps the inline boxes gathered so far in an anonymous block, so that inline content and
        // blocks don't end up as direct siblings.
        auto closeRun = [&]() {
            if (runHasContent && Element && Element->GetDocument()) {
                TZendraDocument &document = *Element->GetDocument();
                TZendraElement *anonymous =
                    document.AddElement(TZendraHtmlTag::CreateAnonymous(*Element, "display: block"));
                auto wrapper = std::make_unique<TZendraRenderBlock>(anonymous, bkBlock);
                for (auto &box : run)
                    wrapper->AddChild(std::move(box));
                made->AddChild(std::move(wrapper));
            }
            run.clear(); // a run of white space alone is freed
            runHasContent = false;
        };
        for (auto &slot : Children) {
            TZendraRenderBox &c = static_cast<TZendraRenderBox &>(*slot);
            // A box without an element counts as a block here and ends the run.
            if (c.Element && c.Element->IsInlineLevel()) {
                runHasContent = runHasContent || !c.Element->IsWhiteSpace();
                run.push_back(std::move(slot));
            } else {
                closeRun();
                made->AddChild(std::move(slot));
            }
        }
        // Closes a run that reaches the end of the children with no block after it.
        closeRun();
    } else {
        for (auto &slot : Children)
            made->AddChild(std::move(slot));
    }
    Children.clear();
    if (Element)
        Element->AddRenderItem(made.get());
    made->NormalizeChildren();
    return made;
}

// Lays out a float, moves it to its side and records it in context, which must not be null. For a
// left float the answer is the left edge that lines at its top now start from; for a right one it
// is the width taken up on the right.
float TZendraRenderBlock::PlaceFloat(TZendraRenderBox &child, float top, const TZendraContainingBlock &constraints,
                                     TZendraFormattingContext *context) {
    const TZendraCssProperties &css = child.Css();
    const auto side = static_cast<TZendraElementFloat>(css.Float);
    const auto clear = static_cast<TZendraElementClear>(css.Clear);
    const float contentWidth = constraints.InnerWidth.Value;
    const float lineTop = context->GetClearance(clear, side, top);
    float lineLeft = 0, lineRight = contentWidth;
    context->GetLineEdges(lineTop, contentWidth, lineLeft, lineRight);
    TZendraContainingBlock band;
    constraints.WithWidth(band, lineRight, 0);
    const float w = child.LayoutAt(lineLeft, lineTop, band, context, false);
    // The float filled the space though its content needs less, so it is laid out again at the
    // content's width. That is skipped when the style gives a width or the layout budget is spent.
    if (child.OuterWidth() > w && css.Width.IsPredefined && !LayoutBudgetExhausted()) {
        const float b = css.BoxSizing == 1 ? child.Paddings().Width() + child.Borders().Width() : 0;
        // w is an outer width and is brought down to the content: 260 with edges of 10 on both
        // sides gives 240. The limits act on that, and b is added back because the imposed width
        // counts as a border-box one where the style asks for it.
        float cw = w - child.LeftEdges() - child.RightEdges();
        if (!css.MaxWidth.IsPredefined)
            cw = std::min(cw, css.MaxWidth.CalcPercent(contentWidth) - b);
        if (!css.MinWidth.IsPredefined)
            cw = std::max(cw, css.MinWidth.CalcPercent(contentWidth) - b);
        if (cw < 0)
            cw = 0;
        TZendraContainingBlock fitted;
        constraints.WithWidth(fitted, cw + b, kCbWidthImposed);
        child.LayoutAt(lineLeft, lineTop, fitted, context, false);
    }
    // Called after the float has its final place, because the rectangle is copied from the child
    // at that moment.
    auto record = [&]() {
        TZendraFloatedBox f;
        f.Rect.Init(child.X - child.LeftEdges(), child.Y - child.TopEdges(), child.OuterWidth(), child.OuterHeight());
        f.Float = side;
        f.Clear = clear;
        f.Box = &child;
        f.Sequence = constraints.Depth;
        f.Extra = w;
        return f;
    };
    float result = 0;
    if (side == efLeft) {
        if (child.X - child.LeftEdges() + child.OuterWidth() > lineRight) {
            // Too wide for the room beside earlier floats, so it drops to the first height where
            // it fits, and its edge is read again there.
            const float newTop = context->FindFitY(child.Y - child.TopEdges(), child.OuterWidth(), contentWidth);
            child.X = context->GetLeftEdge(newTop) + child.LeftEdges();
            child.Y = newTop + child.TopEdges();
        }
        context->AddFloat(record());
        FloatPlaced(efLeft, constraints, context);
        result = context->GetMinLeft(lineTop, constraints.Depth);
    } else if (side == efRight) {
        const float outer = child.OuterWidth();
        if (lineLeft + outer > lineRight) {
            const float newTop = context->FindFitY(child.Y - child.TopEdges(), outer, contentWidth);
            child.X = context->GetRightEdge(newTop, contentWidth) - outer + child.LeftEdges();
            child.Y = newTop + child.TopEdges();
        } else {
            // With lineRight 500 and an outer width of 120, the margin box starts at 380.
            child.X = lineRight - outer + child.LeftEdges();
        }
        context->AddFloat(record());
        FloatPlaced(efRight, constraints, context);
        result = contentWidth - context->GetMinRight(lineTop, contentWidth, constraints.Depth);
    }
    // Shifted after recording, so lines and later floats still keep clear of the place it had
    // before the offset.
    if (child.PositionKind() == cpRelative)
        child.ApplyRelativeOffset(constraints);
    return result;
}

} // namespace zendra
