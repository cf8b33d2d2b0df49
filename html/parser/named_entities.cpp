/*
 * Turns character references into code points. Names and legacy names come from one include file,
 * expanded under a different row macro for each array, and are indexed in hash tables built on
 * first use. Name lookups read those tables, while numeric references need only range checks and a
 * small fix-up array.
 */
#include "named_entities.h"

#include <iterator>
#include <unordered_map>
#include <unordered_set>

namespace zendra {

const TZendraEntityEntry kNamedEntities[] = {
#define ZENDRA_ENTITY_ROW(name, first, second) {name, first, second},
#include "named_entity_table.inc"
#undef ZENDRA_ENTITY_ROW
};
const size_t kNamedEntityCount = std::size(kNamedEntities);

namespace {

constexpr std::string_view kLegacyNames[] = {
#define ZENDRA_LEGACY_ENTITY(name) name,
#include "named_entity_table.inc"
#undef ZENDRA_LEGACY_ENTITY
};

struct EntityTables {
    // The keys are views into the static arrays, so no name is copied.
    std::unordered_map<std::string_view, TZendraEntityData> byName;
    std::unordered_set<std::string_view> legacy;

    EntityTables() {
        byName.reserve(kNamedEntityCount);
        for (const TZendraEntityEntry &e : kNamedEntities)
            byName.emplace(e.Name, TZendraEntityData{e.First, e.Second});
        legacy.reserve(std::size(kLegacyNames));
        legacy.insert(std::begin(kLegacyNames), std::end(kLegacyNames));
    }
};

const EntityTables &Tables() {
    // Built once by the first caller; C++ makes this initialization thread-safe.
    static const EntityTables tables;
    return tables;
}

// 0x80 to 0x9F as windows-1252 reads them; the five holes stay as they are.
constexpr int32_t kC1FixUps[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

const size_t kLegacyEntityCount = std::size(kLegacyNames);

void InitEntityTables() {
    Tables();
}

bool LookupNamedEntity(std::string_view name, TZendraEntityData &data) {
    const auto &map = Tables().byName;
    auto it = map.find(name);
    if (it == map.end())
        return false;
    // The caller's data is left untouched when the name is unknown.
    data = it->second;
    return true;
}

bool IsLegacyEntity(std::string_view name) {
    return Tables().legacy.count(name) != 0;
}

int32_t FixNumericCharRef(int64_t value) {
    // Must precede the general checks, which would let these values through unchanged: 0x80 reads
    // entry 0 and gives 0x20AC.
    if (value >= 0x80 && value <= 0x9F)
        return kC1FixUps[value - 0x80];
    if (value <= 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0xFFFD;
    return static_cast<int32_t>(value);
}

} // namespace zendra
