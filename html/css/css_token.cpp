/*
 * Writes tokens back out as CSS text and gives idents their comparable keyword. Both public
 * writers append to a single string through AppendTokenText and AppendTokensText, which call each
 * other to descend into functions and blocks. SpellingOf serves two sides: it writes tokens that
 * keep no source slice, and it helps decide whether a slice can be dropped. The two uses must
 * agree, or a token stored without its slice would come out changed.
 */
#include "css_token.h"

#include <algorithm>

#include "zendra_strings.h"

namespace zendra {

std::string TokenKeyword(const TZendraCssToken *token) {
    if (!token || token->Kind != ctkIdent)
        return {};
    // Custom names are case-sensitive: --Main and --main differ, and lower-casing would merge
    // them.
    if (token->Text.starts_with("--"))
        return token->Text;
    return AsciiLowerCase(token->Text);
}

namespace {

// Expects a block kind; functions are closed by their caller, so the default is left for the brace
// block.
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

// What a token's kind and text spell: a mark before, the text, a mark after (0: none). False
// for kinds whose text does not spell them.
struct Spelling {
    char Before = 0;
    std::string_view Text;
    char After = 0;
};

// The spelling only views token.Text, so it must not outlive the token.
bool SpellingOf(const TZendraCssToken &token, Spelling &spelling) {
    switch (token.Kind) {
    case ctkIdent:
        spelling = {0, token.Text, 0};
        return true;
    case ctkFunctionName:
        spelling = {0, token.Text, '('};
        return true;
    case ctkAtKeyword:
        spelling = {'@', token.Text, 0};
        return true;
    case ctkHash:
        spelling = {'#', token.Text, 0};
        return true;
    default:
        if (!IsCssDelimiterKind(token.Kind))
            return false;
        // The kind is itself the character, so it goes out as the mark after an empty text.
        spelling = {0, {}, char(token.Kind)}; // a delimiter
        return true;
    }
}

// The text of a token that keeps no slice.
void AppendOwnSpelling(std::string &out, const TZendraCssToken &token) {
    Spelling spelling;
    if (!SpellingOf(token, spelling))
        return;
    if (spelling.Before != 0)
        out += spelling.Before;
    out += spelling.Text;
    if (spelling.After != 0)
        out += spelling.After;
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
        // Undoes the enum's arithmetic: for ctkParenBlock, -100 - (-140) is 40, the code of "(".
        out += char(-100 - token->Kind);
        AppendTokensText(out, token->Children, 0, token->Children.size(), spaced);
        out += BlockCloser(token->Kind);
    } else if (!token->Source.empty()) {
        // The slice comes first because it keeps escapes, quotes and number forms that Text and
        // Value have lost.
        out += token->Source;
    } else {
        // A token with neither a slice nor a spelling, such as a number built by hand, adds
        // nothing.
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

bool IsCssMarkedNameSpelling(const TZendraCssToken &token, std::string_view slice) {
    Spelling spelling;
    // Leaves only function names, at-keywords and hashes.
    if (token.Kind == ctkIdent || IsCssDelimiterKind(token.Kind) || !SpellingOf(token, spelling))
        return false;
    size_t before = spelling.Before != 0, after = spelling.After != 0;
    // The length is compared first, so front() and back() are not reached on an empty slice. For
    // "#fff" it is 1 + 3 + 0 = 4; an escape in the name makes the slice differ from the text.
    return slice.size() == before + spelling.Text.size() + after && (!before || slice.front() == spelling.Before) &&
           (!after || slice.back() == spelling.After) && slice.substr(before, spelling.Text.size()) == spelling.Text;
}

std::string TokenToText(const TZendraCssToken *token, bool spaced) {
    std::string out;
    AppendTokenText(out, token, spaced);
    return out;
}

std::string TokensToText(const TZendraCssTokenList &list, int start, int count, bool spaced) {
    std::string out;
    // A negative start means the beginning here, not a count from the end.
    size_t first = start < 0 ? 0 : size_t(start);
    if (first >= list.size())
        return out;
    // With five tokens, start 3 and count 10, the end is min(5, 13) = 5, so two tokens are
    // written.
    size_t end = count < 0 ? list.size() : std::min(list.size(), first + size_t(count));
    AppendTokensText(out, list, first, end, spaced);
    return out;
}

} // namespace zendra
