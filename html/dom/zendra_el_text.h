// Text nodes: one word or other run of text, and one run of white space. They take no
// declarations of their own and carry the display inline-text.
#pragma once

#include <string>
#include <string_view>

#include "zendra_element.h"

namespace zendra {

class TZendraElText : public TZendraElement {
public:
    TZendraElText(TZendraDocument *document, std::string_view text);

    std::string Text;

    bool IsText() const override { return true; }
    void GetText(std::string &text) const override { text += Text; }
    void ComputeStyles(bool) override;
    std::string GetDescription() const override { return "text"; }
};

class TZendraElSpace : public TZendraElText {
public:
    using TZendraElText::TZendraElText;

    bool IsSpace() const override { return true; }
    bool IsWhiteSpace() const override { return true; }
    std::string GetDescription() const override { return "space"; }
};

} // namespace zendra
