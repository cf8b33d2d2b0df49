/*
 * Makes the child elements of ::before and ::after from their CSS content value. AddStyle takes
 * the content from a style, Generate splits it into strings and functions, and these append text,
 * space and image children. Unlike other elements, the children belong to the pseudo-element and
 * not to the document's list, so this code frees them itself. Replaced children are parked,
 * because boxes may still point at them, until the document's rebuild calls ReleaseOldContent.
 */
#include "zendra_el_before_after.h"

#include <utility>

#include "css_token.h"
#include "zendra_document.h"
#include "zendra_el_text.h"
#include "zendra_strings.h"
#include "zendra_unicode.h"

namespace zendra {

namespace {

constexpr std::string_view kCssSpace = " \n\r\t\f";

bool IsCssSpace(char c) {
    return kCssSpace.find(c) != std::string_view::npos;
}

} // namespace

TZendraElBeforeAfterBase::TZendraElBeforeAfterBase(TZendraDocument *document, bool before) : TZendraHtmlTag(document) {
    TagId = before ? zsid__tag_before : zsid__tag_after;
}

TZendraElBeforeAfterBase::~TZendraElBeforeAfterBase() {
    // The document does not own these children, so nobody else frees them; parked ones go with
    // their own pointers.
    for (TZendraElement *child : Children)
        delete child;
    Children.clear();
}

void TZendraElBeforeAfterBase::ClearRenderItems() {
    TZendraHtmlTag::ClearRenderItems();
    // The document's rebuild walks its own element list, which does not hold these children, so
    // they are reached from here.
    for (TZendraElement *child : Children)
        child->ClearRenderItems();
}

void TZendraElBeforeAfterBase::AddOwnChild(std::unique_ptr<TZendraElement> child) {
    // From here on the raw pointer in Children is the owner.
    AppendChild(child.release());
}

std::string TZendraElBeforeAfterBase::GetGeneratedText() const {
    std::string text;
    for (const TZendraElement *child : Children) {
        if (child->IsText()) {
            child->GetText(text);
            continue;
        }
        // The mark keeps an image apart from text that happens to spell its address. AddStyle
        // compares these strings to see whether new content differs from the old.
        text += '\x01';
        text += child->GetAttribute("src", {});
        text += '\x01';
    }
    return text;
}

std::string DecodeCssEscape(std::string_view hex) {
    uint32_t code = 0;
    // Six digits are at most 0xFFFFFF, which fits the 32-bit code. For example "2014" adds up to
    // 0x2014, three bytes in UTF-8.
    bool valid = !hex.empty() && hex.size() <= 6;
    for (char c : hex) {
        if (!IsAsciiHexDigit(c)) {
            valid = false;
            break;
        }
        code = code * 16 + uint32_t(IsAsciiDigit(c) ? c - '0' : AsciiLowerChar(c) - 'a' + 10);
    }
    if (!valid || code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        code = 0xFFFD;
    std::string text;
    Utf8AppendChar(text, int32_t(code));
    return text;
}

// Leaves position just after the closing quote, or at the end of the text when there is none. A
// lone backslash at the end is dropped.
std::string TZendraElBeforeAfterBase::ReadCssString(std::string_view text, size_t &position, char quote) {
    std::string out;
    while (position < text.size()) {
        char c = text[position++];
        if (c == quote)
            break;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (position >= text.size())
            break;
        char next = text[position];
        if (IsAsciiHexDigit(next)) {
            size_t start = position;
            while (position < text.size() && position - start < 6 && IsAsciiHexDigit(text[position]))
                ++position;
            out += DecodeCssEscape(text.substr(start, position - start));
            // One white space after a hex escape belongs to it and is swallowed, with CR LF
            // counted as one. So \26 followed by a blank and B gives "&B", while \26B without the
            // blank is the single character U+026B.
            if (text.substr(position, 2) == "\r\n")
                position += 2;
            else if (position < text.size() && IsCssSpace(text[position]))
                ++position;
        } else if (next == '\n' || next == '\r' || next == '\f') {
            // A backslash before a line break continues the string on the next line; both vanish.
            position += text.substr(position, 2) == "\r\n" ? 2 : 1;
        } else {
            // Any other escaped character stands for itself, so an escaped quote does not end the
            // string.
            out += next;
            ++position;
        }
    }
    return out;
}

// White space becomes one space element per character, so "a  b" gives four children. Splitting by
// bytes is fine for UTF-8, whose multi-byte characters contain no ASCII bytes.
void TZendraElBeforeAfterBase::AddTextChildren(std::string_view text) {
    std::string word;
    for (char c : text) {
        if (!IsCssSpace(c)) {
            word += c;
            continue;
        }
        if (!word.empty())
            AddOwnChild(std::make_unique<TZendraElText>(Document, std::exchange(word, {})));
        AddOwnChild(std::make_unique<TZendraElSpace>(Document, std::string(1, c)));
    }
    if (!word.empty())
        AddOwnChild(std::make_unique<TZendraElText>(Document, word));
}

void TZendraElBeforeAfterBase::AddContentFunction(std::string_view name, std::string_view argument) {
    // The result is the position in the list: attr 0, counter 1, counters 2, url 3. Other
    // functions generate nothing.
    switch (IndexOfToken(name, "attr;counter;counters;url", -1, ';')) {
    case 0: {
        // The attribute is read from the host element, so the pseudo-element must already have its
        // parent; without one the value is empty.
        std::string value = Parent ? Parent->GetAttribute(AsciiLowerCase(TrimChars(argument, kCssSpace)), {}) : "";
        if (!value.empty())
            AddTextChildren(value);
        return;
    }
    case 1:
    case 2: {
        std::vector<std::string> raw, pieces;
        SplitString(argument, raw, ",", {}, "\"");
        for (const std::string &piece : raw)
            pieces.push_back(TrimChars(piece, kCssSpace));
        std::string text;
        if (name == "counters")
            CountersValue(text, pieces);
        else if (!pieces.empty())
            CounterValue(text, pieces[0], pieces.size() >= 2 ? std::string_view(pieces[1]) : std::string_view());
        AddTextChildren(text);
        return;
    }
    case 3: {
        std::string url = TrimChars(argument, kCssSpace);
        // One quote is taken off at either end, so both url(a.png) and url("a.png") give a.png.
        if (!url.empty() && (url.front() == '"' || url.front() == '\''))
            url.erase(0, 1);
        if (!url.empty() && (url.back() == '"' || url.back() == '\''))
            url.pop_back();
        if (url.empty())
            return;
        auto image = std::make_unique<TZendraHtmlTag>(Document);
        image->SetTagName("img");
        image->SetAttribute("src", url);
        image->SetAttribute("style", "display:inline-block");
        TZendraHtmlTag *added = image.get();
        AddOwnChild(std::move(image));
        // Called once the image is in the tree. The raw pointer was saved because the move emptied
        // the owning one.
        added->ParseAttributes();
        return;
    }
    default:
        return;
    }
}

// Appends to Children and judges success by whether there are any, so the caller must empty the
// list first.
bool TZendraElBeforeAfterBase::Generate(std::string_view content) {
    static constexpr std::string_view kNothing = "none;normal;open-quote;close-quote;no-open-quote;no-close-quote";
    if (content.empty() || IsTokenInList(content, kNothing, ';'))
        return false;
    // Text outside strings and parentheses gathers here as the name of a possible function. In
    // "Fig. " counter(fig), the string gives a word and a space, then " counter" is trimmed and
    // called with "fig". A word not followed by a parenthesis is dropped.
    std::string pending;
    size_t i = 0;
    while (i < content.size()) {
        char c = content[i];
        if (c == '"' || c == '\'') {
            pending.clear();
            ++i;
            AddTextChildren(ReadCssString(content, i, c));
        } else if (c == '(') {
            std::string name = AsciiLowerCase(TrimChars(pending, kCssSpace));
            size_t end = content.find(')', i + 1);
            // Without a closing parenthesis the argument runs to the end of the content, and the
            // loop ends there too.
            std::string_view argument =
                content.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1);
            AddContentFunction(name, argument);
            i = end == std::string_view::npos ? content.size() : end + 1;
            pending.clear();
        } else {
            pending += c;
            ++i;
        }
    }
    return !Children.empty();
}

void TZendraElBeforeAfterBase::AddStyle(const TZendraStyle &style) {
    TZendraHtmlTag::AddStyle(style);
    const TZendraPropertyValue &value = style.GetProperty(zsid_content);
    std::string content;
    if (value.Kind == pkString)
        content = value.Text;
    else if (value.Kind == pkTokenList)
        content = TrimChars(SubstituteCssVariables(TokensToText(value.Tokens(), 0, -1, true), this), kCssSpace);
    // The same content needs no new children, except with attr, whose result can change with the
    // host's attribute while the content text stays the same.
    if (!Children.empty() && content == LastContent && AsciiLowerCase(content).find("attr") == std::string::npos)
        return;
    const std::string oldText = GetGeneratedText();
    std::vector<TZendraElement *> old;
    old.swap(Children);
    // A style without a content value gives an empty text and ends here, keeping the children an
    // earlier style made. Nothing leaks in the swap, since a failed Generate leaves Children
    // empty.
    if (!Generate(content)) {
        Children.swap(old);
        return;
    }
    LastContent = content;
    if (!old.empty() && GetGeneratedText() == oldText) {
        // The same content again: keep the children whose boxes may exist.
        for (TZendraElement *child : Children)
            delete child;
        Children.swap(old);
        return;
    }
    for (TZendraElement *child : old) {
        // The document may hold the old child as hovered, focused or selected; those pointers have
        // to go before it is freed.
        if (Document)
            Document->ForgetElement(child);
        Parked.emplace_back(child);
    }
    // First-time content replaces nothing, so no existing box is out of date and no rebuild is
    // asked for.
    if (!old.empty() && Document)
        Document->InvalidateRenderTree();
}

TZendraElement *CreatePseudoElement(TZendraDocument *document, bool before) {
    std::unique_ptr<TZendraElement> element;
    if (before)
        element = std::make_unique<TZendraElBefore>(document);
    else
        element = std::make_unique<TZendraElAfter>(document);
    // Without a document the caller owns the returned element; otherwise the document does, and
    // the pointer is just a reference.
    if (!document)
        return element.release();
    return document->AddElement(std::move(element));
}

void CreatePseudoElementInit() {
    PseudoElementFactory = CreatePseudoElement;
}

} // namespace zendra
