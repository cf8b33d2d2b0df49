/*
 * These tests cover reading a token as a keyword and turning tokens back into CSS text. Sources
 * are tokenized flat first, and the text tests then group the same list in place, so flat and
 * grouped output can be compared. The expected texts show that spelling, escapes and letter case
 * survive, while comments do not.
 */
#include "css_token.h"

#include <gtest/gtest.h>

#include "css_parser.h"
#include "css_tokenizer.h"

using namespace zendra;

namespace {

// Only an ident yields a keyword, anything else an empty string. Folding to lower case touches
// ASCII letters alone and leaves names that begin with "--" as written.
TEST(CssToken, TokenKeyword) {
    const struct {
        const char *name;
        const char *input;
        const char *expected;
    } cases[] = {
        {"ident folds ASCII", "COLOR", "color"},
        {"custom name as written", "--MyVar", "--MyVar"},
        {"non-ASCII letters stay", "\xC3\x89t", "\xC3\x89t"},
        {"escapes resolved", "\\43 olor", "color"},
        {"string is no keyword", "'red'", ""},
        {"function start is no keyword", "Red(", ""},
        {"hash is no keyword", "#Red", ""},
    };
    for (const auto &c : cases) {
        TZendraCssTokenList tokens = TokenizeCss(c.input);
        ASSERT_EQ(tokens.size(), 1u) << c.name;
        EXPECT_EQ(TokenKeyword(&tokens[0]), c.expected) << c.name;
    }
    EXPECT_EQ(TokenKeyword(nullptr), "");
}

TEST(CssToken, TokensToTextRoundTrips) {
    // Serialisation gives back the source, less its comments, flat or grouped.
    const struct {
        const char *name;
        const char *input;
        const char *expected;
    } cases[] = {
        {"function unspaced", "a( b )", "a( b )"},
        {"escapes and case kept", "\\41 B { C : 'd\\65' }", "\\41 B { C : 'd\\65' }"},
        {"comments gone", "a/* x */ b", "a b"},
        {"urls and numbers", "url( x.png ) 1.50E+1px 10%", "url( x.png ) 1.50E+1px 10%"},
        {"nested blocks", "f([a], {b; c})", "f([a], {b; c})"},
        {"unclosed block is closed", "(a [b", "(a [b])"},
        {"unclosed function is closed", "f(a", "f(a)"},
        {"stray closer stays", "a) b", "a) b"},
    };
    for (const auto &c : cases) {
        TZendraCssTokenList tokens = TokenizeCss(c.input);
        // The flat text has to be taken first, because grouping rewrites the list in place.
        std::string flat = TokensToText(tokens, 0, -1, false);
        GroupComponentValues(tokens);
        EXPECT_EQ(TokensToText(tokens, 0, -1, false), c.expected) << c.name;
        // The missing closer is added only once a block has been grouped, so for these rows the
        // flat text differs from the expected one.
        if (std::string_view(c.name).find("unclosed") == std::string_view::npos) {
            EXPECT_EQ(flat, c.expected) << c.name;
        }
    }
}

// With spacing on, one space goes between neighbours in addition to the whitespace tokens
// themselves, so ws between two tokens comes out as three spaces. A count past the end is cut
// short, and a start past the end gives empty text.
TEST(CssToken, TokensToTextRangesAndSpacing) {
    TZendraCssTokenList tokens = TokenizeCss("f(a,b) c d");
    GroupComponentValues(tokens);
    // f(...), ws, c, ws, d
    EXPECT_EQ(TokensToText(tokens, 0, -1, true), "f(a , b)   c   d");
    EXPECT_EQ(TokensToText(tokens, 2, 1, false), "c");
    EXPECT_EQ(TokensToText(tokens, 2, 100, false), "c d");
    EXPECT_EQ(TokensToText(tokens, 9, -1, false), "");
    EXPECT_EQ(TokenToText(&tokens[0], false), "f(a,b)");
}

} // namespace
