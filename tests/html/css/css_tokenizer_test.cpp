/*
 * These tests pin down how CSS text becomes a flat run of tokens. One table checks the kinds and
 * values of the tokens, another the source text each token stands for, and a third reads token by
 * token with whitespace passed over. The last test covers the step that normalises newlines and
 * NUL bytes. Rows are compared as text, so a mismatch shows the whole token run under the row's
 * name.
 */
#include "css_tokenizer.h"

#include <gtest/gtest.h>

#include "css_token_describe.h"

using namespace zendra;
using csstest::DescribeTokens;

namespace {

// The input is a std::string and not a C string so that a row can hold a NUL byte, given with an
// explicit length.
struct TokenCase {
    const char *name;
    std::string input;
    std::string expected;
};

// The "/i" and "/n" marks follow the way a number is written, not its value: 5e2 is "/n" although
// it is whole, while a percentage is "/i" even at 1.5. Large values are capped, so 1e31 becomes
// 1e30, and 1e-61 becomes 0. An "e" with no digits after it starts a unit. A url( followed by a
// quoted string is an ordinary function start, with the string as a token of its own.
TEST(CssTokenizer, Tokens) {
    const TokenCase cases[] = {
        {"empty", "", ""},
        {"unclosed comment", "/* never closed", ""},
        {"comment joins nothing", "a/**/b", "ident:a ident:b"},
        {"comment between spaces", "a /**/ b", "ident:a ws ws ident:b"},
        {"integer", "5", "num:5/i"},
        {"fraction", "5.0", "num:5/n"},
        {"exponent", "5e2", "num:500/n"},
        {"percentage is integer", "1.5%", "pct:1.5/i"},
        {"dot without digit", "5.", "num:5/i '.'"},
        {"capped dimension", "1e31px", "dim:1e+30/npx"},
        {"flushed exponent", "1e-61", "num:0/n"},
        {"signed numbers", "+.5 -3e+1", "num:0.5/n ws num:-30/n"},
        {"e without digits is a unit", "3e", "dim:3/ie"},
        {"unrestricted hash", "#1a", "hash:1a"},
        {"id hash", "#a1", "hash:a1/id"},
        {"lone hash", "# x", "'#' ws ident:x"},
        {"url", "url( foo )", "url:foo"},
        {"url any case", "URL(x)", "url:x"},
        {"quoted url", "url( 'x')", "func:url ws str:x ')'"},
        {"url with space", "url(a b)", "badurl"},
        {"url with paren", "url(a(b)", "badurl"},
        {"url escape", "url(a\\)b)", "url:a)b"},
        {"bad url skips an escaped closer", "url(a b\\) c) d", "badurl ws ident:d"},
        {"bad string at newline", "'ab\nc", "badstr ws ident:c"},
        {"string at end", "'ab", "str:ab"},
        {"string escapes", "'a\\\nb\\62'", "str:abb"},
        {"backslash before newline", "\\\nx", "'\\' ws ident:x"},
        {"hex escape eats one space", "\\41 x", "ident:Ax"},
        {"escape of nothing", "a\\", "ident:a\xEF\xBF\xBD"},
        {"escape out of range", "\\110000 ,\\0 ,\\D800",
         "ident:\xEF\xBF\xBD ',' ident:\xEF\xBF\xBD ',' ident:\xEF\xBF\xBD"},
        {"nul in a name", std::string("a\0b", 3),
         "ident:a\xEF\xBF\xBD"
         "b"},
        {"cr lf is one newline", "a\r\nb", "ident:a ws ident:b"},
        {"cdc", "-->", "cdc"},
        {"cdo", "<!--", "cdo"},
        {"almost cdo", "<!-", "'<' '!' '-'"},
        {"punctuation is delimiters", "(){}[],:;", "'(' ')' '{' '}' '[' ']' ',' ':' ';'"},
        {"function start", "rgb(1)", "func:rgb num:1/i ')'"},
        {"at keyword", "@media @1", "at:media ws '@' num:1/i"},
        {"custom name", "--x -a -1", "ident:--x ws ident:-a ws num:-1/i"},
        {"non-ascii starts a name", "\xC3\xA9t\xC3\xA9", "ident:\xC3\xA9t\xC3\xA9"},
        // A malformed byte reads as U+FFFD, a name character; reading goes on after it.
        {"stray continuation byte", ")\x80)", "')' ident:\xEF\xBF\xBD ')'"},
        {"truncated sequence at end", "a \xE2\x82", "ident:a ws ident:\xEF\xBF\xBD"},
    };
    for (const TokenCase &c : cases)
        EXPECT_EQ(DescribeTokens(TokenizeCss(c.input)), c.expected) << c.name;
}

// Slices are joined with "|" to show where one token's source ends and the next begins. In "url(
// 'x')" the function token takes the first of the two spaces and the whitespace token gets the
// other. Newlines appear in their normalised form: CR LF and the form feed give two line feeds.
TEST(CssTokenizer, SourceSlices) {
    const TokenCase cases[] = {
        {"comment before a token is not part of it", "/*x*/a", "a"},
        {"whitespace run", "a \t\n b", "a| \t\n |b"},
        {"escapes as written", "\\41 x", "\\41 x"},
        {"url with its spaces", "url( foo ) x", "url( foo )| |x"},
        {"quoted url keeps one space for the whitespace token", "url(  'x')", "url( | |'x'|)"},
        {"dimension", "1e3px", "1e3px"},
        {"percentage", "-1.5%", "-1.5%"},
        {"string with quotes", "\"a\\\"b\"", "\"a\\\"b\""},
        {"bad string without its newline", "'a\n", "'a|\n"},
        {"preprocessed newline", "a\r\n\fb", "a|\n\n|b"},
        {"cdo and cdc", "<!---->", "<!--|-->"},
        {"names and delimiters spelled by their text", "@m #h f(.", "@m| |#h| |f(|."},
        {"escaped names as written", "@\\6d  #\\68  \\66(", "@\\6d | |#\\68 | |\\66("},
    };
    for (const TokenCase &c : cases) {
        std::string slices;
        for (const TZendraCssToken &t : TokenizeCss(c.input)) {
            if (!slices.empty())
                slices += '|';
            // The token's own source text is used, so escapes and number spellings come back as
            // they were written.
            slices += TokenToText(&t, false);
        }
        EXPECT_EQ(slices, c.expected) << c.name;
    }
}

// Whitespace passed over is what a reader dropping whitespace tokens would drop, comments and all.
TEST(CssTokenizer, ReadingPastWhitespace) {
    const TokenCase cases[] = {
        {"runs between tokens", "a  b\t\nc", "ident:a ident:b ident:c"},
        {"comments inside a run", " /* x */ a /**/\n/**/ b", "ident:a ident:b"},
        {"whitespace after a comment that ends the text", "a/**/ ", "ident:a"},
        {"a quoted url keeps its function", "url( 'x' )", "func:url str:x ')'"},
    };
    for (const TokenCase &c : cases) {
        TZendraCssTokenizer tokenizer(c.input);
        TZendraCssTokenList read;
        // The end token stops the loop before it can be stored. One token object serves all the
        // reads, so ReadToken has to replace whatever the previous token left in it, or old text
        // would show up in the description.
        for (TZendraCssToken t; tokenizer.ReadToken(t, true), t.Kind != ctkEnd;)
            read.push_back(t);
        EXPECT_EQ(DescribeTokens(read), c.expected) << c.name;
    }
}

// A false result means that nothing needed changing and the output string was not written, so a
// caller goes on with its own input.
TEST(CssTokenizer, PreprocessLeavesCleanTextAlone) {
    std::string out = "untouched";
    EXPECT_FALSE(PreprocessCss("a { b: c }", out));
    EXPECT_EQ(out, "untouched");
    // The length 5 is needed to include the NUL. CR, CR LF and the form feed become one line feed
    // each, and the NUL becomes the three bytes of U+FFFD.
    ASSERT_TRUE(PreprocessCss(std::string("\r\r\n\f\0", 5), out));
    EXPECT_EQ(out, "\n\n\n\xEF\xBF\xBD");
}

} // namespace
