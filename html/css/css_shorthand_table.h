// The shorthand table: each shorthand's longhands in the order inheriting the shorthand stores
// them.
#pragma once

#include <cstdint>
#include <span>

namespace zendra {

// Empty for a property that is not in the table.
std::span<const int32_t> GetShorthandLonghands(int32_t propertyId);
// Builds the table now rather than on first use.
void RegisterShorthands();

} // namespace zendra
