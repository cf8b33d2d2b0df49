// Building the lines of an inline formatting context: the walk over the inline content, the
// placing of each item (measuring it, fitting or breaking the open line, moving the line down
// beside floats), starting a line below clearance or where it fits, and finishing the last one.
#include "inline_context.h"

#include <algorithm>
#include <utility>

#include "formatting_context.h"
#include "inline_walk.h"
#include "layout_limits.h"
#include "zendra_document.h"

namespace zendra {

bool IsInlineBoxItem(const TZendraRenderBox &box) {
    return box.Element && box.Display() == cdInline && !box.IsFloated();
}

bool IsLeafItem(const TZendraRenderBox &box) {
    if (!box.Element)
        return false;
    switch (box.Display()) {
    case cdInlineBlock:
    case cdInlineTable:
    case cdInlineText:
    case cdInlineFlex:
    case cdInlineGrid:
        return true;
    default:
        return box.IsFloated();
    }
}

int32_t TreeDepth(const TZendraRenderItem &box) {
    int32_t depth = 0;
    for (const TZendraRenderItem *up = box.Parent; up; up = up->Parent)
        ++depth;
    return depth;
}

namespace {

bool IsQuirksDocument(const TZendraElement &element) {
    const TZendraDocument *document = element.GetDocument();
    return document && (document->QuirksMode == 1 || document->QuirksMode == 2);
}

} // namespace

std::unique_ptr<TZendraRenderBox> TZendraRenderInlineContext::CreateSame() {
    return std::make_unique<TZendraRenderInlineContext>(Element, Kind);
}

float TZendraRenderInlineContext::LayoutContent(float, float, bool, const TZendraContainingBlock &constraints,
                                                TZendraFormattingContext *context) {
    LinesLeft = {};
    if (!Element || !context)
        return 0;
    TLayoutState state;
    State = &state;
    const bool inCell =
        Element->Css().Display == cdTableCell || (Element->Parent && Element->Parent->Css().Display == cdTableCell);
    state.QuirksLineHeight = inCell && IsQuirksDocument(*Element);
    const uint8_t whiteSpace = Element->Css().WhiteSpace;
    state.CollapseWhiteSpace = whiteSpace == wsNormal || whiteSpace == wsNowrap || whiteSpace == wsPreLine;
    state.AfterSpace = state.CollapseWhiteSpace; // white space at the very start is dropped
    state.Constraints = constraints;
    state.Context = context;
    if (std::exchange(PlacedRuns, false))
        RejoinRuns(*this, kMaxLayoutDepth - TreeDepth(*this));
    // Boxes below the nesting bound were left as built and are not visited.
    WalkRenderTree(
        *this, true, IsInlineBoxItem, IsLeafItem,
        [this](TZendraRenderBox &box, uint8_t edge) { AddWalkedItem(box, edge); }, kMaxLayoutDepth - TreeDepth(*this));
    FinishLastLine(true);
    if (!state.Lines.empty()) {
        Height = state.Lines.back()->GetBottom(); // lines have no margins to collapse
        const TZendraLineBox &first = *state.Lines.front(), &last = *state.Lines.back();
        LinesLeft = {true, first.GetBottom() - first.GetDescent(), last.GetBottom() - last.GetDescent(),
                     last.GetBottom()};
    }
    State = nullptr;
    return state.WidestLine;
}

void TZendraRenderInlineContext::AddWalkedItem(TZendraRenderBox &box, uint8_t edge) {
    switch (edge) {
    case weLeaf: {
        if (box.Continuation)
            return;        // placed with the box its run began in
        box.TextStart = 0; // a run's box starts out holding all of it
        box.TextEnd = UINT32_MAX;
        auto item = std::make_unique<TZendraLineBoxItem>(box);
        const TZendraElement &element = *box.Element;
        if (State->CollapseWhiteSpace) {
            if (element.IsWhiteSpace()) {
                if (State->AfterSpace) {
                    box.NotRendered = true;
                    return;
                }
                State->AfterSpace = true;
            } else {
                State->AfterSpace = element.IsBreak() || item->TrailingBlankWidth() > 0;
            }
        }
        PlaceItem(std::move(item), false);
        break;
    }
    case weEnter:
        // The box's place and its relative offset are settled again by this layout.
        box.ClearInlineBoxes();
        box.X = box.Y = 0;
        box.RelativeApplied = false;
        PlaceItem(std::make_unique<TZendraLbiStart>(box), false);
        break;
    default:
        PlaceItem(std::make_unique<TZendraLbiEnd>(box), false);
        break;
    }
}

void TZendraRenderInlineContext::SetCursor(TLineCursor &cursor, float y) const {
    cursor = {};
    cursor.Y = y;
    State->Context->GetLineEdges(y, State->Constraints.InnerWidth.Value, cursor.Left, cursor.Right);
}

float TZendraRenderInlineContext::LayoutAtomic(TZendraRenderBox &box, float x, float y, float width) {
    TZendraContainingBlock band;
    State->Constraints.WithWidth(band, width, 0);
    const float w = box.LayoutAt(x, y, band, State->Context, false);
    // An auto width shrinks to what the content needs.
    if (box.OuterWidth() > w && box.Css().Width.IsPredefined && !LayoutBudgetExhausted()) {
        TZendraContainingBlock fitted;
        State->Constraints.WithWidth(fitted, w, 0);
        box.LayoutAt(x, y, fitted, State->Context, false);
    }
    return w;
}

void TZendraRenderInlineContext::Measure(TZendraLineBoxItem &item, const TLineCursor &cursor) {
    if (item.IsEdge())
        return;
    TZendraRenderBox &box = item.GetRenderItem();
    TZendraElement &element = *box.Element;
    if (element.IsAtomicInline()) {
        item.SetMeasuredWidth(LayoutAtomic(box, cursor.Left, cursor.Y, cursor.Right)); // up to the band's right edge
    } else if (box.TextStart != 0 || box.TextEnd != UINT32_MAX) {
        item.SetMeasuredWidth(box.Width); // a part of a text run, measured when it was cut
    } else if (element.Css().Display == cdInlineText) {
        TZendraSizeF size;
        element.GetContentSize(size, cursor.Right);
        box.Width = size.Width;
        box.Height = size.Height;
        item.SetMeasuredWidth(size.Width);
    }
}

bool TZendraRenderInlineContext::NeedsNewLine(std::unique_ptr<TZendraLineBoxItem> &item, TZendraLineBox &line,
                                              const TLineCursor &cursor) {
    if (line.CanFit(*item, Element->Css().WhiteSpace))
        return false;
    TLineItems moved;
    if (!line.TryBreak(*item, moved))
        return true;
    if (!moved.empty()) {
        // The run that may not be separated from the item starts the next line, the item after it.
        bool first = true;
        for (auto &runItem : moved) {
            PlaceItem(std::move(runItem), first);
            first = false;
        }
        PlaceItem(std::move(item), false);
        return false;
    }
    // Nothing on the line can break: a measuring pass lets the item stand out beyond the edge;
    // otherwise the whole line moves down to where the floats leave it room, when there is such a
    // place.
    if (State->Constraints.Flags & kCbMeasuring)
        return false;
    const float contentWidth = State->Constraints.InnerWidth.Value;
    const float w = line.GetUsedWidth() + item->GetOuterWidth();
    if (w > contentWidth)
        return true;
    const float fit = State->Context->FindFitY(line.GetTop(), w, contentWidth);
    if (!(fit > line.GetTop()))
        return true;
    float left, right;
    State->Context->GetLineEdges(fit, contentWidth, left, right);
    line.MoveTo(fit, left + (line.GetLeft() - cursor.Left), right); // keeping its indentation
    return false;
}

void TZendraRenderInlineContext::PlaceItem(std::unique_ptr<TZendraLineBoxItem> item, bool forceNewLine) {
    if (IsBreakableRun(*item))
        PlaceRun(std::move(item), forceNewLine);
    else
        PlaceWhole(std::move(item), forceNewLine);
}

void TZendraRenderInlineContext::PlaceWhole(std::unique_ptr<TZendraLineBoxItem> item, bool forceNewLine) {
    TZendraRenderBox &box = item->GetRenderItem();
    const TZendraElement &element = item->GetElement();
    if (element.Css().Display == cdNone)
        return;
    if (element.IsFloated()) {
        // A float never becomes an item; it goes beside the open line, or below a line a break ends.
        float top = 0;
        if (!State->Lines.empty())
            top =
                State->Lines.back()->EndsWithBreak() ? State->Lines.back()->GetBottom() : State->Lines.back()->GetTop();
        State->WidestLine = std::max(State->WidestLine, PlaceFloat(box, top, State->Constraints, State->Context));
        return;
    }
    TLineCursor cursor;
    SetCursor(cursor, State->Lines.empty() ? 0 : State->Lines.back()->GetTop());
    Measure(*item, cursor);
    // A finished line takes no more items.
    TZendraLineBox *open =
        State->Lines.empty() || State->Lines.back()->IsFinished() ? nullptr : State->Lines.back().get();
    bool newLine = true;
    if (!forceNewLine && open) {
        newLine = NeedsNewLine(item, *open, cursor);
        if (!item)
            return; // placed after the run it joins
    }
    if (!newLine && element.IsFormattingContextRoot() && item->GetMeasuredWidth() > open->GetRight() - open->GetLeft())
        newLine = true;
    if (newLine)
        StartLine(*item, cursor);
    State->Lines.back()->AddItem(std::move(item));
}

float TZendraRenderInlineContext::FirstLineIndent() const {
    const TZendraCssProperties &css = Element->Css();
    constexpr uint8_t kInside = 0;
    const float marker = css.ListStyleType != 0 && css.ListStylePosition == kInside ? css.FontSize() : 0;
    return marker + css.TextIndent.CalcPercent(State->Constraints.Width.Value);
}

void TZendraRenderInlineContext::StartLine(const TZendraLineBoxItem &item, TLineCursor &cursor) {
    const TZendraElement &element = item.GetElement();
    if (!State->Lines.empty() && IsClearingBreak(element))
        State->Lines.back()->SetEndsWithClearingBreak();
    TLineItems carry = FinishLastLine(false);
    float y = State->Context->GetClearance(static_cast<TZendraElementClear>(element.Css().Clear),
                                           static_cast<TZendraElementFloat>(element.Css().Float),
                                           State->Lines.empty() ? 0 : State->Lines.back()->GetBottom());
    SetCursor(cursor, y);
    const float need = std::max(item.GetMeasuredWidth(), item.GetRenderItem().OuterWidth());
    if (cursor.AvailableWidth() < need) {
        y = State->Context->FindFitY(y, need, State->Constraints.InnerWidth.Value);
        SetCursor(cursor, y);
        if (element.IsFormattingContextRoot())
            LayoutAtomic(item.GetRenderItem(), cursor.Left, y, cursor.AvailableWidth());
    }
    const float indent = State->Lines.empty() ? FirstLineIndent() : 0;
    const TZendraCssProperties &css = Element->Css();
    State->Lines.push_back(std::make_unique<TZendraLineBox>(y, cursor.Left + indent, cursor.Right,
                                                            TZendraLineHeight{css.LineHeightValue, css.LineHeightPx},
                                                            css.FontMetrics, css.TextAlign, State->QuirksLineHeight));
    for (auto &carried : carry)
        State->Lines.back()->AddItem(std::move(carried));
}

TLineItems TZendraRenderInlineContext::FinishLastLine(bool isLast) {
    if (State->Lines.empty() || State->Lines.back()->IsFinished())
        return {};
    TZendraLineBox &line = *State->Lines.back();
    TLineItems carry = line.Finish(isLast, State->Constraints);
    if (line.IsEmpty() && isLast && !line.HasOnlyBreaks())
        State->Lines.pop_back(); // an empty last line takes no height; one of line breaks alone stays
    else
        State->WidestLine = std::max(State->WidestLine, line.GetLeft() + line.GetNaturalWidth());
    return carry;
}

} // namespace zendra
