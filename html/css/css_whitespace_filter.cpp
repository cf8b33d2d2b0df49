#include "css_token_list.h"

namespace zendra {

namespace {

// Short lists are filtered in place, so the predicate sees neighbours as they stand after
// earlier deletions; longer ones in one pass against the unfiltered list, rebuilt only when
// something goes, so that long values are not filtered with repeated deletions.
constexpr size_t kInPlaceLimit = 50;

bool Keeps(const TZendraWhitespacePredicate &predicate, const TZendraCssToken *before, const TZendraCssToken *after) {
    return predicate && predicate(before, after);
}

void FilterInPlace(TZendraCssTokenList &list, const TZendraWhitespacePredicate &predicate) {
    for (size_t i = 0; i < list.size();) {
        TZendraCssToken *token = &list[i];
        if (!IsCssWhitespace(token)) {
            if (IsBlockToken(token))
                StripWhitespaceTokens(token->Children, predicate);
            ++i;
            continue;
        }
        const TZendraCssToken *before = i > 0 ? &list[i - 1] : nullptr;
        const TZendraCssToken *after = i + 1 < list.size() ? &list[i + 1] : nullptr;
        if (Keeps(predicate, before, after))
            ++i;
        else
            list.erase(list.begin() + long(i));
    }
}

void FilterInOnePass(TZendraCssTokenList &list, const TZendraWhitespacePredicate &predicate) {
    std::vector<bool> keep(list.size(), true);
    bool dropped = false;
    for (size_t i = 0; i < list.size(); ++i) {
        TZendraCssToken *token = &list[i];
        if (!IsCssWhitespace(token)) {
            if (IsBlockToken(token))
                StripWhitespaceTokens(token->Children, predicate);
            continue;
        }
        const TZendraCssToken *before = i > 0 ? &list[i - 1] : nullptr;
        const TZendraCssToken *after = i + 1 < list.size() ? &list[i + 1] : nullptr;
        if (!Keeps(predicate, before, after)) {
            keep[i] = false;
            dropped = true;
        }
    }
    if (!dropped)
        return;
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        if (!keep[i])
            continue;
        if (kept != i) // a token moved onto itself would lose its children
            list[kept] = std::move(list[i]);
        ++kept;
    }
    list.resize(kept);
}

// Without a predicate no whitespace token stays, whatever its neighbours.
void DropAllWhitespace(TZendraCssTokenList &list) {
    std::erase_if(list, [](const TZendraCssToken &token) { return token.Kind == ctkWhitespace; });
    for (TZendraCssToken &token : list)
        if (IsBlockToken(&token))
            DropAllWhitespace(token.Children);
}

} // namespace

void StripWhitespaceTokens(TZendraCssTokenList &list, const TZendraWhitespacePredicate &predicate) {
    if (!predicate)
        DropAllWhitespace(list);
    else if (list.size() <= kInPlaceLimit)
        FilterInPlace(list, predicate);
    else
        FilterInOnePass(list, predicate);
}

} // namespace zendra
