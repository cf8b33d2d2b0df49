/*
 * Looks up a property's keyword list by id and finds a word's place in such a list. The lists come
 * from an included table, spread once into an array indexed by property id.
 */
#include "css_keywords.h"

#include <array>

#include "string_id.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

struct PropertyKeywords {
    int32_t Property;
    std::string_view Keywords;
};

constexpr PropertyKeywords kPropertyKeywords[] = {
#define ZENDRA_PROPERTY_KEYWORDS(id, keywords) {id, keywords},
#include "css_keyword_table.inc"
#undef ZENDRA_PROPERTY_KEYWORDS
};
// Adding or removing a row in the included table means changing this count too.
static_assert(std::size(kPropertyKeywords) == 41);

// Indexed by property id; every keyword-valued property is a fixed name.
const std::array<std::string_view, kFixedStringIdCount> &Table() {
    static const auto table = [] {
        std::array<std::string_view, kFixedStringIdCount> t{};
        // For a repeated id, the first non-empty list stays.
        for (const PropertyKeywords &p : kPropertyKeywords)
            if (t[p.Property].empty())
                t[p.Property] = p.Keywords;
        return t;
    }();
    return table;
}

} // namespace

std::string_view GetPropertyKeywords(int32_t propertyId) {
    if (propertyId < 0 || propertyId >= kFixedStringIdCount)
        return {};
    return Table()[propertyId];
}

int32_t KeywordPosition(std::string_view word, std::string_view list) {
    // An empty word would otherwise match an empty item.
    if (word.empty())
        return -1;
    int32_t position = 0;
    size_t start = 0;
    for (;;) {
        size_t end = list.find(';', start);
        std::string_view item = list.substr(start, end == std::string_view::npos ? end : end - start);
        // In "a;b;c", "b" is compared with the item at offset 2 and gives 1.
        if (item.size() == word.size() && SameTextAscii(item, word))
            return position;
        if (end == std::string_view::npos)
            return -1;
        start = end + 1;
        ++position;
    }
}

void RegisterPropertyKeywords() {
    Table();
}

} // namespace zendra
