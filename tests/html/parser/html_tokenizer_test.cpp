/*
 * Checks the tokenizer by turning its token stream into short text lines and comparing them with
 * lines written by hand. Tokenize sets the start state, the CDATA flag and the last start tag name
 * before the first NextToken, then pulls tokens into one reused object until the end of file. The
 * table tests feed it rows of input and expected lines. The end-of-file test drives a tokenizer
 * directly, because Tokenize stops at the first end token.
 */
#include "html_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dom_startup.h"

namespace zendra {
namespace {

// One line per token: S/E name attrs [/], C data, D name|public|system|quirks, T text, EOF.
// Adjacent character tokens are joined; "#" + hex marks a U+0000 token.
std::vector<std::string> Tokenize(std::string text, TZendraTokenizerState state = tsData, bool cdata = false,
                                  const char *lastStartTag = "") {
    ZendraDomStartup();
    TZendraTokenizer tokenizer(std::move(text));
    tokenizer.SetState(state);
    tokenizer.SetCdataAllowed(cdata);
    tokenizer.SetLastStartTagName(lastStartTag);
    std::vector<std::string> out;
    TZendraToken token;
    // Each pass takes one token, and 10000 is far more than these short inputs need, so a
    // tokenizer that never reaches the end fails the test instead of hanging it.
    for (int guard = 0; guard < 10000; ++guard) {
        tokenizer.NextToken(token);
        std::string line;
        switch (token.Kind) {
        case tkStartTag:
        case tkEndTag:
            line = (token.Kind == tkStartTag ? "S " : "E ") + token.Name;
            // A name without a value prints as "name=". In "<a =x>" the attribute is named "=x"
            // and has no value, which makes the line "S a =x=".
            for (const TZendraHtmlAttribute &a : token.Attributes)
                line += " " + a.Name + "=" + a.Value;
            if (token.SelfClosing)
                line += " /";
            break;
        case tkComment:
            line = "C " + token.Data;
            break;
        case tkDoctype:
            line = "D " + token.Name + "|" + token.PublicId + "|" + token.SystemId + "|" +
                   (token.ForceQuirks ? "quirks" : "");
            break;
        case tkCharacter: {
            // In the data state a NUL comes through as code point 0 and prints as "#0"; the
            // RCDATA, raw text and script data rows below expect U+FFFD instead.
            std::string data = token.CodePoint == 0 ? std::string("#0") : token.Data;
            // Only character lines start with "T ", so the prefix tells whether the token before
            // was text too. Joining makes the result independent of how the tokenizer cuts text
            // up: the two code points of "&fjlig;" give one "T fj".
            if (!out.empty() && out.back().rfind("T ", 0) == 0)
                out.back() += data;
            else
                out.push_back("T " + data);
            continue;
        }
        case tkEndOfFile:
            out.push_back("EOF");
            return out;
        }
        out.push_back(line);
    }
    ADD_FAILURE() << "no end of file";
    return out;
}

using Lines = std::vector<std::string>;

TEST(HtmlTokenizer, EdgeCases) {
    // Rows with a NUL pass a byte count, because std::string made from a plain literal stops at
    // the first zero byte. Change such an input and its count must change too. "\xFF" and "b" are
    // separate literals because b is a hex digit and would become part of the escape.
    struct Case {
        const char *name;
        std::string input;
        Lines want;
    } cases[] = {
        {"empty", "", {"EOF"}},
        {"final less-than", "a<", {"T a<", "EOF"}},
        {"final less-than slash", "</", {"T </", "EOF"}},
        {"empty end tag", "</>", {"EOF"}},
        {"processing instruction", "<?x>", {"C ?x", "EOF"}},
        {"bang", "<!x>", {"C x", "EOF"}},
        {"attributes", "<A HREF=x b=1 B=2>", {"S a href=x b=1", "EOF"}},
        {"self-closing", "<br/>", {"S br /", "EOF"}},
        {"equals first", "<a =x>", {"S a =x=", "EOF"}},
        {"unquoted specials", "<a b=x\"'<=`c>", {"S a b=x\"'<=`c", "EOF"}},
        {"empty value before >", "<a b=>", {"S a b=", "EOF"}},
        {"cut-off tag", "<a b", {"EOF"}},
        {"doctype public", "<!DOCTYPE html PUBLIC 'p'>", {"D html|p||", "EOF"}},
        {"doctype system", "<!doctype HTML system \"s\">", {"D html||s|", "EOF"}},
        {"doctype no name", "<!DOCTYPE>", {"D |||quirks", "EOF"}},
        {"doctype at end", "<!DOCTYPE html", {"D html|||quirks", "EOF"}},
        {"doctype bogus", "<!DOCTYPE html x>", {"D html|||quirks", "EOF"}},
        {"cr lf in value", "<a b='1\r\n2\r3'>", {"S a b=1\n2\n3", "EOF"}},
        {"cr lf in text", "a\r\nb\rc", {"T a\nb\nc", "EOF"}},
        {"nul in data", std::string("a\0b", 3), {"T a#0b", "EOF"}},
        {"nul in tag name", std::string("<a\0>", 4), {"S a\xEF\xBF\xBD", "EOF"}},
        {"comment", "<!--x-->", {"C x", "EOF"}},
        {"comment dashes", "<!--a--b-->", {"C a--b", "EOF"}},
        {"comment bang", "<!--a--!b-->", {"C a--!b", "EOF"}},
        {"comment short end", "<!-->", {"C ", "EOF"}},
        {"comment at end", "<!--a", {"C a", "EOF"}},
        {"nul after dashes stays", std::string("<!--a-\0-->", 10), {std::string("C a-\0", 5), "EOF"}},
        {"nul in comment", std::string("<!--\0-->", 8), {"C \xEF\xBF\xBD", "EOF"}},
        {"cdata not allowed", "<![CDATA[x]]>", {"C [CDATA[x]]", "EOF"}},
        {"byte order mark is text", "\xEF\xBB\xBFx", {"T \xEF\xBB\xBFx", "EOF"}},
        {"malformed utf-8",
         "a\xFF"
         "b",
         {"T a\xEF\xBF\xBD"
          "b",
          "EOF"}},
        {"reference in text", "&amp;&lt;x", {"T &<x", "EOF"}},
        {"two code points", "&fjlig;", {"T fj", "EOF"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Tokenize(c.input), c.want) << c.name;
}

TEST(HtmlTokenizer, TwentyAttributesKeepTheFirstOfADuplicate) {
    std::string tag = "<p";
    // Writes a0=0 to a18=18 and then a3=19, so only the last attribute repeats a name.
    for (int i = 0; i < 20; ++i)
        tag += " a" + std::to_string(i == 19 ? 3 : i) + "=" + std::to_string(i);
    tag += ">";
    Lines got = Tokenize(tag);
    ASSERT_EQ(got.size(), 2u);
    // The closing space keeps "a3=3" from matching a longer value that starts with 3.
    EXPECT_NE(got[0].find(" a3=3 "), std::string::npos);
    EXPECT_EQ(got[0].find("a3=19"), std::string::npos);
    EXPECT_NE(got[0].find(" a18=18"), std::string::npos);
}

// An end tag leaves RCDATA, raw text and script data only if its whole name equals the last start
// tag name, letter case aside: "</titlex>" stays text, "</TITLE>" ends. In script data
// "<!--<script>" hides even "</title>" until a "</script>" comes.
TEST(HtmlTokenizer, RawTextStatesEndOnlyAtTheirOwnEndTag) {
    struct Case {
        const char *name;
        std::string input;
        TZendraTokenizerState state;
        Lines want;
    } cases[] = {
        {"rcdata other end tag", "a</titlex>b</TITLE>", tsRcdata, {"T a</titlex>b", "E title", "EOF"}},
        {"rcdata references", "&amp;<b>", tsRcdata, {"T &<b>", "EOF"}},
        {"rawtext no references", "&amp;</title >", tsRawtext, {"T &amp;", "E title", "EOF"}},
        {"rcdata nul", std::string("\0", 1), tsRcdata, {"T \xEF\xBF\xBD", "EOF"}},
        {"plaintext", "</plaintext>&amp;", tsPlaintext, {"T </plaintext>&amp;", "EOF"}},
        {"script escape",
         "<!--<script></script>--></title>",
         tsScriptData,
         {"T <!--<script></script>-->", "E title", "EOF"}},
        {"script escaped end", "<!--</title>", tsScriptData, {"T <!--", "E title", "EOF"}},
        {"script double escaped", "<!--<script></title>", tsScriptData, {"T <!--<script></title>", "EOF"}},
        // Raw text and script data go out in runs, which stop where a byte needs its own handling.
        {"rawtext run",
         std::string("a{b:c}\r\nd\re\0f \xC3\xA9 \xFF<x</title>", 28),
         tsRawtext,
         {"T a{b:c}\nd\ne\xEF\xBF\xBD"
          "f \xC3\xA9 \xEF\xBF\xBD<x",
          "E title", "EOF"}},
        {"script run", std::string("x=1;\r\0y<!--z", 12), tsScriptData, {"T x=1;\n\xEF\xBF\xBDy<!--z", "EOF"}},
    };
    for (const Case &c : cases) {
        // The name is "title" for the script data rows too, so the ending follows the name given
        // here and not the state.
        Lines got = Tokenize(c.input, c.state, false, "title");
        EXPECT_EQ(got, c.want) << c.name;
    }
    // No last start tag name is given here, and the "</title>" that ended RCDATA above is expected
    // back as text.
    EXPECT_EQ(Tokenize("</title>", tsRcdata), (Lines{"T </title>", "EOF"}));
}

TEST(HtmlTokenizer, CdataSectionWhenAllowed) {
    EXPECT_EQ(Tokenize("<![CDATA[x]]>y", tsData, true), (Lines{"T xy", "EOF"}));
    // Brackets are text unless they belong to a full "]]>", even two at the end of the input.
    EXPECT_EQ(Tokenize("<![CDATA[a]b]]", tsData, true), (Lines{"T a]b]]", "EOF"}));
}

// The unfinished comment comes out first as a token. Asking again past the end must then keep
// giving the end of file and not repeat the comment.
TEST(HtmlTokenizer, EndOfFileRepeats) {
    TZendraTokenizer tokenizer("<!--x");
    TZendraToken token;
    tokenizer.NextToken(token);
    EXPECT_EQ(token.Kind, tkComment);
    for (int i = 0; i < 3; ++i) {
        tokenizer.NextToken(token);
        EXPECT_EQ(token.Kind, tkEndOfFile);
    }
}

// The longest known name wins: "&notin;" is one sign, while "&notin " falls back to "&not" and
// leaves "in ". Number 128 maps through windows-1252 to the euro sign; zero, surrogates and
// numbers above 0x10FFFF become U+FFFD. In an attribute, a name without its semicolon stays as
// written before "=" or a letter, but "&amp" at the end of the value is still decoded.
TEST(HtmlTokenizer, CharacterReferences) {
    struct Case {
        const char *name;
        std::string input;
        Lines want;
    } cases[] = {
        {"amp", "&amp;", {"T &", "EOF"}},
        {"bare amp", "&amp", {"T &", "EOF"}},
        {"bare amp then x", "&ampx", {"T &x", "EOF"}},
        {"notin", "&notin;", {"T \xE2\x88\x89", "EOF"}},
        {"not then in",
         "&notin ",
         {"T \xC2\xAC"
          "in ",
          "EOF"}},
        {"zero", "&#0;", {"T \xEF\xBF\xBD", "EOF"}},
        {"windows-1252", "&#128;", {"T \xE2\x82\xAC", "EOF"}},
        {"hole stays", "&#x81;", {"T \xC2\x81", "EOF"}},
        {"surrogate", "&#xD800;", {"T \xEF\xBF\xBD", "EOF"}},
        {"too large", "&#x110000;", {"T \xEF\xBF\xBD", "EOF"}},
        {"very long", "&#9999999999;", {"T \xEF\xBF\xBD", "EOF"}},
        {"no semicolon", "&#65x", {"T Ax", "EOF"}},
        {"no digits", "&#;", {"T &#;", "EOF"}},
        {"no hex digits", "&#x;", {"T &#x;", "EOF"}},
        {"not hex", "&#xg;", {"T &#xg;", "EOF"}},
        {"space", "& x", {"T & x", "EOF"}},
        {"less-than", "&<a>", {"T &", "S a", "EOF"}},
        {"end of input", "&", {"T &", "EOF"}},
        {"unknown long name", "&" + std::string(40, 'q'), {"T &" + std::string(40, 'q'), "EOF"}},
        {"unknown then semicolon", "&xyz;", {"T &xyz;", "EOF"}},
        {"attribute amp equals",
         "<a b='&amp=' c='&ampx' d='&amp;x' e='&amp'>",
         {"S a b=&amp= c=&ampx d=&x e=&", "EOF"}},
        {"attribute numeric", "<a b=&#65x>", {"S a b=Ax", "EOF"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Tokenize(c.input), c.want) << c.name;
}

} // namespace
} // namespace zendra
