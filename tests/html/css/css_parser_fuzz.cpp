// Feeds arbitrary bytes to the CSS tokenizer and rule parser and checks that tokens stay sane
// (delimiters are ASCII, texts valid UTF-8, no more tokens than bytes), that grouped trees stay
// within the nesting limit, and that rules, declarations and the token-list utilities run on
// whatever comes out; and that blocks left open for the reader end where gathered ones do, read
// as a style sheet reads them too: into one rule and one declaration that keep their storage.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "css_parser.h"
#include "css_tokenizer.h"
#include "dom_startup.h"
#include "zendra_unicode.h"

using namespace zendra;

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

void CheckTree(const TZendraCssTokenList &list, int depth) {
    Check(depth <= kCssMaxNesting + 1);
    for (const TZendraCssToken &t : list) {
        Check(t.Kind < 0 || t.Kind == ctkWhitespace ||
              (t.Kind >= 1 && t.Kind <= 127 && t.Kind != 9 && t.Kind != 10 && t.Kind != 32));
        Check(Utf8Repair(t.Text) == t.Text);
        Check(IsBlockToken(&t) || t.Children.empty());
        CheckTree(t.Children, depth + 1);
    }
}

void ReadDeclarations(const TZendraCssTokenList &block, int depth) {
    TZendraCssRawDeclarationList declarations;
    TZendraCssRawRuleList rules;
    ParseRawDeclarations(block, declarations, rules);
    for (auto &d : declarations) {
        Check(!d.Name.empty());
        if (!d.Value.empty()) {
            Check(!IsCssWhitespace(&d.Value.front()) && !IsCssWhitespace(&d.Value.back()));
        }
        IsValidDeclarationValue(d.Value, 0);
        SplitTokensAtCommas(d.Value);
        StripWhitespaceTokens(d.Value, [](const TZendraCssToken *before, const TZendraCssToken *) {
            return before && before->Kind == ctkIdent;
        });
    }
    for (auto &r : rules)
        if (r->Block && depth < 4)
            ReadDeclarations(r->Block->Children, depth + 1);
}

void CheckSameRules(const TZendraCssRawRuleList &got, const TZendraCssRawRuleList &rules) {
    Check(got.size() == rules.size());
    for (size_t i = 0; i < rules.size(); ++i) {
        Check(got[i]->Name == rules[i]->Name && got[i]->IsAtRule == rules[i]->IsAtRule);
        Check(TokensToText(got[i]->Prelude, 0, -1, true) == TokensToText(rules[i]->Prelude, 0, -1, true));
        Check(!got[i]->Block == !rules[i]->Block);
        if (rules[i]->Block)
            Check(TokenToText(&*got[i]->Block, true) == TokenToText(&*rules[i]->Block, true));
    }
}

// The rules as a reader of blocks left open sees them, each block gathered by ReadOpenBlock.
TZendraCssRawRuleList OpenRules(std::string_view text) {
    TZendraCssTokenizer tokenizer(text);
    TZendraCssParser parser(tokenizer);
    parser.BlocksLeftOpen = true;
    TZendraCssRawRuleList rules;
    for (auto rule = std::make_unique<TZendraCssRawRule>(); parser.ConsumeNextRule(true, *rule);) {
        if (rule->BlockOpen)
            rule->Block = parser.ReadOpenBlock();
        rules.push_back(std::move(rule));
        rule = std::make_unique<TZendraCssRawRule>();
    }
    return rules;
}

// A declaration list as text: each name, value and importance.
std::string DeclarationsText(const TZendraCssRawDeclarationList &declarations) {
    std::string text;
    for (const TZendraCssRawDeclaration &d : declarations)
        text += d.Name + ":" + TokensToText(d.Value, 0, -1, true) + (d.Important ? "!;" : ";");
    return text;
}

// As a style sheet reads: one rule reused from rule to rule, its lists filled in place; the
// declarations of a qualified rule's block read in place into one reused declaration and
// compared with those of the same block gathered; every other block gathered as before.
void CheckReusedReads(std::string_view text, const TZendraCssRawRuleList &rules) {
    TZendraCssTokenizer tokenizer(text);
    TZendraCssParser parser(tokenizer);
    parser.BlocksLeftOpen = true;
    size_t i = 0;
    for (TZendraCssRawRule rule; parser.ConsumeNextRule(true, rule); ++i) {
        Check(i < rules.size() && rule.IsAtRule == rules[i]->IsAtRule && rule.Name == rules[i]->Name);
        Check(TokensToText(rule.Prelude, 0, -1, true) == TokensToText(rules[i]->Prelude, 0, -1, true));
        if (!rule.BlockOpen) {
            Check(!rule.Block == !rules[i]->Block);
            continue;
        }
        Check(rules[i]->Block.has_value());
        if (rule.IsAtRule) {
            TZendraCssToken block = parser.ReadOpenBlock();
            Check(TokenToText(&block, true) == TokenToText(&*rules[i]->Block, true));
            continue;
        }
        TZendraCssRawDeclarationList inPlace, gathered;
        TZendraCssRawRuleList nested;
        while (parser.ConsumeNextDeclaration(parser.Declaration, nested))
            inPlace.push_back(parser.Declaration);
        ParseRawDeclarations(rules[i]->Block->Children, gathered, nested);
        Check(DeclarationsText(inPlace) == DeclarationsText(gathered));
    }
    Check(i == rules.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = (ZendraDomStartup(), true);
    (void)started;
    std::string_view text(reinterpret_cast<const char *>(data), size);
    TZendraCssTokenList tokens = TokenizeCss(text);
    Check(tokens.size() <= size * 3); // a NUL grows to three bytes, each at most one token
    CheckTree(tokens, 0);
    for (const TZendraCssToken &t : tokens)
        Check(!TokenToText(&t, false).empty());

    TZendraCssRawRuleList rules = ParseRawRules(tokens, true);
    for (const auto &rule : rules)
        if (rule->Block)
            ReadDeclarations(rule->Block->Children, 0);
    // Taking the tokens over, or reading them straight from the tokenizer, must give what copying
    // them gives.
    TZendraCssTokenList copy;
    CopyTokens(tokens, copy);
    CheckSameRules(ParseRawRules(std::move(copy), true), rules);
    TZendraCssTokenizer tokenizer(text);
    TZendraCssParser streaming(tokenizer);
    TZendraCssRawRuleList streamed;
    streaming.ConsumeRuleList(true, streamed);
    CheckSameRules(streamed, rules);
    CheckSameRules(OpenRules(text), rules);
    CheckReusedReads(text, rules);

    GroupComponentValues(tokens);
    CheckTree(tokens, 0);
    TokensToText(tokens, 0, -1, true);
    IsValidComponentValues(tokens);
    TZendraCssRawRuleList grouped = ParseRawRules(tokens, false);
    (void)grouped;
    return 0;
}
