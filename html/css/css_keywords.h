// The keyword table: for every keyword-valued property the ";"-separated list whose zero-based
// positions are the keyword indices the declared and computed styles store.
#pragma once

#include <cstdint>
#include <string_view>

namespace zendra {

// The property's keyword list, or empty for a property that has none.
std::string_view GetPropertyKeywords(int32_t propertyId);
// The position of word in a ";"-separated list, ASCII case ignored in word; -1 when absent.
int32_t KeywordPosition(std::string_view word, std::string_view list);
// Builds the table now rather than on first use.
void RegisterPropertyKeywords();

} // namespace zendra
