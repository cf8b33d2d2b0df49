// Text nodes: one word or other run of text, a run of plain words each with a single blank after it
// but the last (broken into lines at its blanks by layout), and one run of white space. They take no
// declarations of their own: their font, metrics and text properties come from the parent when
// styles are computed, and they paint in the parent's colour and decorations. They carry the
// display inline-text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "zendra_element.h"

namespace zendra {

class TZendraElText : public TZendraElement {
public:
    TZendraElText(TZendraDocument *document, std::string_view text);

    // The small members first, where they fill the space after the base's last member.
    bool PaintsAsBlank = false; // a collapsible blank paints as one space
    bool MetricsValid = true;
    bool Run = false; // words with single blanks between and after them, which lines may break at
    uint8_t FirstBreakClass = 0, LastBreakClass = 0;
    float Width = 0;  // of the text to paint
    float Height = 0; // the line height of the parent's font
    std::string Text;
    std::unique_ptr<std::string> RenderedText; // the text as painted, when it is not Text itself

    bool IsText() const override { return true; }
    void GetText(std::string &text) const override { text += Text; }
    void GetRenderedText(std::string &text) const override { text = Painted(); }
    std::string_view Painted() const {
        return PaintsAsBlank ? std::string_view(" ") : RenderedText ? std::string_view(*RenderedText) : Text;
    }
    bool JoinsWithPrevious(const TZendraElement &previous) const override;
    void GetContentSize(TZendraSizeF &size, float) override { size = {Width, Height}; }
    bool OnLButtonDown() override { return Parent && Parent->OnLButtonDown(); }
    bool OnLButtonUp(bool click) override { return Parent && Parent->OnLButtonUp(click); }
    void ComputeStyles(bool) override;
    void MakeStyleOwn() override;
    void Draw(TZendraCanvas *canvas, float x, float y, const TZendraPosition *clip,
              const TZendraRenderItem &item) override;
    std::string GetDescription() const override { return "text: " + Quoted(); }

    // The painted width of the painted text's bytes [start, end): a run's words and blanks measured
    // one by one, as lines place them.
    float RangeWidth(std::string_view painted, size_t start, size_t end) const;

protected:
    // Paints the painted text's bytes [start, end) in box, with their share of the selection.
    void DrawPiece(TZendraCanvas *canvas, std::string_view text, size_t start, size_t end, const TZendraPosition &box);

    // The text in double quotes with LF, CR and TAB written as \n, \r and \t.
    std::string Quoted() const;
};

// Calls piece(start, end, blank) for each word and each blank of a run's painted text within
// [start, end), in order.
template <typename TPiece> void ForEachRunPiece(std::string_view text, size_t start, size_t end, TPiece &&piece) {
    end = std::min(end, text.size());
    while (start < end) {
        if (text[start] == ' ') {
            piece(start, start + 1, true);
            ++start;
            continue;
        }
        const size_t stop = std::min(text.find(' ', start), end);
        piece(start, stop, false);
        start = stop;
    }
}

class TZendraElSpace : public TZendraElText {
public:
    using TZendraElText::TZendraElText;

    bool IsSpace() const override { return true; }
    // Collapsible: white-space normal, nowrap or pre-line.
    bool IsWhiteSpace() const override;
    // One LF where line breaks are kept.
    bool IsBreak() const override;
    std::string GetDescription() const override { return "space: " + Quoted(); }
};

} // namespace zendra
