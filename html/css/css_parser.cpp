#include "css_parser.h"

#include <vector>

#include "css_tokenizer.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

char CloserOf(char opener) {
    switch (opener) {
    case '(':
        return ')';
    case '[':
        return ']';
    default:
        return '}';
    }
}

bool IsOpener(const TZendraCssToken *t) {
    return t && (t->Kind == '(' || t->Kind == '[' || t->Kind == '{');
}

int32_t KindOf(const TZendraCssToken *t) {
    return t ? t->Kind : ctkEnd;
}

bool IsImportantIdent(const TZendraCssToken *t) {
    return t && t->Kind == ctkIdent && t->Text.size() == 9 && SameTextAscii(t->Text, "important");
}

} // namespace

const TZendraCssToken *TZendraCssParser::Next() {
    if (size_t(Index) >= Tokens.size())
        return nullptr;
    return Tokens[size_t(Index++)].get();
}

const TZendraCssToken *TZendraCssParser::Peek() const {
    return size_t(Index) < Tokens.size() ? Tokens[size_t(Index)].get() : nullptr;
}

// A taken or dropped slot is never read again: stepping back only ever follows a Next whose
// token was neither.
std::unique_ptr<TZendraCssToken> TZendraCssParser::TakeLast() {
    if (Taken)
        return std::move((*Taken)[size_t(Index - 1)]);
    return CopyToken(Tokens[size_t(Index - 1)].get());
}

void TZendraCssParser::DropLast() {
    if (Taken)
        (*Taken)[size_t(Index - 1)].reset();
}

std::unique_ptr<TZendraCssToken> TZendraCssParser::OpenGroup() {
    const TZendraCssToken *opener = Tokens[size_t(Index - 1)].get();
    bool isFunction = opener->Kind == ctkFunctionName;
    int32_t kind = isFunction ? ctkFunction : -100 - opener->Kind;
    if (!Taken)
        return isFunction ? CreateCssTextToken(kind, opener->Text) : CreateCssToken(kind);
    auto group = std::move((*Taken)[size_t(Index - 1)]);
    group->Kind = kind;
    if (!isFunction)
        group->Text.clear();
    group->Value = 0;
    group->NumberType = 0;
    group->IsIdHash = false;
    std::string().swap(group->Source);
    group->Children.clear();
    return group;
}

void TZendraCssParser::ConsumeGroupContent(TZendraCssToken &group, char closer) {
    size_t mark = Scratch.size();
    for (;;) {
        const TZendraCssToken *t = Next();
        if (!t)
            break;
        if (t->Kind == closer) {
            DropLast();
            break;
        }
        --Index;
        Scratch.push_back(ConsumeComponentValue());
    }
    MoveGathered(mark, group.Children);
}

void TZendraCssParser::MoveGathered(size_t mark, TZendraCssTokenList &list) {
    list.reserve(list.size() + (Scratch.size() - mark));
    for (size_t i = mark; i < Scratch.size(); ++i)
        list.push_back(std::move(Scratch[i]));
    Scratch.resize(mark);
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
    char closer = isFunction ? ')' : CloserOf(char(t->Kind));
    auto value = OpenGroup();
    ++Depth;
    ConsumeGroupContent(*value, closer);
    --Depth;
    return value;
}

std::unique_ptr<TZendraCssToken> TZendraCssParser::ConsumeSimpleBlock(char opener) {
    auto block = CreateCssToken(-100 - opener);
    ConsumeGroupContent(*block, CloserOf(opener));
    return block;
}

std::unique_ptr<TZendraCssToken> TZendraCssParser::ConsumeFunction(const std::string &name) {
    auto function = CreateCssTextToken(ctkFunction, name);
    ConsumeGroupContent(*function, ')');
    return function;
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
        int32_t kind = t->Kind;
        DropLast();
        if (kind == '(' || kind == '[' || kind == '{')
            expected.push_back(CloserOf(char(kind)));
        else if (kind == ctkFunctionName)
            expected.push_back(')');
        else if (kind == expected.back())
            expected.pop_back();
    }
}

void TZendraCssParser::ConsumeRuleList(bool topLevel, TZendraCssRawRuleList &rules) {
    for (;;) {
        const TZendraCssToken *t = Next();
        if (!t)
            return;
        if (t->Kind == ctkWhitespace || ((t->Kind == ctkCdo || t->Kind == ctkCdc) && topLevel)) {
            DropLast();
            continue;
        }
        --Index;
        auto rule = t->Kind == ctkAtKeyword ? ConsumeAtRule() : ConsumeQualifiedRule();
        if (rule)
            rules.push_back(std::move(rule));
    }
}

bool TZendraCssParser::ConsumeRuleBody(TZendraCssRawRule &rule, bool semicolonEnds) {
    size_t mark = Scratch.size();
    bool hasBlock = false;
    for (;;) {
        const TZendraCssToken *t = Next();
        if (!t)
            break;
        if (t->Kind == ';' && semicolonEnds) {
            DropLast();
            break;
        }
        if (t->Kind == ctkBraceBlock) {
            rule.Block = TakeLast();
            hasBlock = true;
            break;
        }
        if (t->Kind == '{') {
            rule.Block = OpenGroup();
            ConsumeGroupContent(*rule.Block, '}');
            hasBlock = true;
            break;
        }
        --Index;
        Scratch.push_back(ConsumeComponentValue());
    }
    MoveGathered(mark, rule.Prelude);
    return hasBlock;
}

std::unique_ptr<TZendraCssRawRule> TZendraCssParser::ConsumeQualifiedRule() {
    auto rule = std::make_unique<TZendraCssRawRule>();
    if (!ConsumeRuleBody(*rule, false))
        return nullptr;
    return rule;
}

std::unique_ptr<TZendraCssRawRule> TZendraCssParser::ConsumeAtRule() {
    auto rule = std::make_unique<TZendraCssRawRule>();
    rule->IsAtRule = true;
    if (const TZendraCssToken *keyword = Next()) {
        rule->Name = keyword->Text;
        DropLast();
    }
    ConsumeRuleBody(*rule, true);
    return rule;
}

void TZendraCssParser::ConsumeDeclarationList(TZendraCssRawDeclarationList &declarations,
                                              TZendraCssRawRuleList &rules) {
    // Every declaration but the last ends at a ";", so their count bounds the list: one
    // allocation instead of a doubling series, whose larger steps make the allocator sweep its
    // caches of small blocks.
    size_t bound = 1;
    for (size_t i = size_t(Index); i < Tokens.size(); ++i)
        bound += Tokens[i] && Tokens[i]->Kind == ';';
    declarations.reserve(declarations.size() + bound);
    for (;;) {
        const TZendraCssToken *t = Next();
        switch (KindOf(t)) {
        case ctkEnd:
            return;
        case ctkWhitespace:
        case ';':
            DropLast();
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
            Pending.clear();
            Pending.push_back(TakeLast());
            while (Peek() && Peek()->Kind != ';')
                Pending.push_back(ConsumeComponentValue());
            auto declarationParser = Consuming(Pending);
            // The declaration's parser gathers on this parser's buffer and leaves it as it was.
            declarationParser.Scratch.swap(Scratch);
            TZendraCssRawDeclaration declaration = declarationParser.ConsumeDeclaration();
            Scratch.swap(declarationParser.Scratch);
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
    size_t mark = Scratch.size();
    while (auto value = ConsumeComponentValue())
        Scratch.push_back(std::move(value));
    MoveGathered(mark, declaration.Value);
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

void ParseRawDeclarations(const TZendraCssTokenList &tokens, TZendraCssRawDeclarationList &declarations,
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

} // namespace zendra
