/*
 * Fixes the edge cases of the small string helpers: trimming, ASCII case comparison, substring and
 * token lookup, bracket matching, splitting and old-style colour text. The helpers are independent
 * of each other here, and each test calls them on literals. Much of the value lies in what they
 * return for empty, short or out-of-range arguments.
 */
#include "zendra_strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zendra {
namespace {

using Pieces = std::vector<std::string>;

TEST(ZendraStrings, TrimChars) {
    EXPECT_EQ(TrimChars(" \t \t", " \t"), "");
    EXPECT_EQ(TrimChars(" a b\t", " \t"), "a b");
    // An empty set of characters trims nothing, not white space by default.
    EXPECT_EQ(TrimChars(" a ", ""), " a ");
}

TEST(ZendraStrings, CaseFoldingIsAsciiOnly) {
    EXPECT_EQ(AsciiLowerCase("DiV\xC3\x89"), "div\xC3\x89");
    EXPECT_TRUE(SameTextAscii("Script", "sCRIPT"));
    // The bytes are capital and small e with acute; letters outside ASCII are compared byte for
    // byte.
    EXPECT_FALSE(SameTextAscii("\xC3\x89", "\xC3\xA9"));
    EXPECT_FALSE(SameTextAscii("ab", "abc"));
    EXPECT_TRUE(SameAsLowerPattern("SCRIPT", "script"));
    // Only the first argument is folded, so a pattern that contains capitals cannot match.
    EXPECT_FALSE(SameAsLowerPattern("script", "SCRIPT"));
}

TEST(ZendraStrings, IsSubstrAtCountsNonPositivePositionsFromTheEnd) {
    // Positive positions count from 1. Zero and below are added to the length: for "abcd", -3
    // means offset 4 - 3 = 1, where "bcd" starts, and 0 means offset 4, just past the end. An
    // empty text matches up to that point and no further.
    struct Case {
        const char *name;
        long position;
        const char *sub;
        bool found;
    } cases[] = {
        {"at 1", 1, "abc", true},
        {"at 2", 2, "bc", true},
        {"past the end", 4, "de", false},
        {"ends with", -3, "bcd", true},
        {"one short of ends with", 1 - 3, "bcd", false},
        {"just past the end, empty", 0, "", true},
        {"empty at length + 1", 5, "", true},
        {"empty at length + 2", 6, "", false},
        {"before the start", -10, "a", false},
        {"case-sensitive", 1, "ABC", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsSubstrAt("abcd", c.position, c.sub), c.found) << c.name;
}

TEST(ZendraStrings, SameSubstring) {
    // Here the start counts from 0, unlike IsSubstrAt. The piece must equal the whole of the other
    // text, and a range that runs past the end does not match.
    EXPECT_TRUE(SameSubstring("a href", 2, 4, "href"));
    EXPECT_FALSE(SameSubstring("a href", 2, 3, "href"));
    EXPECT_FALSE(SameSubstring("a href", 4, 4, "href"));
}

TEST(ZendraStrings, IndexOfToken) {
    const char *types = "text;password;search;email;url;tel;number";
    EXPECT_EQ(IndexOfToken("tel", types, -1, ';'), 5);
    EXPECT_EQ(IndexOfToken("text", types, -1, ';'), 0);
    EXPECT_EQ(IndexOfToken("Text", types, -1, ';'), -1);
    // An empty token or an empty list gives the caller's default, here 7, even if the list has an
    // empty entry.
    EXPECT_EQ(IndexOfToken("", types, 7, ';'), 7);
    EXPECT_EQ(IndexOfToken("a", "", 7, ';'), 7);
    EXPECT_EQ(IndexOfToken("", "a;;b", 7, ';'), 7);
    // Empty entries still count, so b has index 2.
    EXPECT_EQ(IndexOfToken("b", "a;;b;", -1, ';'), 2);
    EXPECT_TRUE(IsTokenInList("url", types, ';'));
    EXPECT_FALSE(IsTokenInList("ur", types, ';'));
}

TEST(ZendraStrings, FindClosingBracket) {
    // The second argument is the offset of the opening bracket. The inner pair is counted, so the
    // bracket at 5 is passed over and the one at 7 is found.
    EXPECT_EQ(FindClosingBracket("f(a(b)c)d", 1, '(', ')'), 7u);
    EXPECT_EQ(FindClosingBracket("f(a(b c", 1, '(', ')'), std::string::npos);
    EXPECT_EQ(FindClosingBracket("()", 5, '(', ')'), std::string::npos);
}

TEST(ZendraStrings, SplitString) {
    // Delimiters cut and vanish, kept ones cut and become pieces themselves, and nothing is cut
    // inside a quote or bracket named in the last set. An unclosed bracket runs to the end of the
    // text. Empty pieces are dropped, spaces around a piece are not. With neither kind of
    // delimiter the result is empty, even for non-empty text.
    struct Case {
        const char *name;
        const char *text, *delimiters, *kept, *quotes;
        Pieces want;
    } cases[] = {
        {"brackets and quotes", "a, b(c, d), 'e, f'", ",", "", "('", {"a", " b(c, d)", " 'e, f'"}},
        {"unclosed bracket", "a, b(c, d", ",", "", "(", {"a", " b(c, d"}},
        {"kept delimiter", "a;b", "", ";", "", {"a", ";", "b"}},
        {"no empty pieces", ",,a,,b,,", ",", "", "", {"a", "b"}},
        {"white space with quotes", "x \"y z\"\tw", " \n\r\t\f", "", "\"", {"x", "\"y z\"", "w"}},
        {"nothing to cut on", "a,b", "", "", "", {}},
        {"empty text", "", ",", "", "", {}},
    };
    for (const Case &c : cases) {
        Pieces got;
        SplitString(c.text, got, c.delimiters, c.kept, c.quotes);
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(ZendraStrings, LeadingDigitsAndNumber) {
    EXPECT_EQ(LeadingDigits("12.5px"), "12");
    EXPECT_EQ(LeadingDigits("123"), "123");
    EXPECT_EQ(LeadingDigits("x1"), "");
    // Unlike LeadingDigits, this one also takes the decimal point.
    EXPECT_EQ(LeadingNumber("12.5px"), "12.5");
}

TEST(ZendraStrings, ParseLegacyColor) {
    // Three hex digits each get a 0 in front, so F0c becomes #0F000c and not #FF00cc. Six only
    // gain the "#". Other text comes back trimmed but otherwise unchanged, and letter case is
    // kept.
    struct Case {
        const char *text, *want;
    } cases[] = {
        {" F0c ", "#0F000c"}, {"00ff00", "#00ff00"}, {"12345", "12345"}, {"abc", "#0a0b0c"},
        {"#abc", "#abc"},     {"red", "red"},        {"\tred\n", "red"}, {"ggg", "ggg"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ParseLegacyColor(c.text), c.want) << c.text;
}

} // namespace
} // namespace zendra
