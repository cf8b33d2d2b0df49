#include "css_parser.h"

#include <vector>

#include "css_tokenizer.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

char CloserOf(char opener) {
    switch (opener) {
    case '(': return ')';
    case '[': return ']';
    default: return '}';
    }
}

bool IsOpener(const TZendraCssToken *t) {
    return t && (t->Kind == '(' || t->Kind == '[' || t->Kind == '{');
}

int32_t KindOf(const TZendraCssToken *t) { return t ? t->Kind : ctkEnd; }

bool IsImportantIdent(const TZendraCssToken *t) {
    return t && t->Kind == ctkIdent && t->Text.size() == 9 && SameTextAscii(t->Text, "important");
}

}  // namespace

const TZendraCssToken *TZendraCssParser::Next() {
    if (size_t(Index) >= Tokens.size())
        return nullptr;
    return Tokens[size_t(Index++)].get();
}

const TZendraCssToken *TZendraCssParser::Peek() const {
    return size_t(Index) < Tokens.size() ? Tokens[size_t(Index)].get() : nullptr;
}

// A taken slot is never read again: stepping back only ever follows a Next whose token was not
// taken.
std::unique_ptr<TZendraCssToken> TZendraCssParser::TakeLast() {
    if (Taken)
        return std::move((*Taken)[size_t(Index - 1)]);
    return CopyToken(Tokens[size_t(Index - 1)].get());
}

std::unique_ptr<TZendraCssToken> TZendraCssParser::ConsumeComponentValue() {
    const TZendraCssToken *t = Next();
    if (!t)
        return nullptr;
    bool isFunction = t->Kind == ctkFunctionName;
    if (!isFunction && !IsOpener(t))
        return TakeLast();
    if (Depth >= kCssMaxNesting) {
        SkipBlock(isFunction ? ')' : CloserOf(char(t->Kind)));
        return isFunction ? CreateCssTextToken(ctkFunction, t->Text) : CreateCssToken(-100 - t->Kind);
    }
    ++Depth;
    auto value = isFunction ? ConsumeFunction(t->Text) : ConsumeSimpleBlock(char(t->Kind));
    --Depth;
    return value;
}

std::unique_ptr<TZendraCssToken> TZendraCssParser::ConsumeSimpleBlock(char opener) {
    auto block = CreateCssToken(-100 - opener);
    char closer = CloserOf(opener);
    for (;;) {
        const TZendraCssToken *t = Next();
        if (!t || t->Kind == closer)
            return block;
        --Index;
        block->Children.push_back(ConsumeComponentValue());
    }
}

std::unique_ptr<TZendraCssToken> TZendraCssParser::ConsumeFunction(const std::string &name) {
    auto function = CreateCssTextToken(ctkFunction, name);
    for (;;) {
        const TZendraCssToken *t = Next();
        if (!t || t->Kind == ')')
            return function;
        --Index;
        function->Children.push_back(ConsumeComponentValue());
    }
}

// An explicit stack of expected closers, so that skipping any depth costs no recursion.
void TZendraCssParser::SkipBlock(char closer) {
    std::vector<char> expected;
    expected.reserve(16);
    expected.push_back(closer);
    while (!expected.empty()) {
        const TZendraCssToken *t = Next();
        if (!t)
            return;
        if (IsOpener(t))
            expected.push_back(CloserOf(char(t->Kind)));
        else if (t->Kind == ctkFunctionName)
            expected.push_back(')');
        else if (t->Kind == expected.back())
            expected.pop_back();
    }
}

void TZendraCssParser::ConsumeRuleList(bool topLevel, TZendraCssRawRuleList &rules) {
    for (;;) {
        const TZendraCssToken *t = Next();
        if (!t)
            return;
        if (t->Kind == ctkWhitespace)
            continue;
        if ((t->Kind == ctkCdo || t->Kind == ctkCdc) && topLevel)
            continue;
        --Index;
        auto rule = t->Kind == ctkAtKeyword ? ConsumeAtRule() : ConsumeQualifiedRule();
        if (rule)
            rules.push_back(std::move(rule));
    }
}

std::unique_ptr<TZendraCssRawRule> TZendraCssParser::ConsumeQualifiedRule() {
    auto rule = std::make_unique<TZendraCssRawRule>();
    for (;;) {
        const TZendraCssToken *t = Next();
        if (!t)
            return nullptr;
        if (t->Kind == ctkBraceBlock) {
            rule->Block = TakeLast();
            return rule;
        }
        if (t->Kind == '{') {
            rule->Block = ConsumeSimpleBlock('{');
            return rule;
        }
        --Index;
        rule->Prelude.push_back(ConsumeComponentValue());
    }
}

std::unique_ptr<TZendraCssRawRule> TZendraCssParser::ConsumeAtRule() {
    auto rule = std::make_unique<TZendraCssRawRule>();
    rule->IsAtRule = true;
    if (const TZendraCssToken *keyword = Next())
        rule->Name = keyword->Text;
    for (;;) {
        const TZendraCssToken *t = Next();
        if (!t || t->Kind == ';')
            return rule;
        if (t->Kind == ctkBraceBlock) {
            rule->Block = TakeLast();
            return rule;
        }
        if (t->Kind == '{') {
            rule->Block = ConsumeSimpleBlock('{');
            return rule;
        }
        --Index;
        rule->Prelude.push_back(ConsumeComponentValue());
    }
}

void TZendraCssParser::ConsumeDeclarationList(TZendraCssRawDeclarationList &declarations,
                                              TZendraCssRawRuleList &rules) {
    for (;;) {
        const TZendraCssToken *t = Next();
        switch (KindOf(t)) {
        case ctkEnd:
            return;
        case ctkWhitespace:
        case ';':
            break;
        case '&':
            --Index;
            if (auto rule = ConsumeQualifiedRule())
                rules.push_back(std::move(rule));
            break;
        case ctkAtKeyword:
            --Index;
            rules.push_back(ConsumeAtRule());
            break;
        case ctkIdent: {
            TZendraCssTokenList pending;
            pending.push_back(TakeLast());
            while (Peek() && Peek()->Kind != ';')
                pending.push_back(ConsumeComponentValue());
            auto declarationParser = Consuming(pending);
            TZendraCssRawDeclaration declaration = declarationParser.ConsumeDeclaration();
            if (!declaration.Name.empty())
                declarations.push_back(std::move(declaration));
            break;
        }
        default:
            --Index;
            while (Peek() && Peek()->Kind != ';')
                ConsumeComponentValue();
            break;
        }
    }
}

TZendraCssRawDeclaration TZendraCssParser::ConsumeDeclaration() {
    TZendraCssRawDeclaration declaration;
    const TZendraCssToken *name = Next();
    if (!name)
        return declaration;
    declaration.Name = name->Text.starts_with("--") ? name->Text : AsciiLowerCase(name->Text);
    while (IsCssWhitespace(Peek()))
        Next();
    if (!IsCssDelim(Peek(), ':')) {
        declaration.Name.clear();
        return declaration;
    }
    Next();
    while (IsCssWhitespace(Peek()))
        Next();
    while (auto value = ConsumeComponentValue())
        declaration.Value.push_back(std::move(value));
    TZendraCssTokenList &value = declaration.Value;
    TrimWhitespaceTokens(value);
    if (value.size() > 1 && IsImportantIdent(value.back().get())) {
        long bang = long(value.size()) - 2;
        while (bang >= 0 && IsCssWhitespace(value[size_t(bang)].get()))
            --bang;
        if (bang >= 0 && IsCssDelim(value[size_t(bang)].get(), '!')) {
            value.erase(value.begin() + bang, value.end());
            declaration.Important = true;
            TrimWhitespaceTokens(value);
        }
    }
    return declaration;
}

TZendraCssRawRuleList ParseRawRules(const TZendraCssTokenList &tokens, bool topLevel) {
    TZendraCssRawRuleList rules;
    TZendraCssParser parser(tokens);
    parser.ConsumeRuleList(topLevel, rules);
    return rules;
}

TZendraCssRawRuleList ParseRawRules(TZendraCssTokenList &&tokens, bool topLevel) {
    TZendraCssRawRuleList rules;
    auto parser = TZendraCssParser::Consuming(tokens);
    parser.ConsumeRuleList(topLevel, rules);
    tokens.clear();
    return rules;
}

void ParseRawDeclarations(const TZendraCssTokenList &tokens,
                          TZendraCssRawDeclarationList &declarations,
                          TZendraCssRawRuleList &rules) {
    declarations.clear();
    rules.clear();
    TZendraCssParser parser(tokens);
    parser.ConsumeDeclarationList(declarations, rules);
}

void ParseRawDeclarations(TZendraCssTokenList &&tokens, TZendraCssRawDeclarationList &declarations,
                          TZendraCssRawRuleList &rules) {
    declarations.clear();
    rules.clear();
    auto parser = TZendraCssParser::Consuming(tokens);
    parser.ConsumeDeclarationList(declarations, rules);
    tokens.clear();
}

// The flat tokens are freed afterwards, so they are taken rather than copied.
void GroupComponentValues(TZendraCssTokenList &list) {
    TZendraCssTokenList grouped;
    auto parser = TZendraCssParser::Consuming(list);
    while (auto value = parser.ConsumeComponentValue())
        grouped.push_back(std::move(value));
    list = std::move(grouped);
}

TZendraCssTokenList &PostprocessTokens(TZendraCssTokenList &list, uint32_t flags,
                                       const TZendraWhitespacePredicate &predicate) {
    if (flags & cppGroup)
        GroupComponentValues(list);
    if (flags & cppStripWhitespace)
        StripWhitespaceTokens(list, predicate);
    return list;
}

TZendraCssTokenList TokenizeCssValue(std::string_view text, uint32_t flags,
                                     const TZendraWhitespacePredicate &predicate) {
    TZendraCssTokenList list = TokenizeCss(text);
    PostprocessTokens(list, flags, predicate);
    return list;
}

}  // namespace zendra
