#include "css_token_list.h"

#include <algorithm>

namespace zendra {

std::unique_ptr<TZendraCssToken> CopyToken(const TZendraCssToken *token) {
    if (!token)
        return nullptr;
    auto copy = CreateCssNumberToken(token->Kind, token->Value, token->NumberType, token->Text);
    copy->IsIdHash = token->IsIdHash;
    copy->Source = token->Source;
    CopyTokens(token->Children, copy->Children);
    return copy;
}

void CopyTokens(const TZendraCssTokenList &source, TZendraCssTokenList &target) {
    target.reserve(target.size() + source.size());
    for (const auto &token : source)
        target.push_back(CopyToken(token.get()));
}

TZendraCssToken *TokenAt(const TZendraCssTokenList &list, int index) {
    long i = index < 0 ? long(list.size()) + index : index;
    if (i < 0 || i >= long(list.size()))
        return nullptr;
    return list[size_t(i)].get();
}

void DeleteTokens(TZendraCssTokenList &list, int start, int count) {
    long first = start < 0 ? long(list.size()) + start : start;
    if (first < 0 || first >= long(list.size()) || count <= 0)
        return;
    long end = std::min(long(list.size()), first + long(count));
    list.erase(list.begin() + first, list.begin() + end);
}

void TrimWhitespaceTokens(TZendraCssTokenList &list) {
    while (!list.empty() && IsCssWhitespace(list.back().get()))
        list.pop_back();
    size_t lead = 0;
    while (lead < list.size() && IsCssWhitespace(list[lead].get()))
        ++lead;
    list.erase(list.begin(), list.begin() + long(lead));
}

bool SkipWhitespaceTokens(const TZendraCssTokenList &list, int &index) {
    int start = index;
    while (index >= 0 && size_t(index) < list.size() && IsCssWhitespace(list[size_t(index)].get()))
        ++index;
    return index != start;
}

std::vector<std::vector<TZendraCssToken *>> SplitTokensAtCommas(const TZendraCssTokenList &list) {
    std::vector<std::vector<TZendraCssToken *>> parts(1);
    for (const auto &token : list) {
        if (IsCssDelim(token.get(), ','))
            parts.emplace_back();
        else
            parts.back().push_back(token.get());
    }
    return parts;
}

} // namespace zendra
