// The HTML named character references, the names also usable without a semicolon, and the fix-up
// of numeric references.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zendra {

struct TZendraEntityEntry {
    std::string_view Name; // without the trailing semicolon
    int32_t First;
    int32_t Second; // 0 when the reference yields one code point
};

struct TZendraEntityData {
    int32_t First = 0;
    int32_t Second = 0;
};

// The built-in table, sorted by name in byte order.
extern const TZendraEntityEntry kNamedEntities[];
extern const size_t kNamedEntityCount;
extern const size_t kLegacyEntityCount;

// Builds the lookup dictionaries; later calls do nothing. Read-only afterwards.
void InitEntityTables();

// The code points of a name (case-sensitive, without semicolon).
bool LookupNamedEntity(std::string_view name, TZendraEntityData &data);
// Whether the name may stand without its semicolon.
bool IsLegacyEntity(std::string_view name);
// What a numeric reference of that value yields: windows-1252 for 0x80 to 0x9F, U+FFFD for 0,
// surrogates and values above U+10FFFF, the value itself otherwise.
int32_t FixNumericCharRef(int64_t value);

} // namespace zendra
