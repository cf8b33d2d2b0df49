#include "inline_context.h"

#include <algorithm>
#include <string>

#include "formatting_context.h"
#include "zendra_container.h"
#include "zendra_document.h"

namespace zendra {

namespace {

const TZendraElement &Styled(const TZendraElement &text) {
    return text.IsText() && text.Parent ? *text.Parent : text;
}

float FontSizeOf(const TZendraElement &text) {
    const float size = Styled(text).Css.FontSize();
    if (size > 0)
        return size;
    TZendraDocument *document = text.GetDocument();
    return document && document->Container ? document->Container->GetDefaultFontSize() : 16;
}

// Lines filled so far and the line being filled, in the context's content coordinates.
class TLineFiller {
public:
    TLineFiller(TZendraRenderInlineContext &owner, const TZendraContainingBlock &constraints,
                TZendraFormattingContext *context)
        : Owner(owner), Constraints(constraints), Context(context), ContentWidth(constraints.InnerWidth.Value) {
        StartLine(0);
    }

    void Place(TZendraRenderBox &box);
    float Finish() {
        EndLine();
        return Widest;
    }
    float Bottom() const { return LineTop; }

private:
    struct TOpenInline {
        TZendraRenderBox *Box;
        float StartX;
    };

    void StartLine(float top) {
        LineTop = top;
        LineHeight = 0;
        Empty = true;
        AfterSpace = false;
        Context->GetLineEdges(LineTop, ContentWidth, LineLeft, LineRight);
        X = LineLeft;
        for (TOpenInline &open : Open)
            open.StartX = X;
    }
    void EndLine() {
        for (TOpenInline &open : Open)
            AddFragment(open);
        Widest = std::max(Widest, X);
        LineTop += LineHeight;
    }
    void NewLine() {
        EndLine();
        StartLine(LineTop);
    }
    void AddFragment(const TOpenInline &open) {
        TZendraPosition fragment;
        fragment.Init(open.StartX, LineTop, X - open.StartX, LineHeight);
        open.Box->AddInlineBox(fragment);
    }
    // Makes room for a piece of width w, breaking the line first when it is not empty.
    void Fit(float w) {
        if (!Empty && X + w > LineRight)
            NewLine();
    }
    void Advance(float w, float h) {
        X += w;
        LineHeight = std::max(LineHeight, h);
        Empty = false;
    }
    void PlaceText(TZendraRenderBox &box);
    void PlaceAtomic(TZendraRenderBox &box);

    TZendraRenderInlineContext &Owner;
    const TZendraContainingBlock &Constraints;
    TZendraFormattingContext *Context;
    const float ContentWidth;
    std::vector<TOpenInline> Open;
    float LineTop = 0, LineHeight = 0, LineLeft = 0, LineRight = 0, X = 0, Widest = 0;
    bool Empty = true, AfterSpace = false;
};

void TLineFiller::PlaceText(TZendraRenderBox &box) {
    const TZendraElement &element = *box.Element;
    if (element.IsBreak()) {
        box.SetPosition(X, LineTop);
        LineHeight = std::max(LineHeight, FallbackTextHeight(element));
        NewLine();
        return;
    }
    const bool space = element.IsWhiteSpace();
    // Collapsible white space vanishes at a line's start and after other white space.
    box.NotRendered = space && (Empty || AfterSpace);
    if (box.NotRendered) {
        box.SetPosition(X, LineTop);
        return;
    }
    const float w = FallbackTextWidth(element), h = FallbackTextHeight(element);
    if (!space)
        Fit(w);
    box.SetPosition(X, LineTop);
    box.Width = w;
    box.Height = h;
    Advance(w, h);
    AfterSpace = space;
}

void TLineFiller::PlaceAtomic(TZendraRenderBox &box) {
    TZendraContainingBlock band;
    Constraints.WithWidth(band, ContentWidth, 0);
    box.LayoutAt(X, LineTop, band, Context, false);
    const float w = box.OuterWidth();
    const float oldX = X, oldTop = LineTop;
    Fit(w);
    box.X += X - oldX;
    box.Y += LineTop - oldTop;
    Advance(w, box.OuterHeight());
    AfterSpace = false;
}

void TLineFiller::Place(TZendraRenderBox &box) {
    if (box.NotRendered && !(box.Element && box.Element->IsWhiteSpace()))
        return;
    if (box.Display() == cdNone)
        return;
    if (box.IsFloated()) {
        Owner.PlaceFloat(box, LineTop, Constraints, Context);
        if (Empty) { // the float narrows the line it starts on
            Context->GetLineEdges(LineTop, ContentWidth, LineLeft, LineRight);
            X = std::max(X, LineLeft);
        }
        return;
    }
    if (box.IsAbsoluteOrFixed()) {
        box.LayoutAt(X, LineTop, Constraints, Context, false);
        return;
    }
    if (box.Display() == cdInlineText) {
        PlaceText(box);
        return;
    }
    if (box.Display() == cdInline && !box.Element->IsReplaced()) {
        box.SetPosition(0, 0);
        box.ClearInlineBoxes();
        Open.push_back({&box, X});
        for (size_t i = 0; i < box.Children.size(); ++i)
            Place(box.Child(i));
        AddFragment(Open.back());
        Open.pop_back();
        return;
    }
    PlaceAtomic(box);
}

} // namespace

float FallbackTextWidth(const TZendraElement &text) {
    std::string content;
    text.GetText(content);
    return float(content.size()) * 0.6f * FontSizeOf(text);
}

float FallbackTextHeight(const TZendraElement &text) {
    const float height = Styled(text).Css.LineHeight();
    return height > 0 ? height : FontSizeOf(text) * 1.2f;
}

std::unique_ptr<TZendraRenderBox> TZendraRenderInlineContext::CreateSame() {
    return std::make_unique<TZendraRenderInlineContext>(Element, Kind);
}

float TZendraRenderInlineContext::LayoutContent(float, float, bool, const TZendraContainingBlock &constraints,
                                                TZendraFormattingContext *context) {
    TLineFiller lines(*this, constraints, context);
    for (size_t i = 0; i < Children.size(); ++i)
        lines.Place(Child(i));
    const float widest = lines.Finish();
    Height = lines.Bottom();
    return widest;
}

} // namespace zendra
