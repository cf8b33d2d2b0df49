// Text nodes: one word or other run of text, and one run of white space. They take no
// declarations of their own: their font, metrics and text properties come from the parent when
// styles are computed, and they paint in the parent's colour and decorations. They carry the
// display inline-text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "zendra_element.h"

namespace zendra {

class TZendraElText : public TZendraElement {
public:
    TZendraElText(TZendraDocument *document, std::string_view text);

    std::string Text;
    std::unique_ptr<std::string> RenderedText; // the text as painted, when it is not Text itself
    float Width = 0;                           // of the text to paint
    float Height = 0;                          // the line height of the parent's font
    bool PaintsAsBlank = false;                // a collapsible blank paints as one space
    bool MetricsValid = true;
    uint8_t FirstBreakClass = 0, LastBreakClass = 0;

    bool IsText() const override { return true; }
    void GetText(std::string &text) const override { text += Text; }
    void GetRenderedText(std::string &text) const override {
        text = PaintsAsBlank ? std::string_view(" ") : RenderedText ? std::string_view(*RenderedText) : Text;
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

protected:
    // The text in double quotes with LF, CR and TAB written as \n, \r and \t.
    std::string Quoted() const;
};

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
