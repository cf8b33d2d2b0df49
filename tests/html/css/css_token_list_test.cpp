/*
 * These tests check the helpers that copy, cut, trim, split, validate and filter lists of CSS
 * tokens. A case turns literal CSS into a token list, runs one helper on it and compares the
 * outcome, mostly as text from TokensToText or DescribeTokens. How the list was made decides the
 * indices a case may use: grouping folds functions and blocks into one token with children, and
 * whitespace counts as a token unless it was stripped. Several helpers change the list in place,
 * so the order of calls within a case matters.
 */
#include "css_token_list.h"

#include <gtest/gtest.h>

#include <cstring>

#include "css_parser.h"
#include "css_token_describe.h"
#include "css_tokenizer.h"

using namespace zendra;
using csstest::DescribeTokens;

namespace {

// Passing cppGroup alone keeps the whitespace tokens, so indices into the result count them too.
TZendraCssTokenList Grouped(const std::string &css) {
    return TokenizeCssValue(css, cppGroup, nullptr);
}

TEST(CssTokenList, CopyIsDeep) {
    TZendraCssTokenList source = Grouped("#a1 f(1.5em, [x]) 'q'");
    TZendraCssTokenList copy;
    CopyTokens(source, copy);
    EXPECT_EQ(DescribeTokens(copy), DescribeTokens(source));
    EXPECT_EQ(TokensToText(copy, 0, -1, false), "#a1 f(1.5em, [x]) 'q'");
    // Equal text would also come from shared children, so the addresses are compared as well.
    // Index 2 is the function, after the hash and one whitespace token.
    EXPECT_NE(&copy[2].Children[0], &source[2].Children[0]);
    EXPECT_EQ(CopyToken(nullptr), nullptr);
}

TEST(CssTokenList, TokenAtAndDeleteTokens) {
    // A negative start counts back from the end and a count past the end is cut short: {-1, 5}
    // removes only "d". A start outside the four tokens, such as 4 or -5, removes nothing.
    const struct {
        int start, count;
        const char *remaining;
    } deletes[] = {
        {0, 1, "b c d"},   {-1, 5, "a b c"},   {1, 2, "a d"},     {2, 100, "a b"},
        {4, 1, "a b c d"}, {-5, 1, "a b c d"}, {1, 0, "a b c d"},
    };
    for (const auto &d : deletes) {
        TZendraCssTokenList list = TokenizeCssValue("a b c d", cppStripWhitespace, nullptr);
        DeleteTokens(list, d.start, d.count);
        // Whitespace was stripped from this list, so the spaces in the text come from the last
        // argument, which puts one between neighbouring tokens.
        EXPECT_EQ(TokensToText(list, 0, -1, true), d.remaining) << d.start << "," << d.count;
    }
    TZendraCssTokenList list = TokenizeCssValue("a b c", cppStripWhitespace, nullptr);
    EXPECT_EQ(TokenAt(list, 0)->Text, "a");
    EXPECT_EQ(TokenAt(list, -1)->Text, "c");
    EXPECT_EQ(TokenAt(list, -3)->Text, "a");
    EXPECT_EQ(TokenAt(list, 3), nullptr);
    EXPECT_EQ(TokenAt(list, -4), nullptr);
}

TEST(CssTokenList, TrimAndSkipWhitespace) {
    // The comment splits the leading space into two whitespace tokens, and trimming has to remove
    // both. The one between a and b stays.
    TZendraCssTokenList list = TokenizeCss(" /**/ a b  ");
    TrimWhitespaceTokens(list);
    EXPECT_EQ(DescribeTokens(list), "ident:a ws ident:b");
    int index = 1;
    // The result tells whether whitespace was passed, not whether a token is left: at index 2 the
    // ident b still follows, yet the answer is false. Index 3 is the end of the list and must be
    // accepted too.
    EXPECT_TRUE(SkipWhitespaceTokens(list, index));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(SkipWhitespaceTokens(list, index));
    index = 3;
    EXPECT_FALSE(SkipWhitespaceTokens(list, index));
}

// Only top-level commas divide the list, since those inside f(...) belong to its children. Parts
// keep their whitespace, and there is one part more than there are commas, so an empty list gives
// one part and a lone comma two.
TEST(CssTokenList, SplitAtTopLevelCommas) {
    TZendraCssTokenList list = Grouped("a, f(b, c)");
    auto parts = SplitTokensAtCommas(list);
    ASSERT_EQ(parts.size(), 2u);
    ASSERT_EQ(parts[0].size(), 1u);
    EXPECT_EQ(parts[0][0]->Text, "a");
    ASSERT_EQ(parts[1].size(), 2u);
    EXPECT_EQ(csstest::DescribeToken(*parts[1][0]), "ws");
    EXPECT_EQ(csstest::DescribeToken(*parts[1][1]), "f(ident:b ',' ws ident:c)");
    EXPECT_EQ(SplitTokensAtCommas(TZendraCssTokenList{}).size(), 1u);
    EXPECT_EQ(SplitTokensAtCommas(Grouped(",")).size(), 2u);
}

// A "!" or ";" at the top level rules out a declaration value but not a component list, and inside
// a function neither matters. An empty list, a stray closer, an empty function or block, a bad
// string and a bad url fail both checks.
TEST(CssTokenList, ValueValidity) {
    const struct {
        const char *input;
        bool declaration, components;
    } cases[] = {
        {"", false, false},      {"red", true, true},       {"a )", false, false},  {"f()", false, false},
        {"a ! b", false, true},  {"f(a;b)", true, true},    {"f(a!b)", true, true}, {"a; b", false, true},
        {"[a] {b}", true, true}, {"f(a [])", false, false}, {"'a\n", false, false}, {"url(a b)", false, false},
    };
    for (const auto &c : cases) {
        TZendraCssTokenList list = Grouped(c.input);
        EXPECT_EQ(IsValidDeclarationValue(list, 0), c.declaration) << c.input;
        EXPECT_EQ(IsValidComponentValues(list), c.components) << c.input;
    }
    TZendraCssTokenList list = Grouped(") red");
    // Starting at 1 passes over the stray ")". The list has three tokens, so a start of 3 leaves
    // nothing to check, which counts as invalid.
    EXPECT_TRUE(IsValidDeclarationValue(list, 1));
    EXPECT_FALSE(IsValidDeclarationValue(list, 3));
}

// Keeps whitespace only between "<" and "=", as a media-range reader would.
bool KeepBetweenLessAndEquals(const TZendraCssToken *before, const TZendraCssToken *after) {
    return IsCssDelim(before, '<') && IsCssDelim(after, '=');
}

TEST(CssTokenList, WhitespaceFiltering) {
    const struct {
        const char *name;
        std::string input;
        const char *expected;
    } cases[] = {
        {"kept between", "< =", "'<' ws '='"},
        {"nothing to keep", "<=", "'<' '='"},
        {"leading whitespace has no previous neighbour", " = a", "'=' ident:a"},
        {"children filtered too", "f(< = , a b)", "f('<' ws '=' ',' ident:a ident:b)"},
        // Short lists judge each whitespace after earlier deletions: the second of two
        // whitespace tokens then stands right after "<".
        {"in place sees earlier deletions", "< /**/ =", "'<' ws '='"},
        // Longer lists judge every whitespace against the unfiltered list.
        {"one pass over long lists", std::string("< /**/ =").append(60, ';'), "'<' '='"},
    };
    for (const auto &c : cases) {
        TZendraCssTokenList list = Grouped(c.input);
        StripWhitespaceTokens(list, KeepBetweenLessAndEquals);
        std::string got = DescribeTokens(list);
        if (got.size() > std::strlen(c.expected))
            got.resize(std::strlen(c.expected)); // the filler after the case's tokens
        EXPECT_EQ(got, c.expected) << c.name;
    }
    TZendraCssTokenList list = Grouped(" a ( b ) ");
    // With no predicate all whitespace goes, inside the block as well. The space left in the
    // expected text is only the separator DescribeTokens writes.
    StripWhitespaceTokens(list, nullptr);
    EXPECT_EQ(DescribeTokens(list), "ident:a (ident:b)");
}

} // namespace
