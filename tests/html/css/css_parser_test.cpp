/*
 * Checks that CSS text becomes the expected rules and declarations. Text is tokenized, parsed from
 * a token list or straight from a tokenizer, and the result is rendered as a compact string that a
 * table or a second parsing route must match. The early tests fix the basic results, including how
 * deep blocks may nest; the later ones use those results as a baseline for moving tokens,
 * streaming, dropping whitespace and reading blocks left open. Parser options are set before the
 * first rule is consumed, and a block left open has to be read before the next rule is asked for.
 */
#include "css_parser.h"

#include <gtest/gtest.h>

#include "css_token_describe.h"
#include "css_tokenizer.h"

using namespace zendra;
using csstest::DescribeTokens;
using csstest::Enclosed;

namespace {

// The token list is a temporary, so it is passed as an rvalue, just as std::move passes one in
// TakingTokensOverGivesTheSameRules. Tests that need the tokens afterwards call ParseRawRules with
// a named list instead.
TZendraCssRawRuleList Rules(const std::string &css, bool topLevel = true) {
    return ParseRawRules(TokenizeCss(css), topLevel);
}

// Whitespace is significant in raw rules: the space before the brace stays at the end of the
// prelude, and those just inside the braces stay in the block. The braces themselves are not among
// the children.
TEST(CssParser, QualifiedRule) {
    auto rules = Rules("a { color: red }");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_FALSE(rules[0]->IsAtRule);
    EXPECT_EQ(DescribeTokens(rules[0]->Prelude), "ident:a ws");
    ASSERT_TRUE(rules[0]->Block);
    EXPECT_EQ(DescribeTokens(rules[0]->Block->Children), "ws ident:color ':' ws ident:red ws");
}

// A qualified rule exists only once its block starts, so a lone "a" yields nothing, while an
// at-rule may end at a semicolon or at the end of the text. That also explains the case with
// topLevel false: "<!--" joins the first prelude, and the closing "-->" starts a rule that never
// gets a block and is dropped.
TEST(CssParser, RuleLists) {
    const struct {
        const char *name;
        const char *input;
        bool topLevel;
        const char *expected; // per rule: "@name prelude {block}" or "prelude {block}"
    } cases[] = {
        {"unclosed block kept", "a { color: red", true, "ident:a ws {ws ident:color ':' ws ident:red}"},
        {"rule cut before its block", "a", true, ""},
        {"at-rule without block", "@import \"x\";", true, "@import ws str:x -"},
        {"at-rule with block", "@media screen { a {} }", true, "@media ws ident:screen ws {ws ident:a ws {} ws}"},
        {"at-rule at the end", "@x y", true, "@x ws ident:y -"},
        {"cdo and cdc vanish at top level", "<!-- a {} -->", true, "ident:a ws {}"},
        {"cdo starts a rule elsewhere", "<!-- a {} -->", false, "cdo ws ident:a ws {}"},
        {"two rules", "a{}b{}", true, "ident:a {} | ident:b {}"},
    };
    for (const auto &c : cases) {
        std::string got;
        for (const auto &rule : Rules(c.input, c.topLevel)) {
            if (!got.empty())
                got += " | ";
            std::string prelude = DescribeTokens(rule->Prelude);
            // The separating space is added only when something follows the name, so an at-rule
            // with an empty prelude does not get two spaces before its block.
            if (rule->IsAtRule)
                got += "@" + rule->Name + (prelude.empty() ? "" : " ");
            got += prelude;
            // A missing block is shown as "-" and an empty one as "{}", so "@x y" and "@x y {}"
            // cannot be mistaken for each other.
            if (!rule->Block)
                got += " -";
            else {
                if (!prelude.empty() || rule->IsAtRule)
                    got += ' ';
                got += csstest::DescribeToken(*rule->Block);
            }
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// After grouping, each block is already one token with children rather than a brace followed by
// loose tokens. The parser has to take such a token as the rule's block and still find where the
// second rule begins.
TEST(CssParser, GroupedInputIsAccepted) {
    TZendraCssTokenList tokens = TokenizeCss("a { b: c } @m x { y }");
    GroupComponentValues(tokens);
    auto rules = ParseRawRules(tokens, true);
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(csstest::DescribeToken(*rules[0]->Block), "{ws ident:b ':' ws ident:c ws}");
    EXPECT_EQ(rules[1]->Name, "m");
    EXPECT_EQ(csstest::DescribeToken(*rules[1]->Block), "{ws ident:y ws}");
}

// The importance marker counts only at the very end of the value: "! important !important" keeps
// the first pair as value and removes the second. Names are lowercased except custom ones such as
// "--X", and values keep their case. A declaration with a bad start is skipped up to its
// semicolon, but a semicolon inside parentheses ends nothing, so "a: (x; y); b: c" gives two
// declarations.
TEST(CssParser, Declarations) {
    const struct {
        const char *input;
        const char *expected; // "name=value" per declaration, "!" after an important one
    } cases[] = {
        {"color: red !important", "color=ident:red!"},
        {"color: red ! IMPORTANT", "color=ident:red!"},
        {"color:!important", "color=!"},
        {"color: red !importantx", "color=ident:red ws '!' ident:importantx"},
        {"color: ! important !important", "color='!' ws ident:important!"},
        {"color red", ""},
        {"COLOR: Red", "color=ident:Red"},
        {"--X: A", "--X=ident:A"},
        {"123: x; color: red", "color=ident:red"},
        {"a: (x; y); b: c", "a=(ident:x ';' ws ident:y) | b=ident:c"},
        {"; ;a:b;;", "a=ident:b"},
        {"a:", "a="},
    };
    for (const auto &c : cases) {
        TZendraCssRawDeclarationList declarations;
        TZendraCssRawRuleList rules;
        ParseRawDeclarations(TokenizeCss(c.input), declarations, rules);
        std::string got;
        for (const auto &d : declarations) {
            if (!got.empty())
                got += " | ";
            got += d.Name + "=" + DescribeTokens(d.Value) + (d.Important ? "!" : "");
        }
        EXPECT_EQ(got, c.expected) << c.input;
        // Input that fails as a declaration, such as "color red", must not turn up as a nested
        // rule either.
        EXPECT_TRUE(rules.empty()) << c.input;
    }
}

// A nested rule ends with its block and needs no semicolon, so "c: d" right after one is still
// read as a declaration. The two lists are separate, so the order between a declaration and a rule
// is not kept. The final ".x { }" lands in neither list: a block opening with "&" or an at-keyword
// is taken as a nested rule here, one opening with "." is not.
TEST(CssParser, NestedRulesBesideDeclarations) {
    TZendraCssRawDeclarationList declarations;
    TZendraCssRawRuleList rules;
    ParseRawDeclarations(TokenizeCss("a: b; & .child { x: y } c: d; @media print { a: b } .x { }"), declarations,
                         rules);
    ASSERT_EQ(declarations.size(), 2u);
    EXPECT_EQ(declarations[0].Name, "a");
    EXPECT_EQ(declarations[1].Name, "c");
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_FALSE(rules[0]->IsAtRule);
    EXPECT_EQ(DescribeTokens(rules[0]->Prelude), "'&' ws '.' ident:child ws");
    EXPECT_TRUE(rules[1]->IsAtRule);
    EXPECT_EQ(rules[1]->Name, "media");
    ASSERT_TRUE(rules[1]->Block);
    EXPECT_EQ(DescribeTokens(rules[1]->Block->Children), "ws ident:a ':' ws ident:b ws");
}

// Counts levels by following the first child only, so it suits inputs whose nest comes first at
// each level. The walk ends at a token that is no block, or at null after an empty block, which
// relies on IsBlockToken accepting null. innermostEmpty describes the last block visited and is
// left untouched if the first token is no block: "((y))" gives 2 and false, "(())" gives 2 and
// true.
int NestingDepth(const TZendraCssToken *t, bool &innermostEmpty) {
    int depth = 0;
    while (IsBlockToken(t)) {
        ++depth;
        innermostEmpty = t->Children.empty();
        t = t->Children.empty() ? nullptr : &t->Children[0];
    }
    return depth;
}

// Blocks keep their content down to level 256; a block at level 257 is kept but emptied, so 300
// parentheses measure 257. In the mixed case "{" is level 257 and its content is skipped: the "]"
// does not close the "(" before it, then ")" and "}" close their own openers, leaving exactly 256
// "]" for the outer blocks.
TEST(CssParser, NestingLimit) {
    const struct {
        const char *name;
        std::string input;
        int depth;
        const char *after;
    } cases[] = {
        {"300 parentheses", std::string(300, '(') + std::string(300, ')') + " x", 257, "ws ident:x"},
        {"256 levels are kept whole", std::string(256, '(') + "y" + std::string(256, ')') + " x", 256, "ws ident:x"},
        {"functions count as levels",
         [] {
             std::string s;
             for (int i = 0; i < 300; ++i)
                 s += "f(";
             return s + std::string(300, ')') + " x";
         }(),
         257, "ws ident:x"},
        {"mixed closers skip by their own kind", std::string(256, '[') + "{(])}" + std::string(256, ']') + " x", 257,
         "ws ident:x"},
    };
    for (const auto &c : cases) {
        TZendraCssTokenList tokens = TokenizeCss(c.input);
        GroupComponentValues(tokens);
        ASSERT_FALSE(tokens.empty()) << c.name;
        bool innermostEmpty = false;
        EXPECT_EQ(NestingDepth(&tokens[0], innermostEmpty), c.depth) << c.name;
        if (c.depth > kCssMaxNesting) {
            EXPECT_TRUE(innermostEmpty) << c.name;
        }
        // With the nest removed, the rest must be just the text after it. A skip that used one
        // closer too few or too many would leave a stray closer here or swallow the "x".
        tokens.erase(tokens.begin());
        EXPECT_EQ(DescribeTokens(tokens), c.after) << c.name;
    }
}

TEST(CssParser, DeepNestingStaysBoundedInStack) {
    // Far past the limit: skipping keeps its own stack, and every tree stays 257 levels deep,
    // so copying, serialising and freeing it recurse no further either.
    const int levels = 200000;
    std::string deep;
    for (int i = 0; i < levels; ++i)
        deep += i % 3 == 0 ? "(" : i % 3 == 1 ? "[" : "f(";
    // The closers and the second rule stand inside the unclosed nest, whose innermost opener is a
    // "[", so no "}" here can end the block of "a".
    std::string css = "a { b: " + deep + " } c { d: e }";
    auto rules = ParseRawRules(TokenizeCss(css), true);
    ASSERT_EQ(rules.size(), 1u); // the unclosed nest swallows the rest of the input
    TZendraCssRawDeclarationList declarations;
    TZendraCssRawRuleList nested;
    ParseRawDeclarations(rules[0]->Block->Children, declarations, nested);
    ASSERT_EQ(declarations.size(), 1u);
    bool innermostEmpty = false;
    EXPECT_EQ(NestingDepth(&declarations[0].Value[0], innermostEmpty), kCssMaxNesting + 1);
    EXPECT_TRUE(innermostEmpty);
    EXPECT_FALSE(IsValidComponentValues(declarations[0].Value));
    EXPECT_FALSE(TokensToText(declarations[0].Value, 0, -1, true).empty());

    // The same bound is checked on GroupComponentValues called directly: 200000 loose brace tokens
    // must fold into one tree.
    TZendraCssTokenList flat = TokenizeCss(std::string(levels, '{'));
    GroupComponentValues(flat);
    ASSERT_EQ(flat.size(), 1u);
    EXPECT_EQ(NestingDepth(&flat[0], innermostEmpty), kCssMaxNesting + 1);
}

// Stripping also reaches inside the function because grouping has already made its arguments
// children. Without cppGroup the function stays a bare opening token, with its arguments and ")"
// beside it in the flat list.
TEST(CssParser, PostprocessGroupsThenStrips) {
    EXPECT_EQ(DescribeTokens(TokenizeCssValue(" f( a , b ) c", cppGroup | cppStripWhitespace, nullptr)),
              "f(ident:a ',' ident:b) ident:c");
    EXPECT_EQ(DescribeTokens(TokenizeCssValue("f( a )", cppGroup, nullptr)), "f(ws ident:a ws)");
    EXPECT_EQ(DescribeTokens(TokenizeCssValue("f( a )", 0, nullptr)), "func:f ws ident:a ws ')'");
}

} // namespace

namespace {

// Every rule ends with ";" and its prelude is bracketed, so empty parts stay visible: "@n;"
// becomes "@n[]-;" and a bare "{}" becomes "q[]{};".
std::string DescribeRules(const TZendraCssRawRuleList &rules) {
    std::string out;
    for (const auto &r : rules)
        out += (r->IsAtRule ? "@" + r->Name : std::string("q")) + "[" + DescribeTokens(r->Prelude) + "]" +
               (r->Block ? csstest::DescribeToken(*r->Block) : "-") + ";";
    return out;
}

// The rules are returned after the parser and tokenizer have been destroyed, so a caller
// describing them also checks that they do not depend on either.
TZendraCssRawRuleList StreamRules(std::string_view css, bool topLevel) {
    TZendraCssTokenizer tokenizer(css);
    TZendraCssParser parser(tokenizer);
    TZendraCssRawRuleList rules;
    parser.ConsumeRuleList(topLevel, rules);
    return rules;
}

TEST(CssParser, TakingTokensOverGivesTheSameRules) {
    const char *sheets[] = {
        "a { b: c } @m x { y: z; & d { e: f } } g",
        "@import 'x'; <!-- h, i { j: k !important } --> @n;",
        "{}{}((]) l { m: n(o, [p]) }",
    };
    for (const char *css : sheets) {
        TZendraCssTokenList tokens = TokenizeCss(css);
        // The copying call has to come first: the next line moves the same list away, and nothing
        // may read tokens after that.
        std::string copied = DescribeRules(ParseRawRules(tokens, true));
        EXPECT_EQ(DescribeRules(ParseRawRules(std::move(tokens), true)), copied) << css;
        EXPECT_EQ(DescribeRules(StreamRules(css, true)), copied) << css;
        EXPECT_EQ(DescribeRules(StreamRules(css, false)), DescribeRules(ParseRawRules(TokenizeCss(css), false))) << css;
        // The same sheets are now read as the content of a block, which sends their malformed
        // parts down the declaration path. They are tokenized again because the first list has
        // been moved from, and here too the copying call precedes the moving one.
        TZendraCssRawDeclarationList copiedDeclarations, takenDeclarations;
        TZendraCssRawRuleList copiedRules, takenRules;
        TZendraCssTokenList again = TokenizeCss(css);
        ParseRawDeclarations(again, copiedDeclarations, copiedRules);
        ParseRawDeclarations(std::move(again), takenDeclarations, takenRules);
        EXPECT_EQ(DescribeRules(takenRules), DescribeRules(copiedRules)) << css;
        ASSERT_EQ(takenDeclarations.size(), copiedDeclarations.size()) << css;
        for (size_t i = 0; i < copiedDeclarations.size(); ++i)
            EXPECT_EQ(DescribeTokens(takenDeclarations[i].Value), DescribeTokens(copiedDeclarations[i].Value));
    }
}

// A style rule's block loses its whitespace at every depth; its prelude and at-rules keep theirs.
TEST(CssParser, BlocksWithoutWhitespace) {
    // The block of an at-rule is kept whole, so in "@m x { y { z: 1 } }" even the style rule
    // inside keeps its spaces. In the "p" case the nested rule belongs to a style block and loses
    // them, its prelude included.
    struct {
        const char *css, *rules;
    } cases[] = {
        {"a b { c : d( e , f ) }", "q[ident:a ws ident:b ws]{ident:c ':' d(ident:e ',' ident:f)};"},
        {"@m x { y { z: 1 } }", "@m[ws ident:x ws]{ws ident:y ws {ws ident:z ':' ws num:1/i ws} ws};"},
        {"p{ & q { r: s } }", "q[ident:p]{'&' ident:q {ident:r ':' ident:s}};"},
    };
    for (const auto &c : cases) {
        TZendraCssTokenizer tokenizer(c.css);
        TZendraCssParser streaming(tokenizer);
        streaming.BlocksWithoutWhitespace = true;
        TZendraCssRawRuleList streamed;
        streaming.ConsumeRuleList(true, streamed);
        EXPECT_EQ(DescribeRules(streamed), c.rules) << c.css;
        TZendraCssTokenList tokens = TokenizeCss(c.css);
        // The second run reads from a token list instead of the tokenizer and must give the same
        // string, so the option cannot depend on where tokens come from.
        TZendraCssParser listed(tokens);
        listed.BlocksWithoutWhitespace = true;
        TZendraCssRawRuleList rules;
        listed.ConsumeRuleList(true, rules);
        EXPECT_EQ(DescribeRules(rules), c.rules) << c.css;
    }
}

} // namespace

namespace {

// Declarations are written before nested rules, whatever their order in the source, because the
// parser returns them in two separate lists.
std::string DescribeDeclarations(const TZendraCssRawDeclarationList &declarations, const TZendraCssRawRuleList &rules) {
    std::string out;
    for (const auto &d : declarations)
        out += d.Name + "=" + DescribeTokens(d.Value) + (d.Important ? "!" : "") + ";";
    return out + DescribeRules(rules);
}

// Reads the rule list the way a style sheet does with blocks left open: "@m" rules' content as
// rules and qualified rules' content as declarations, both in place; any other block gathered.
std::string DescribeOpenRules(TZendraCssParser &parser, bool topLevel) {
    std::string out;
    // One rule object serves every turn of the loop, so each turn must finish with its content
    // before the next call refills it. Whenever BlockOpen is set, one of the branches below reads
    // the block to its end; otherwise the next call would start in the middle of that block.
    for (TZendraCssRawRule rule; parser.ConsumeNextRule(topLevel, rule);) {
        out += rule.IsAtRule ? std::string(rule.Name).insert(0, 1, '@') : std::string(1, 'q');
        out += Enclosed('[', DescribeTokens(rule.Prelude), ']');
        if (!rule.BlockOpen) {
            out += rule.Block ? csstest::DescribeToken(*rule.Block) : "-";
        } else if (rule.IsAtRule && rule.Name == "m") {
            // The recursion shares the parser: the inner loop stops where this block ends, and the
            // outer loop carries on from there. Passing false makes "<!--" inside the block start
            // a rule instead of vanishing.
            out += Enclosed('{', DescribeOpenRules(parser, false), '}');
        } else if (!rule.IsAtRule) {
            TZendraCssRawDeclarationList declarations;
            TZendraCssRawRuleList nested;
            // The declaration is reused from turn to turn, so a copy goes into the list.
            for (TZendraCssRawDeclaration d; parser.ConsumeNextDeclaration(d, nested);)
                declarations.push_back(d);
            out += Enclosed('{', DescribeDeclarations(declarations, nested), '}');
        } else {
            out += csstest::DescribeToken(parser.ReadOpenBlock());
        }
        out += ";";
    }
    return out;
}

// The same from gathered blocks, each read again by a parser of its own.
std::string DescribeGatheredRules(TZendraCssTokenList &&tokens, bool topLevel) {
    // The output format has to stay identical to that of DescribeOpenRules, since the two strings
    // are compared directly. Children are moved out of each block, which is fine because the
    // rule's block is not read again afterwards.
    std::string out;
    for (const auto &rule : ParseRawRules(std::move(tokens), topLevel)) {
        out += rule->IsAtRule ? std::string(rule->Name).insert(0, 1, '@') : std::string(1, 'q');
        out += Enclosed('[', DescribeTokens(rule->Prelude), ']');
        if (!rule->Block) {
            out += "-";
        } else if (rule->IsAtRule && rule->Name == "m") {
            out += Enclosed('{', DescribeGatheredRules(std::move(rule->Block->Children), false), '}');
        } else if (!rule->IsAtRule) {
            TZendraCssRawDeclarationList declarations;
            TZendraCssRawRuleList nested;
            ParseRawDeclarations(std::move(rule->Block->Children), declarations, nested);
            out += Enclosed('{', DescribeDeclarations(declarations, nested), '}');
        } else {
            out += csstest::DescribeToken(*rule->Block);
        }
        out += ";";
    }
    return out;
}

// Blocks read in place end where a gathered block would: at their own "}", at a stray one, or at
// the end of the text; and past the nesting bound they stand empty, as gathered ones do.
TEST(CssParser, BlocksLeftOpenReadAsGathered) {
    // Of the 300 nested "@m" blocks, those past the bound are emptied, so "a{b:c}" disappears. The
    // trailing "d" rule shows that reading in place still pairs every closer and returns to the
    // top level.
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += "@m{";
    deep += "a{b:c}" + std::string(300, '}') + " d { e: f }";
    const struct {
        const char *name;
        std::string css;
    } cases[] = {
        {"rules and declarations", "a { b: c; d: e !important } @m x { y { z: 1 } @m { w {} } } g { h: i }"},
        {"stray closer ends the block", "@m x { a } b { c: d } } e { f: g }"},
        {"text ends inside blocks", "@m x { a { b: c"},
        {"at-rule without block ends at the closer", "@m { @n y } z { }"},
        {"other blocks gathered whole", "@k x { from { a: b } } c {} @m { @k { d {} } }"},
        {"rules nested in a style block", "p { q: r; & s { t: u } v: w; @n x { y: z } }"},
        {"broken declarations", "a { ; b; c: ; : d; e: f(;) g; h: i } j { k: l"},
        {"cdo and cdc only at top level", "<!-- @m { <!-- a {} --> } -->"},
        {"nesting past the bound", deep},
    };
    for (const auto &c : cases) {
        // One gathered result is the baseline for two readers with open blocks, one fed by the
        // tokenizer and one by a token list.
        std::string gathered = DescribeGatheredRules(TokenizeCss(c.css), true);
        TZendraCssTokenizer tokenizer(c.css);
        TZendraCssParser streaming(tokenizer);
        streaming.BlocksLeftOpen = true;
        EXPECT_EQ(DescribeOpenRules(streaming, true), gathered) << c.name;
        TZendraCssTokenList tokens = TokenizeCss(c.css);
        TZendraCssParser listed(tokens);
        listed.BlocksLeftOpen = true;
        EXPECT_EQ(DescribeOpenRules(listed, true), gathered) << c.name;
    }
}

} // namespace
