#include "css_token.h"

#include <algorithm>

#include "zendra_strings.h"

namespace zendra {

std::string TokenKeyword(const TZendraCssToken *token) {
    if (!token || token->Kind != ctkIdent)
        return {};
    if (token->Text.starts_with("--"))
        return token->Text;
    return AsciiLowerCase(token->Text);
}

namespace {

char BlockCloser(int32_t kind) {
    switch (kind) {
    case ctkParenBlock:
        return ')';
    case ctkBracketBlock:
        return ']';
    default:
        return '}';
    }
}

void AppendTokensText(std::string &out, const TZendraCssTokenList &list, size_t start, size_t end, bool spaced);

// The text of a token that keeps no slice: what its kind and text spell.
void AppendOwnSpelling(std::string &out, const TZendraCssToken &token) {
    switch (token.Kind) {
    case ctkFunctionName:
        out += token.Text;
        out += '(';
        break;
    case ctkAtKeyword:
        out += '@';
        out += token.Text;
        break;
    case ctkHash:
        out += '#';
        out += token.Text;
        break;
    case ctkIdent:
        out += token.Text;
        break;
    default:
        if (token.Kind > 0 && token.Kind != ctkWhitespace)
            out += char(token.Kind);
    }
}

void AppendTokenText(std::string &out, const TZendraCssToken *token, bool spaced) {
    if (!token)
        return;
    if (token->Kind == ctkFunction) {
        out += token->Text;
        out += '(';
        AppendTokensText(out, token->Children, 0, token->Children.size(), spaced);
        out += ')';
    } else if (IsBlockToken(token)) {
        out += char(-100 - token->Kind);
        AppendTokensText(out, token->Children, 0, token->Children.size(), spaced);
        out += BlockCloser(token->Kind);
    } else if (!token->Source.empty()) {
        out += token->Source;
    } else {
        AppendOwnSpelling(out, *token);
    }
}

void AppendTokensText(std::string &out, const TZendraCssTokenList &list, size_t start, size_t end, bool spaced) {
    for (size_t i = start; i < end; ++i) {
        if (spaced && i > start)
            out += ' ';
        AppendTokenText(out, &list[i], spaced);
    }
}

} // namespace

std::string TokenToText(const TZendraCssToken *token, bool spaced) {
    std::string out;
    AppendTokenText(out, token, spaced);
    return out;
}

std::string TokensToText(const TZendraCssTokenList &list, int start, int count, bool spaced) {
    std::string out;
    size_t first = start < 0 ? 0 : size_t(start);
    if (first >= list.size())
        return out;
    size_t end = count < 0 ? list.size() : std::min(list.size(), first + size_t(count));
    AppendTokensText(out, list, first, end, spaced);
    return out;
}

} // namespace zendra
