/*
 * Rejects token lists that cannot stand as a CSS value. Both checks walk the list and descend into
 * block tokens, so one unmatched closer, bad string or bad URL at any depth fails the whole list.
 */
#include "css_token_list.h"

namespace zendra {

namespace {

bool IsUnmatchedCloser(const TZendraCssToken *token) {
    return token->Kind == ')' || token->Kind == ']' || token->Kind == '}';
}

bool IsBadToken(const TZendraCssToken *token) {
    return token->Kind == ctkBadString || token->Kind == ctkBadUrl;
}

} // namespace

bool IsValidComponentValues(const TZendraCssTokenList &list) {
    if (list.empty())
        return false;
    for (const auto &token : list) {
        if (IsUnmatchedCloser(&token) || IsBadToken(&token))
            return false;
        if (IsBlockToken(&token) && !IsValidComponentValues(token.Children))
            return false;
    }
    return true;
}

// Tokens before start are not looked at, and a start at or past the end fails. The tests for '!'
// and ';' apply to the top level alone: children go through IsValidComponentValues, which lets
// both pass.
bool IsValidDeclarationValue(const TZendraCssTokenList &list, int start) {
    if (start < 0 || size_t(start) >= list.size())
        return false;
    for (size_t i = size_t(start); i < list.size(); ++i) {
        const TZendraCssToken *token = &list[i];
        if (IsUnmatchedCloser(token) || IsBadToken(token) || token->Kind == '!' || token->Kind == ';')
            return false;
        if (IsBlockToken(token) && !IsValidComponentValues(token->Children))
            return false;
    }
    return true;
}

} // namespace zendra
