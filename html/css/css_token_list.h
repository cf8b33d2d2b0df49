// Utilities over token lists shared by every CSS consumer: copies, indexing from either end,
// deletion, whitespace trimming and filtering, splitting at commas and the validity tests of
// values.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "css_token.h"

namespace zendra {

// A deep copy; none for none.
std::unique_ptr<TZendraCssToken> CopyToken(const TZendraCssToken *token);
// Appends deep copies of every token of source.
void CopyTokens(const TZendraCssTokenList &source, TZendraCssTokenList &target);

// The token at index, a negative index counting from the end (-1 the last); none when out of
// range.
TZendraCssToken *TokenAt(const TZendraCssTokenList &list, int index);
// Up to count tokens from start (negative: from the end); an out-of-range start deletes nothing.
void DeleteTokens(TZendraCssTokenList &list, int start, int count);
// Whitespace tokens at the end, then at the start.
void TrimWhitespaceTokens(TZendraCssTokenList &list);
// Moves index forward over whitespace tokens; whether it moved.
bool SkipWhitespaceTokens(const TZendraCssTokenList &list, int &index);

// Judges one whitespace token by its neighbours (none at either end of a list): true keeps it.
using TZendraWhitespacePredicate = std::function<bool(const TZendraCssToken *before, const TZendraCssToken *after)>;
// Removes whitespace tokens at every depth unless the predicate keeps them; without a predicate
// all of them go.
void StripWhitespaceTokens(TZendraCssTokenList &list, const TZendraWhitespacePredicate &predicate);

// The parts between the top-level "," delimiters, commas left out; always at least one part.
// The parts point into list and own nothing.
std::vector<std::vector<TZendraCssToken *>> SplitTokensAtCommas(const TZendraCssTokenList &list);

// False for an empty list, an unmatched closer, a bad string or url, or a function or block
// (at any depth) whose content fails the same test.
bool IsValidComponentValues(const TZendraCssTokenList &list);
// The tokens from start: not empty, no ")", "]", "}", "!", ";", bad string or bad url at the top
// level, and every function or block valid.
bool IsValidDeclarationValue(const TZendraCssTokenList &list, int start);

} // namespace zendra
