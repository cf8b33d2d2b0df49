/*
 * Copies, indexes, deletes, trims and splits lists of tokens held by value. Lookups and splits
 * hand out pointers into the list's own storage, so inserting into or erasing from that list can
 * leave them dangling. Positions out of range are answered with null or with no change.
 */
#include "css_token_list.h"

#include <algorithm>

namespace zendra {

std::unique_ptr<TZendraCssToken> CopyToken(const TZendraCssToken *token) {
    if (!token)
        return nullptr;
    return std::make_unique<TZendraCssToken>(*token);
}

void CopyTokens(const TZendraCssTokenList &source, TZendraCssTokenList &target) {
    // The two must be different lists: inserting a vector's own range into itself is undefined.
    target.insert(target.end(), source.begin(), source.end());
}

TZendraCssToken *TokenAt(const TZendraCssTokenList &list, int index) {
    // In a list of three, -1 becomes 2, while -4 becomes -1 and gives null.
    long i = index < 0 ? long(list.size()) + index : index;
    if (i < 0 || i >= long(list.size()))
        return nullptr;
    return const_cast<TZendraCssToken *>(&list[size_t(i)]);
}

void DeleteTokens(TZendraCssTokenList &list, int start, int count) {
    long first = start < 0 ? long(list.size()) + start : start;
    if (first < 0 || first >= long(list.size()) || count <= 0)
        return;
    // With five tokens, start -2 and count 9, first is 3 and the end is cut to 5.
    long end = std::min(long(list.size()), first + long(count));
    list.erase(list.begin() + first, list.begin() + end);
}

void TrimWhitespaceTokens(TZendraCssTokenList &list) {
    // Trimming the end first leaves fewer tokens for the erase at the front to shift.
    while (!list.empty() && IsCssWhitespace(&list.back()))
        list.pop_back();
    size_t lead = 0;
    while (lead < list.size() && IsCssWhitespace(&list[lead]))
        ++lead;
    list.erase(list.begin(), list.begin() + long(lead));
}

bool SkipWhitespaceTokens(const TZendraCssTokenList &list, int &index) {
    int start = index;
    while (index >= 0 && size_t(index) < list.size() && IsCssWhitespace(&list[size_t(index)]))
        ++index;
    return index != start;
}

std::vector<std::vector<TZendraCssToken *>> SplitTokensAtCommas(const TZendraCssTokenList &list) {
    std::vector<std::vector<TZendraCssToken *>> parts(1);
    for (const TZendraCssToken &token : list) {
        // Commas inside functions and blocks lie in Children and do not split; "a,,b" gives three
        // parts, the middle one empty.
        if (IsCssDelim(&token, ','))
            parts.emplace_back();
        else
            parts.back().push_back(const_cast<TZendraCssToken *>(&token));
    }
    return parts;
}

} // namespace zendra
