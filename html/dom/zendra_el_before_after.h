// The ::before and ::after pseudo-elements as real elements, first or last child of their host.
// The host's matching rules style them; their content value becomes child elements: words and
// spaces, and images for url(). The children are the pseudo-element's own (not the document's);
// children replaced by newer content are parked until the next render-tree rebuild, since boxes
// may still point at them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zendra_html_tag.h"

namespace zendra {

class TZendraElBeforeAfterBase : public TZendraHtmlTag {
public:
    TZendraElBeforeAfterBase(TZendraDocument *document, bool before);
    ~TZendraElBeforeAfterBase() override;

    std::string LastContent;
    std::vector<std::unique_ptr<TZendraElement>> Parked;

    void AddStyle(const TZendraStyle &style) override;
    void ClearRenderItems() override;
    void ReleaseOldContent() { Parked.clear(); }

    std::string GetGeneratedText() const;
    // Reads a string from just after its opening quote up to the closing one, escapes decoded.
    static std::string ReadCssString(std::string_view text, size_t &position, char quote);
    void AddTextChildren(std::string_view text);
    void AddContentFunction(std::string_view name, std::string_view argument);

protected:
    TZendraElement *PseudoOwner() const override { return Parent; }

private:
    // Generates children from the content text; false when it generated nothing.
    bool Generate(std::string_view content);
    void AddOwnChild(std::unique_ptr<TZendraElement> child);
};

class TZendraElBefore : public TZendraElBeforeAfterBase {
public:
    explicit TZendraElBefore(TZendraDocument *document) : TZendraElBeforeAfterBase(document, true) {}
};

class TZendraElAfter : public TZendraElBeforeAfterBase {
public:
    explicit TZendraElAfter(TZendraDocument *document) : TZendraElBeforeAfterBase(document, false) {}
};

// The code point of 1 to 6 hex digits as UTF-8; U+FFFD for 0, surrogates, values above U+10FFFF
// and digits that do not convert.
std::string DecodeCssEscape(std::string_view hex);

// Makes the element and hands it to the document.
TZendraElement *CreatePseudoElement(TZendraDocument *document, bool before);
// Sets PseudoElementFactory; part of the document model's start-up.
void CreatePseudoElementInit();

} // namespace zendra
