// @font-face rules into font-face entries: family, sources with their formats, weight and style.
#include "css_font_face.h"

#include <cmath>

#include "css_parser.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

// The first argument of a function that is not whitespace; none when it has none.
const TZendraCssToken *FirstArgument(const TZendraCssToken &function) {
    for (const auto &t : function.Children)
        if (!IsCssWhitespace(&t))
            return &t;
    return nullptr;
}

// A function of that name (ASCII case ignored) with at least one argument.
const TZendraCssToken *FunctionArgument(const TZendraCssToken *token, std::string_view name) {
    if (!token || token->Kind != ctkFunction || !SameTextAscii(token->Text, name))
        return nullptr;
    return FirstArgument(*token);
}

// Needs a value with at least one token. A quoted name is taken whole; an unquoted one is joined
// from its identifiers with single spaces, whatever white space separated them. The first other
// token, such as a comma, ends it, so just the first family of a list is read.
std::string ReadFamily(const TZendraCssTokenList &value) {
    const TZendraCssToken *first = &value[0];
    std::string family = UnquoteCss(first->Text);
    if (first->Kind != ctkIdent)
        return family;
    for (size_t i = 1; i < value.size(); ++i) {
        const TZendraCssToken *t = &value[i];
        if (IsCssWhitespace(t))
            continue;
        if (t->Kind != ctkIdent)
            break;
        family += ' ';
        family += t->Text;
    }
    return family;
}

// Leaves weight as it was when the token is not understood, so the entry keeps its default or the
// value of an earlier declaration.
void ReadWeight(const TZendraCssToken &first, int32_t &weight) {
    std::string text = AsciiLowerCase(first.Text);
    int32_t n;
    if (text == "normal") {
        n = 400;
    } else if (text == "bold") {
        n = 700;
    } else {
        n = 0;
        // Four digits at most keep std::stoi within range; it would throw on a number too large
        // for int.
        if (!text.empty() && text.size() <= 4 && LeadingDigits(text) == text)
            n = std::stoi(text);
        // The numeric value wins over the text, which also covers fractions: 349.6 becomes 350.
        // The range is tested before the conversion to int32_t.
        if (first.Kind == ctkNumber && first.Value >= 1 && first.Value <= 1000)
            n = int32_t(std::nearbyint(first.Value));
    }
    // An n of 0 means nothing was recognised. Four digits such as 9999 get this far and are
    // refused here.
    if (n >= 1 && n <= 1000)
        weight = n;
}

} // namespace

std::string UnquoteCss(std::string_view text) {
    // A lone quote is its own first and last character; without the size test it would pass for a
    // pair and size() - 2 would wrap around.
    if (text.size() > 1 && (text[0] == '\'' || text[0] == '"') && text.back() == text[0])
        return std::string(text.substr(1, text.size() - 2));
    return std::string(text);
}

void ParseFontFaceSrc(const TZendraCssTokenList &tokens, std::vector<TZendraFontFaceSrc> &sources) {
    size_t i = 0;
    auto skipWhitespace = [&] {
        while (i < tokens.size() && IsCssWhitespace(&tokens[i]))
            ++i;
    };
    for (skipWhitespace(); i < tokens.size(); skipWhitespace()) {
        const TZendraCssToken *token = &tokens[i];
        bool hasUrl = false;
        std::string url;
        // An address arrives either as a url token that holds it directly or as a url() function
        // with the string as its argument.
        if (token->Kind == ctkUrl) {
            hasUrl = true;
            url = token->Text;
        } else if (const TZendraCssToken *argument = FunctionArgument(token, "url")) {
            hasUrl = true;
            url = UnquoteCss(argument->Text);
        }
        ++i;
        if (hasUrl) {
            skipWhitespace();
            TZendraFontFaceSrc src{std::move(url), {}};
            // A format() counts only if it comes next after the address, white space aside;
            // otherwise Format stays empty.
            if (const TZendraCssToken *format = FunctionArgument(TokenAt(tokens, int(i)), "format")) {
                src.Format = AsciiLowerCase(UnquoteCss(format->Text));
                ++i;
            }
            sources.push_back(std::move(src));
        }
        // Drops whatever is left of this item, be it an unsupported source or extra tokens after
        // format(), so the next item starts clean. Commas inside a function are among its children
        // and don't end the item here.
        while (i < tokens.size() && !IsCssDelim(&tokens[i], ','))
            ++i;
        // After the last item this leaves i one past size(), which is why the loops test with <
        // and not with !=.
        ++i;
    }
}

std::unique_ptr<TZendraFontFaceEntry> ParseFontFaceRule(const TZendraCssTokenList &block, const std::string &baseUrl) {
    TZendraCssRawDeclarationList declarations;
    TZendraCssRawRuleList nested;
    ParseRawDeclarations(block, declarations, nested);
    auto entry = std::make_unique<TZendraFontFaceEntry>();
    entry->BaseUrl = baseUrl;
    for (const TZendraCssRawDeclaration &d : declarations) {
        // Both first below and ReadFamily read token 0 without a check of their own.
        if (d.Value.empty())
            continue;
        const TZendraCssToken &first = d.Value[0];
        if (d.Name == "font-family")
            entry->Family = ReadFamily(d.Value);
        else if (d.Name == "src")
            ParseFontFaceSrc(d.Value, entry->Sources);
        else if (d.Name == "font-weight")
            ReadWeight(first, entry->Weight);
        else if (d.Name == "font-style") {
            std::string style = AsciiLowerCase(first.Text);
            // Only the first token counts, so "oblique 14deg" gives 1; an unknown word sets the
            // style back to 0.
            entry->Style = style == "italic" || style == "oblique" ? 1 : 0;
        }
    }
    if (entry->Family.empty() || entry->Sources.empty())
        return nullptr;
    return entry;
}

} // namespace zendra
