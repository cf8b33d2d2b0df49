/*
 * Styles, measures and paints the text nodes of a document. ComputeStyles takes the parent's
 * values into the node's record, works out the string to paint where it differs from Text, and
 * from that sets Width and Height. Draw places this string in the box layout made, as a whole or,
 * for a run, word by word, and hands each piece to DrawPiece, which paints selection, text and
 * decoration in that order. Run has to be set before ComputeStyles, because it decides how the
 * width is summed.
 */
#include "zendra_el_text.h"

#include "zendra_document.h"
#include "zendra_html_tag.h"
#include "zendra_render_item.h"
#include "zendra_unicode.h"

namespace zendra {

namespace {

enum : uint8_t { kBreakAround = 1, kBreakHangul = 2 };

const TZendraWebColor kSelectionColor = TZendraWebColor::Init(0x33, 0x99, 0xFF, 0x66);

// Every occurrence of from replaced by to; true when there was one.
bool ReplaceAll(std::string &text, std::string_view from, std::string_view to) {
    bool changed = false;
    // The search goes on behind the inserted text, so a replacement that contains from is not
    // replaced again. from must not be empty: it would match at every position and the loop would
    // not end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
        changed = true;
    }
    return changed;
}

} // namespace

namespace {

// The style of a text node whose parent has not styled it yet: the initial values, inline-text.
std::shared_ptr<TZendraCssProperties> InitialTextStyle() {
    // The static holds a reference of its own, so a node still on this record sees a use count of
    // at least 2, and OwnCss and OwnInitialCss give it a new record instead of writing here.
    static const std::shared_ptr<TZendraCssProperties> initial = [] {
        auto style = std::make_shared<TZendraCssProperties>();
        style->Display = cdInlineText;
        return style;
    }();
    return initial;
}

} // namespace

TZendraElText::TZendraElText(TZendraDocument *document, std::string_view text)
    : TZendraElement(document, InitialTextStyle()), Text(text) {
    if (!Text.empty()) {
        // Both ends are decoded as whole characters: last starts behind the text and is stepped
        // back to where the final character begins. A text of one character gets the same class
        // twice; an empty one keeps 0 for both.
        size_t position = 0;
        FirstBreakClass = static_cast<uint8_t>(GetBreakClass(Utf8DecodeChar(Text, position)));
        size_t last = Text.size();
        Utf8StepBack(Text, last);
        LastBreakClass = static_cast<uint8_t>(GetBreakClass(Utf8DecodeChar(Text, last)));
    }
}

bool TZendraElText::JoinsWithPrevious(const TZendraElement &previous) const {
    const auto *before = dynamic_cast<const TZendraElText *>(&previous);
    if (!before || IsSpace() || before->IsSpace())
        return false;
    // This test must come before the Hangul one: a kBreakAround character on either side allows
    // the break even when the other side is Hangul.
    if (FirstBreakClass == kBreakAround || before->LastBreakClass == kBreakAround)
        return false;
    return FirstBreakClass == kBreakHangul || before->LastBreakClass == kBreakHangul;
}

// The values a text node takes from its parent's record.
void FillTextStyle(TZendraCssProperties &style, const TZendraCssProperties &p) {
    style.Display = cdInlineText;
    style.LineHeightValue = p.LineHeightValue;
    style.LineHeightPx = p.LineHeightPx;
    style.FontHandle = p.FontHandle;
    style.FontMetrics = p.FontMetrics;
    style.WhiteSpace = p.WhiteSpace;
    style.OverflowWrap = p.OverflowWrap;
    style.TextTransform = p.TextTransform;
    style.SetFontSize(p.FontSize());
    style.UserSelect = p.UserSelect;
    style.Cursor = p.Cursor;
    // Only relative is taken over. Absolute or fixed would make IsInNormalFlow false for the text
    // itself, although it is the parent's box that leaves the flow.
    style.Position = p.Position == cpRelative ? cpRelative : cpStatic;
    if (p.Position == cpRelative)
        style.Inset = p.Inset;
}

// OwnCss calls this to split the node from a shared record. Unlike the base form it fills in the
// parent's values again, so the node keeps its font and white-space mode.
void TZendraElText::MakeStyleOwn() {
    Style = std::make_shared<TZendraCssProperties>();
    FillTextStyle(*Style, Parent ? Parent->Css() : *InitialTextStyle());
}

// Every text node of parents with one record takes the same values from it, so they share one
// style: the record's TextStyle, filled again by each of them (a few fields) instead of one whole
// style a node. A parent still holding the initial record gives no shared style.
void TZendraElText::ComputeStyles(bool) {
    if (!Parent)
        return;
    const TZendraCssProperties &p = Parent->Css();
    // All unstyled elements share the initial record, so a TextStyle hung on it would reach text
    // under unrelated parents. Such a node gets a record of its own.
    if (Parent->HasInitialStyle()) {
        OwnInitialCss();
    } else {
        if (!p.TextStyle)
            p.TextStyle = std::make_shared<TZendraCssProperties>();
        Style = p.TextStyle;
    }
    FillTextStyle(*Style, p);
    const TZendraHtmlTag *parentTag = AsHtmlTag(Parent);
    TZendraContainer *host = parentTag ? parentTag->GetContainer() : nullptr;

    // Most words paint as they stand and keep no second copy.
    RenderedText.reset();
    // IsWhiteSpace reads the white-space mode from the node's record, so this has to follow
    // FillTextStyle. A blank needs no RenderedText, since Painted answers a single space for it.
    PaintsAsBlank = IsWhiteSpace();
    const bool transformed = Css().TextTransform != 0 && host;
    if (!PaintsAsBlank && (transformed || Text.find_first_of("\t\n\r") != std::string::npos)) {
        std::string rendered = Text;
        if (transformed)
            host->TransformText(rendered, Css().TextTransform);
        // Under white-space normal, "a\tb\n" is painted as "a    b", 6 bytes for 4, so offsets
        // into the painted text do not fit Text.
        ReplaceAll(rendered, "\t", "    ");
        if (Css().WhiteSpace == wsNormal) {
            ReplaceAll(rendered, "\n", "");
            ReplaceAll(rendered, "\r", "");
        }
        RenderedText = std::make_unique<std::string>(std::move(rendered));
    }

    // A line break, or a node without a font, stays 0 x 0. Without a host the height is still set,
    // but the width stays 0.
    Width = Height = 0;
    if (!IsBreak() && Css().FontHandle) {
        Height = Css().FontMetrics.Height;
        std::string painted;
        GetRenderedText(painted);
        if (!painted.empty() && host)
            Width = Run ? RangeWidth(painted, 0, painted.size()) : host->TextWidth(painted, Css().FontHandle);
    }
    MetricsValid = Css().FontMetrics.Valid;
}

float TZendraElText::RangeWidth(std::string_view painted, size_t start, size_t end) const {
    TZendraContainer *host = Document ? Document->Container : nullptr;
    if (!host || !Css().FontHandle)
        return 0;
    // Here start must not lie beyond the end of painted, or substr throws; an end that is too
    // large is cut off.
    if (!Run)
        return host->TextWidth(painted.substr(start, end - start), Css().FontHandle);
    float width = 0;
    // For "ab cd" and the range [1, 4) the pieces are "b", the blank and "c", and the result is
    // the sum of their three widths. Draw advances by the same kind of sum, so measured and
    // painted positions agree.
    ForEachRunPiece(painted, start, end, [&](size_t from, size_t to, bool) {
        width += host->TextWidth(painted.substr(from, to - from), Css().FontHandle);
    });
    return width;
}

void TZendraElText::Draw(TZendraCanvas *canvas, float x, float y, const TZendraPosition *clip,
                         const TZendraRenderItem &item) {
    if (IsWhiteSpace() && !MetricsValid)
        return;
    TZendraPosition box;
    box.Init(item.X + x, item.Y + y, item.Width, item.Height);
    box.Round();
    if (clip && !box.Intersects(*clip))
        return;
    // DrawPiece uses Parent, Document and the container without testing them, so it relies on this
    // check.
    if (!Parent || !Parent->Css().FontHandle || !Document || !Document->Container)
        return;
    std::string text;
    GetRenderedText(text);
    if (!Run) {
        DrawPiece(canvas, text, 0, text.size(), box);
        return;
    }
    // Each word and blank where the line placed it: at the sum of the widths before it.
    TZendraContainer &host = *Document->Container;
    const std::string_view view(text);
    // at stays unrounded and only the copy in piece is rounded, so rounding errors do not add up:
    // with widths of 10.4 the third piece starts from 20.8, not from 20.
    float at = item.X + x;
    ForEachRunPiece(view, item.TextStart, item.TextEnd, [&](size_t start, size_t end, bool) {
        const float width = host.TextWidth(view.substr(start, end - start), Parent->Css().FontHandle);
        TZendraPosition piece;
        piece.Init(at, item.Y + y, width, item.Height);
        piece.Round();
        if (!clip || piece.Intersects(*clip))
            DrawPiece(canvas, view, start, end, piece);
        // Clipped pieces count too, or the visible ones after them would move left.
        at += width;
    });
}

void TZendraElText::DrawPiece(TZendraCanvas *canvas, std::string_view text, size_t from, size_t to,
                              const TZendraPosition &box) {
    TZendraContainer &host = *Document->Container;
    const TZendraCssProperties &p = Parent->Css();
    const std::string_view piece = text.substr(from, to - from);
    const bool blank = IsSpace() || (Run && piece == " ");

    int32_t start = 0, end = 0;
    if (!blank && Document->GetSelectionRange(*this, start, end)) {
        // The selection's share of this piece, in the piece's own offsets.
        const int32_t length = static_cast<int32_t>(piece.size());
        // For the piece of bytes 6 to 11 and a selection of 8 to 20, start becomes 2 and end 5, so
        // the fill covers the last three bytes. A selection of 0 to 4 gives 0 and 0, and nothing
        // is filled.
        start = std::clamp(start - static_cast<int32_t>(from), 0, length);
        end = std::clamp(end - static_cast<int32_t>(from), 0, length);
        if (start == 0 && end >= length) {
            host.FillRect(canvas, box, kSelectionColor);
        } else if (start < end) {
            // Both edges are measured as prefixes from the start of the piece, so they fall where
            // the text before them ends.
            const float w1 = start == 0 ? 0 : host.TextWidth(piece.substr(0, static_cast<size_t>(start)), p.FontHandle);
            const float w2 = host.TextWidth(piece.substr(0, static_cast<size_t>(end)), p.FontHandle);
            TZendraPosition part;
            part.Init(box.X + w1, box.Y, w2 - w1, box.Height);
            host.FillRect(canvas, part, kSelectionColor);
        }
    }

    // Painted after the selection, which would otherwise cover the glyphs.
    host.DrawText(canvas, piece, p.FontHandle, p.Color, box);

    // Inline parents draw one line over all their fragments instead.
    if (p.Display == cdInline || p.TextDecorationLine == 0)
        return;
    const TZendraWebColor color = p.TextDecorationColor.CurrentColor ? p.Color : p.TextDecorationColor;
    const float ascent = p.FontMetrics.Ascent;
    auto line = [&](float at) {
        host.DrawLine(canvas, box.X, at, box.Right(), at, color, 1.0f, p.TextDecorationStyle);
    };
    // The flags are tested one by one, so several lines can be drawn together. With the box at
    // 100, an ascent of 12 and an x-height of 6, the underline is at 114, the overline at 100 and
    // the line-through at 109.
    if (p.TextDecorationLine & tdUnderline)
        line(box.Y + ascent + 2);
    if (p.TextDecorationLine & tdOverline)
        line(box.Y);
    if (p.TextDecorationLine & tdLineThrough)
        line(box.Y + ascent - p.FontMetrics.XHeight / 2);
}

std::string TZendraElText::Quoted() const {
    std::string out = "\"";
    for (char c : Text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out + "\"";
}

bool TZendraElSpace::IsWhiteSpace() const {
    return Css().WhiteSpace == wsNormal || Css().WhiteSpace == wsNowrap || Css().WhiteSpace == wsPreLine;
}

// Under pre-line a lone LF is both white space and a break; ComputeStyles then gives it no size.
// Two LFs in one node are not a break, so each needs its own node.
bool TZendraElSpace::IsBreak() const {
    return (Css().WhiteSpace == wsPre || Css().WhiteSpace == wsPreLine || Css().WhiteSpace == wsPreWrap) &&
           Text == "\n";
}

} // namespace zendra
