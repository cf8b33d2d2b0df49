/*
 * Checks the table that maps names to small integer ids and back. Fixed names hold the lowest ids,
 * the empty name and "*" come next, and names met at run time are numbered from 383 on. StringToId
 * folds ASCII case before it looks a name up, InternString takes it as written, and both add an
 * unknown name. The table is shared by the whole process and keeps what earlier tests added, so
 * exact run-time ids can be checked only in the first test, while the others compare ids with each
 * other or with the count.
 */
#include "string_id.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dom_startup.h"

namespace zendra {
namespace {

class StringIdTest : public ::testing::Test {
protected:
    // Runs before each test, so the startup is called repeatedly in one process and must leave the
    // ids already given out alone.
    void SetUp() override { ZendraDomStartup(); }
};

// Runs first in this program: nothing else has interned a run-time name yet.
TEST_F(StringIdTest, AFirstNewNameGets383) {
    EXPECT_EQ(EmptyNameId, 381);
    EXPECT_EQ(UniversalId, 382);
    EXPECT_EQ(StringToId(""), EmptyNameId);
    EXPECT_EQ(StringToId("*"), UniversalId);
    // The two lookups above added nothing, and the count is also the next free id, which "class"
    // then receives. "Class" folds to the same name and gets no id of its own.
    EXPECT_EQ(StringIdCount(), 383);
    EXPECT_EQ(StringToId("class"), 383);
    EXPECT_EQ(StringToId("Class"), 383);
}

TEST_F(StringIdTest, FixedIdsAreStableAndRoundTrip) {
    struct Case {
        int32_t id;
        const char *name;
    } cases[] = {
        {zsid_a, "a"},
        {zsid_div, "div"},
        {zsid_annotation_xml, "annotation-xml"},
        {zsid__tag_before, "-tag-before"},
        {zsid_before, "before"},
        {zsid_root, "root"},
        {zsid_hover, "hover"},
        {zsid_background, "background"},
        {zsid__zendra_border_spacing_x, "-zendra-border-spacing-x"},
        {zsid_color, "color"},
        {zsid_counter_increment, "counter-increment"},
        {zsid_deg, "deg"},
        {zsid_initial, "initial"},
        {zsid_linear_gradient, "linear-gradient"},
        {zsid_charset, "charset"},
        {zsid_and, "and"},
        {zsid_boolean, "boolean"},
        {zsid_orientation, "orientation"},
        {zsid_monochrome, "monochrome"},
    };
    // Runs parallel to cases, entry by entry. The literal numbers pin the constants, so a name
    // inserted in the middle of the fixed list fails here; the assertion below compares only the
    // lengths.
    const int32_t want[] = {0, 37, 151, 152, 154, 156, 171, 178, 196, 268, 338, 339, 343, 346, 352, 358, 360, 369, 380};
    static_assert(std::size(cases) == std::size(want));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].id, want[i]) << cases[i].name;
        EXPECT_EQ(IdToString(cases[i].id), cases[i].name);
        EXPECT_EQ(StringToId(cases[i].name), cases[i].id);
    }
    // Going through the whole fixed range also catches a name listed twice, since its lookup can
    // return only one of the two ids.
    for (int32_t id = 0; id < kFixedStringIdCount; ++id)
        EXPECT_EQ(StringToId(IdToString(id)), id) << id;
}

TEST_F(StringIdTest, StringToIdFoldsAsciiExceptCustomProperties) {
    EXPECT_EQ(StringToId("DIV"), 37);
    EXPECT_EQ(StringToId("dIv"), 37);
    // Names that start with two hyphens are custom properties and keep their case, so these two
    // spellings are different names.
    int32_t custom = StringToId("--Main-Color");
    EXPECT_NE(custom, StringToId("--main-color"));
    EXPECT_EQ(IdToString(custom), "--Main-Color");
    EXPECT_EQ(StringToId("--"), InternString("--"));
    // An exact "DIV" becomes a name of its own beside the fixed "div", and asking again finds it
    // instead of adding another.
    int32_t exactDiv = InternString("DIV");
    EXPECT_NE(exactDiv, 37);
    EXPECT_EQ(IdToString(exactDiv), "DIV");
    EXPECT_EQ(InternString("DIV"), exactDiv);
    std::string longName(100, 'X');
    EXPECT_EQ(IdToString(StringToId(longName)), std::string(100, 'x'));
}

TEST_F(StringIdTest, IdToStringOutOfRangeIsEmpty) {
    EXPECT_EQ(IdToString(-1), "");
    // Ids run from 0 to the count less one, so the count itself is the first one out of range.
    EXPECT_EQ(IdToString(StringIdCount()), "");
}

// Having an id is not enough: "hover" and "deg" are fixed names but no properties. A custom
// property needs at least one character after its two hyphens. Unknown names must not be added by
// the question, which the unchanged count shows.
TEST_F(StringIdTest, IsCssPropertyNameNeverInterns) {
    int32_t before = StringIdCount();
    EXPECT_TRUE(IsCssPropertyName("Color"));
    EXPECT_TRUE(IsCssPropertyName("--x"));
    EXPECT_TRUE(IsCssPropertyName("counter-increment"));
    EXPECT_TRUE(IsCssPropertyName("background"));
    EXPECT_FALSE(IsCssPropertyName("hover"));
    EXPECT_FALSE(IsCssPropertyName("deg"));
    EXPECT_FALSE(IsCssPropertyName("no-such-property"));
    EXPECT_FALSE(IsCssPropertyName("--"));
    EXPECT_EQ(StringIdCount(), before);
}

// Enough names to grow the table several times and fill many blocks of characters, one of them
// longer than a block, and names that differ only late or in length: every id keeps its name
// and every view handed out earlier stays valid.
TEST_F(StringIdTest, IdsAndViewsSurviveGrowth) {
    std::vector<std::string> names;
    for (int i = 0; i < 40000; ++i)
        names.push_back("growth-name-" + std::string(size_t(i % 37), 'x') + std::to_string(i));
    names.emplace_back(100000, 'L');
    names.emplace_back(99999, 'L');
    names.push_back("growth-name-");
    names.push_back("growth-name");
    std::vector<int32_t> ids;
    std::vector<std::string_view> views;
    for (const std::string &name : names) {
        ids.push_back(InternString(name));
        // The view is taken at once, so that all later additions have a chance to move its
        // characters.
        views.push_back(IdToString(ids.back()));
    }
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(InternString(names[i]), ids[i]) << i;
        EXPECT_EQ(views[i], names[i]) << i;
        // The same address, not just equal text, shows that the characters were never copied
        // elsewhere.
        EXPECT_EQ(views[i].data(), IdToString(ids[i]).data()) << i;
    }
    EXPECT_EQ(std::set<int32_t>(ids.begin(), ids.end()).size(), names.size());
}

} // namespace
} // namespace zendra
