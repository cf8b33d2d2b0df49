/*
 * Tests the table of named character references as a whole, lookups of single names in it, and the
 * correction of numeric references. An entry gives one or two code points, with 0 in the second
 * place meaning there is none. Names are written without the ampersand and the semicolon.
 */
#include "named_entities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "dom_startup.h"

namespace zendra {
namespace {

TEST(NamedEntities, TableShape) {
    ZendraDomStartup();
    EXPECT_EQ(kNamedEntityCount, 2125u);
    EXPECT_EQ(kLegacyEntityCount, 106u);
    EXPECT_TRUE(
        std::is_sorted(kNamedEntities, kNamedEntities + kNamedEntityCount,
                       [](const TZendraEntityEntry &a, const TZendraEntityEntry &b) { return a.Name < b.Name; }));
    auto twoCodePoints = std::count_if(kNamedEntities, kNamedEntities + kNamedEntityCount,
                                       [](const TZendraEntityEntry &e) { return e.Second != 0; });
    EXPECT_EQ(twoCodePoints, 93);
    size_t longest = 0;
    for (size_t i = 0; i < kNamedEntityCount; ++i)
        longest = std::max(longest, kNamedEntities[i].Name.size());
    // The limit comes from the name itself, 31 characters, so no separate number has to be kept in
    // step.
    EXPECT_EQ(longest, std::string_view("CounterClockwiseContourIntegral").size());
}

TEST(NamedEntities, Lookup) {
    // Includes "not" and "notin", where one name begins the other: each must give its own code
    // point, and only the shorter is legacy.
    struct Case {
        const char *name;
        int32_t first, second;
        bool legacy;
    } cases[] = {
        {"amp", 38, 0, true},        {"lt", 60, 0, true},
        {"gt", 62, 0, true},         {"quot", 34, 0, true},
        {"nbsp", 160, 0, true},      {"AElig", 198, 0, true},
        {"fjlig", 'f', 'j', false},  {"NotEqualTilde", 0x2242, 0x338, false},
        {"notin", 0x2209, 0, false}, {"not", 0xAC, 0, true},
    };
    for (const Case &c : cases) {
        TZendraEntityData data;
        ASSERT_TRUE(LookupNamedEntity(c.name, data)) << c.name;
        EXPECT_EQ(data.First, c.first) << c.name;
        EXPECT_EQ(data.Second, c.second) << c.name;
        EXPECT_EQ(IsLegacyEntity(c.name), c.legacy) << c.name;
    }
    TZendraEntityData data;
    // Letter case matters, and a trailing semicolon is not part of a name.
    EXPECT_FALSE(LookupNamedEntity("AMp", data));
    EXPECT_FALSE(LookupNamedEntity("amp;", data));
    EXPECT_FALSE(IsLegacyEntity("fjlig"));
}

// Zero, surrogates and values above 0x10FFFF become U+FFFD. From 0x80 to 0x9F the windows-1252
// character is used, so 0x80 gives U+20AC, while positions without one, such as 0x81, stay as they
// are. The neighbours 0x7F, 0xA0, 0xD7FF and 0xE000 show where each range ends.
TEST(NamedEntities, NumericFixUps) {
    struct Case {
        int64_t value;
        int32_t want;
    } cases[] = {
        {0, 0xFFFD},      {1, 1},           {0x7F, 0x7F},         {0x80, 0x20AC},     {0x81, 0x81},
        {0x82, 0x201A},   {0x8D, 0x8D},     {0x8F, 0x8F},         {0x90, 0x90},       {0x9D, 0x9D},
        {0x9F, 0x178},    {0xA0, 0xA0},     {0xD7FF, 0xD7FF},     {0xD800, 0xFFFD},   {0xDFFF, 0xFFFD},
        {0xE000, 0xE000}, {0xFFFE, 0xFFFE}, {0x10FFFF, 0x10FFFF}, {0x110000, 0xFFFD},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FixNumericCharRef(c.value), c.want) << std::hex << c.value;
}

} // namespace
} // namespace zendra
