/*
 * Maps a shorthand's property id to its longhand ids, from rows that a macro expands out of an
 * included list. The map is built once, by the first call of either public function, and not
 * changed afterwards, so the spans handed out keep pointing at valid data.
 */
#include "css_shorthand_table.h"

#include <unordered_map>
#include <vector>

#include "string_id.h"

namespace zendra {

namespace {

struct Shorthand {
    int32_t Property;
    std::vector<int32_t> Longhands;
};

const std::unordered_map<int32_t, std::vector<int32_t>> &Table() {
    static const auto table = [] {
        const Shorthand rows[] = {
#define ZENDRA_SHORTHAND(shorthand, ...) {shorthand, {__VA_ARGS__}},
#include "css_shorthand_table.inc"
#undef ZENDRA_SHORTHAND
        };
        // Stops the build when the number of rows changes without this count.
        static_assert(std::size(rows) == 21);
        std::unordered_map<int32_t, std::vector<int32_t>> map;
        for (const Shorthand &s : rows)
            map.emplace(s.Property, s.Longhands);
        return map;
    }();
    return table;
}

} // namespace

std::span<const int32_t> GetShorthandLonghands(int32_t propertyId) {
    const auto &table = Table();
    auto it = table.find(propertyId);
    if (it == table.end())
        return {};
    return it->second;
}

void RegisterShorthands() {
    Table();
}

} // namespace zendra
