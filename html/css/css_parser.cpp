/*
 * Turns CSS tokens into component values, raw rules and raw declarations. One parser reads from a
 * tokenizer, from a borrowed list or from a list it may empty, and Next, Back and TakeLast hide
 * the difference from the grammar methods above them. From a tokenizer only the latest token is
 * held, so a single step back is possible. Function and block content is gathered by recursion up
 * to a depth bound, beyond which it is skipped. A rule's block can also be left open; its content
 * must then be read or skipped to its closer before the next sibling rule is asked for.
 */
#include "css_parser.h"

#include <algorithm>
#include <vector>

#include "css_tokenizer.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

// The token list of a parser that reads from a tokenizer; being empty, it adds nothing to the
// count in ConsumeDeclarationList.
const TZendraCssTokenList kNoTokens;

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

// True only for flat tokens that start a group. A finished function or block has another kind,
// which is how GroupComponentValues recognises a list that is already grouped.
bool OpensGroup(const TZendraCssToken &t) {
    return t.Kind == ctkFunctionName || IsOpener(&t);
}

bool IsImportantIdent(const TZendraCssToken *t) {
    return t && t->Kind == ctkIdent && t->Text.size() == 9 && SameTextAscii(t->Text, "important");
}

} // namespace

TZendraCssParser::TZendraCssParser(TZendraCssTokenizer &tokenizer) : Tokens(kNoTokens), Stream(&tokenizer) {}

// Null means the end of the input. From a tokenizer the result points at Current, which the next
// read overwrites, so whatever is needed from it must be copied or taken first.
const TZendraCssToken *TZendraCssParser::Next() {
    if (Stream) {
        if (Replay) {
            Replay = false;
            return &Current;
        }
        Stream->ReadToken(Current, DroppingWhitespace);
        return Current.Kind == ctkEnd ? nullptr : &Current;
    }
    while (size_t(Index) < Tokens.size()) {
        const TZendraCssToken &t = Tokens[size_t(Index++)];
        if (!DroppingWhitespace || t.Kind != ctkWhitespace)
            return &t;
    }
    return nullptr;
}

// Valid only after a Next that returned a token, and once per token when reading from a tokenizer,
// since Replay can repeat Current just once.
void TZendraCssParser::Back() {
    if (Stream)
        Replay = true;
    else
        --Index;
}

const TZendraCssToken *TZendraCssParser::Peek() {
    const TZendraCssToken *t = Next();
    // At the end nothing was read, so stepping back would bring an old token up again.
    if (t)
        Back();
    return t;
}

const TZendraCssToken &TZendraCssParser::Last() const {
    return Stream ? Current : Tokens[size_t(Index - 1)];
}

// A taken token is never read again: stepping back only ever follows a Next whose token was not
// taken. A consuming parser owns the list it takes from, though it reads it through Tokens.
TZendraCssToken TZendraCssParser::TakeLast() {
    if (Stream)
        return std::move(Current);
    if (Taken)
        return std::move((*Taken)[size_t(Index - 1)]);
    // A borrowed list must stay intact, so its token is copied.
    return Last();
}

TZendraCssToken TZendraCssParser::OpenGroup() {
    const TZendraCssToken &opener = Last();
    bool isFunction = opener.Kind == ctkFunctionName;
    // A block's kind is -100 less its opener's character code: "(" is 40 and gives -140. Both this
    // and isFunction are worked out before TakeLast moves the token that opener refers to.
    int32_t kind = isFunction ? ctkFunction : -100 - opener.Kind;
    if (!Taken && !Stream)
        return isFunction ? CreateCssTextToken(kind, opener.Text) : CreateCssToken(kind);
    TZendraCssToken group = TakeLast();
    group.Reuse(kind);
    // Reusing the opener keeps its text, which is the name of a function but must not remain on a
    // block.
    if (!isFunction)
        group.Text.clear();
    return group;
}

void TZendraCssParser::ConsumeGroupContent(TZendraCssToken &group, char closer) {
    // The opener must have been read already. Content runs to the matching closer or to the end of
    // the input, so an unclosed block is simply complete there. A closer of another kind is kept
    // as an ordinary value: "(a ] b)" holds the "]".
    TZendraCssParser::Gathering gathering(*this, group.Children);
    TZendraCssTokenList &values = gathering.Target();
    for (const TZendraCssToken *t; (t = NextOnto(values));) {
        if (t->Kind == closer) {
            values.pop_back();
            break;
        }
        if (OpensGroup(*t))
            GroupLast(values);
    }
}

// A list that already has storage is filled directly. Otherwise tokens collect at the end of the
// shared Scratch, from Mark on, so that the list can be allocated once at its final size.
TZendraCssParser::Gathering::Gathering(TZendraCssParser &parser, TZendraCssTokenList &list)
    : Parser(parser), List(list), Mark(list.capacity() > 0 ? kDirect : parser.Scratch.size()) {}

TZendraCssParser::Gathering::~Gathering() {
    if (Mark == kDirect)
        return;
    // Scratch works as a stack, so gatherings must end in the reverse order of their start. If an
    // outer one has put 3 tokens there, an inner one starts at 3, moves its own out and leaves the
    // 3 in place.
    TZendraCssTokenList &scratch = Parser.Scratch;
    auto first = scratch.begin() + long(Mark);
    List.reserve(List.size() + (scratch.size() - Mark));
    List.insert(List.end(), std::make_move_iterator(first), std::make_move_iterator(scratch.end()));
    scratch.erase(first, scratch.end());
}

// A token read from the tokenizer goes straight into its place on the list, never through
// Current; one stepped back over comes from Current.
const TZendraCssToken *TZendraCssParser::NextOnto(TZendraCssTokenList &list) {
    if (Stream && !Replay) {
        // The returned pointer refers into the list and holds only until the list next grows. The
        // slot is removed again when the tokenizer is at its end.
        TZendraCssToken &token = list.emplace_back();
        Stream->ReadToken(token, DroppingWhitespace);
        if (token.Kind != ctkEnd)
            return &token;
        list.pop_back();
        return nullptr;
    }
    if (!Next())
        return nullptr;
    // A token stepped back over is copied when its texts fit in the strings themselves, so that
    // the look-back slot keeps the storage of its longer texts for the names read into it next.
    if (Stream && Current.Text.size() <= kShortText && Current.Source.size() <= kShortText)
        list.push_back(Current);
    else
        list.push_back(TakeLast());
    return &list.back();
}

void TZendraCssParser::BackFrom(TZendraCssTokenList &list) {
    // The list's last token must be the one read last. It is moved back to where Next will find
    // it; a borrowed list still has the original, so there only the position changes.
    if (Stream)
        Current = std::move(list.back());
    else if (Taken)
        (*Taken)[size_t(Index - 1)] = std::move(list.back());
    list.pop_back();
    Back();
}

void TZendraCssParser::GroupLast(TZendraCssTokenList &list) {
    // The opener is already on the list, so it is stepped back over and read again as a whole
    // component value, which then takes its place.
    BackFrom(list);
    // Not built in place: the list may be Scratch, which the group's content grows.
    TZendraCssToken group = ConsumeComponentValue();
    list.push_back(std::move(group));
}

TZendraCssToken TZendraCssParser::ConsumeComponentValue() {
    const TZendraCssToken *t = Next();
    // A token of kind ctkEnd reports the end of the input, and loops over component values stop on
    // it.
    if (!t)
        return CreateCssToken(ctkEnd);
    bool isFunction = t->Kind == ctkFunctionName;
    if (!isFunction && !IsOpener(t))
        return TakeLast();
    // Past the bound the group stays empty and its content is skipped up to the closer, so reading
    // goes on in step behind it. The empty token is made before SkipBlock, whose reads may
    // overwrite what t points at.
    if (Depth >= kCssMaxNesting) {
        TZendraCssToken empty = isFunction ? CreateCssTextToken(ctkFunction, t->Text) : CreateCssToken(-100 - t->Kind);
        SkipBlock(isFunction ? ')' : CloserOf(char(t->Kind)));
        return empty;
    }
    // Worked out before OpenGroup, which may move the opener away.
    char closer = isFunction ? ')' : CloserOf(char(t->Kind));
    TZendraCssToken value = OpenGroup();
    ++Depth;
    ConsumeGroupContent(value, closer);
    --Depth;
    return value;
}

// Expects the opener to have been consumed by the caller, and leaves Depth as it is.
TZendraCssToken TZendraCssParser::ConsumeSimpleBlock(char opener) {
    TZendraCssToken block = CreateCssToken(-100 - opener);
    ConsumeGroupContent(block, CloserOf(opener));
    return block;
}

TZendraCssToken TZendraCssParser::ConsumeFunction(const std::string &name) {
    TZendraCssToken function = CreateCssTextToken(ctkFunction, name);
    ConsumeGroupContent(function, ')');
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
        // Only the innermost expected closer counts. Skipping to "}" over "a ( } ) }" passes the
        // first "}", because ")" is expected there, and stops at the second.
        int32_t kind = t->Kind;
        if (kind == '(' || kind == '[' || kind == '{')
            expected.push_back(CloserOf(char(kind)));
        else if (kind == ctkFunctionName)
            expected.push_back(')');
        else if (kind == expected.back())
            expected.pop_back();
    }
}

void TZendraCssParser::ConsumeRuleList(bool topLevel, TZendraCssRawRuleList &rules) {
    for (auto rule = std::make_unique<TZendraCssRawRule>(); ConsumeNextRule(topLevel, *rule);) {
        rules.push_back(std::move(rule));
        rule = std::make_unique<TZendraCssRawRule>();
    }
}

bool TZendraCssParser::ConsumeNextRule(bool topLevel, TZendraCssRawRule &rule) {
    for (;;) {
        const TZendraCssToken *t = Next();
        // Either the end of the input or the closer of the open block ends the rules. The closer
        // is consumed here, and the block's bookkeeping is undone before false is returned.
        if (!t || EndsOpenBlock(t)) {
            if (OpenBlocks > 0)
                CloseOpenBlock();
            return false;
        }
        if (t->Kind == ctkWhitespace || ((t->Kind == ctkCdo || t->Kind == ctkCdc) && topLevel))
            continue;
        Back();
        // The caller may hand in the same rule again, so everything left from the one before is
        // reset.
        rule.Name.clear();
        rule.Prelude.clear();
        rule.Block.reset();
        rule.BlockOpen = false;
        if (t->Kind == ctkAtKeyword) {
            ReadAtRule(rule, BlocksLeftOpen);
            return true;
        }
        // A qualified rule without a block is dropped and the search goes on, whereas an at-rule
        // is returned with or without one.
        if (ReadQualifiedRule(rule, BlocksLeftOpen))
            return true;
    }
}

// Depth counts as if the block were gathered: the outermost block's content stands at the depth
// of its prelude, each block within it one deeper, and one past the bound stands empty.
void TZendraCssParser::OpenBlock(TZendraCssRawRule &rule) {
    // BlockOpen stays false for a block skipped here, so the caller has nothing to read or close.
    if (OpenBlocks > 0 && Depth >= kCssMaxNesting) {
        SkipBlock('}');
        rule.Block = CreateCssToken(ctkBraceBlock);
        return;
    }
    // The first open block leaves Depth alone and each one inside it adds one. CloseOpenBlock
    // mirrors this: two nested blocks go 0, 1 and back to 0.
    if (OpenBlocks++ > 0)
        ++Depth;
    rule.BlockOpen = true;
    DroppingWhitespace = BlocksWithoutWhitespace && !rule.IsAtRule;
}

void TZendraCssParser::CloseOpenBlock() {
    if (--OpenBlocks > 0)
        --Depth;
    DroppingWhitespace = false;
}

void TZendraCssParser::SkipOpenBlock() {
    // Skips what has not been read of the block, closer included, and then closes it as
    // ConsumeNextRule would at its end.
    SkipBlock('}');
    CloseOpenBlock();
}

TZendraCssToken TZendraCssParser::ReadOpenBlock() {
    TZendraCssToken block = CreateCssToken(ctkBraceBlock);
    ConsumeGroupContent(block, '}');
    CloseOpenBlock();
    return block;
}

bool TZendraCssParser::ConsumeRuleBody(TZendraCssRawRule &rule, bool semicolonEnds, bool leaveOpen) {
    // The prelude grows until a block, an ending semicolon, the closer of an open block or the end
    // of the input. The result tells whether a block was found, be it gathered or left open.
    TZendraCssParser::Gathering gathering(*this, rule.Prelude);
    TZendraCssTokenList &prelude = gathering.Target();
    bool hasBlock = false;
    for (;;) {
        const TZendraCssToken *t = NextOnto(prelude);
        if (!t)
            break;
        if (t->Kind == ';' && semicolonEnds) {
            prelude.pop_back();
            break;
        }
        // The closer belongs to the enclosing block, so it goes back for ConsumeNextRule or
        // ConsumeNextDeclaration to find and close the block with.
        if (EndsOpenBlock(t)) {
            BackFrom(prelude);
            break;
        }
        // A list that was grouped beforehand holds the block as one finished token.
        if (t->Kind == ctkBraceBlock) {
            rule.Block = std::move(prelude.back());
            prelude.pop_back();
            hasBlock = true;
            break;
        }
        if (t->Kind == '{' && leaveOpen) {
            prelude.pop_back();
            OpenBlock(rule);
            hasBlock = true;
            break;
        }
        if (t->Kind == '{') {
            // OpenGroup works on the token read last, so the brace is put back and read again
            // instead of being used from the prelude.
            BackFrom(prelude);
            Next();
            rule.Block = OpenGroup();
            // Whitespace dropping already in force carries on inside the block, and the previous
            // setting returns after it.
            bool dropping = DroppingWhitespace;
            DroppingWhitespace = dropping || (BlocksWithoutWhitespace && !rule.IsAtRule);
            ConsumeGroupContent(*rule.Block, '}');
            DroppingWhitespace = dropping;
            hasBlock = true;
            break;
        }
        if (OpensGroup(*t))
            GroupLast(prelude);
    }
    return hasBlock;
}

std::unique_ptr<TZendraCssRawRule> TZendraCssParser::ConsumeQualifiedRule() {
    auto rule = std::make_unique<TZendraCssRawRule>();
    // A rule that never reaches a block gives none, though its tokens are used up.
    if (!ReadQualifiedRule(*rule, false))
        return nullptr;
    return rule;
}

std::unique_ptr<TZendraCssRawRule> TZendraCssParser::ConsumeAtRule() {
    auto rule = std::make_unique<TZendraCssRawRule>();
    ReadAtRule(*rule, false);
    return rule;
}

bool TZendraCssParser::ReadQualifiedRule(TZendraCssRawRule &rule, bool leaveOpen) {
    rule.IsAtRule = false;
    return ConsumeRuleBody(rule, false, leaveOpen);
}

void TZendraCssParser::ReadAtRule(TZendraCssRawRule &rule, bool leaveOpen) {
    rule.IsAtRule = true;
    // The caller has stepped back over the at-keyword, so the first token read is the name.
    if (Next())
        rule.Name = TakeLast().Text;
    ConsumeRuleBody(rule, true, leaveOpen);
}

void TZendraCssParser::SkipToSemicolon() {
    // Whole component values are skipped, so a ";" inside brackets does not end the statement. The
    // ending token itself stays unread.
    for (const TZendraCssToken *t; (t = Peek()) && !EndsStatement(t);)
        ConsumeComponentValue();
}

void TZendraCssParser::ConsumeDeclarationList(TZendraCssRawDeclarationList &declarations,
                                              TZendraCssRawRuleList &rules) {
    // Every declaration but the last ends at a ";", so their count bounds the list: one
    // allocation instead of a doubling series, whose larger steps make the allocator sweep its
    // caches of small blocks. A tokenizer read gives no such bound.
    size_t bound = 1;
    for (size_t i = size_t(Index); i < Tokens.size(); ++i)
        bound += Tokens[i].Kind == ';';
    declarations.reserve(declarations.size() + bound);
    for (TZendraCssRawDeclaration declaration; ConsumeNextDeclaration(declaration, rules);)
        declarations.push_back(std::move(declaration));
}

bool TZendraCssParser::ConsumeNextDeclaration(TZendraCssRawDeclaration &declaration, TZendraCssRawRuleList &rules) {
    for (;;) {
        const TZendraCssToken *t = Next();
        if (!t || EndsOpenBlock(t)) {
            if (OpenBlocks > 0)
                CloseOpenBlock();
            return false;
        }
        switch (t->Kind) {
        case ctkWhitespace:
        case ';':
            break;
        // "&" starts a nested rule, which goes to rules while the search for a declaration
        // continues.
        case '&':
            Back();
            if (auto rule = ConsumeQualifiedRule())
                rules.push_back(std::move(rule));
            break;
        case ctkAtKeyword:
            Back();
            rules.push_back(ConsumeAtRule());
            break;
        case ctkIdent:
            ReadDeclarationAfterName(declaration, true);
            if (!declaration.Name.empty())
                return true;
            // Without a colon the name comes back empty and the statement is skipped: in "color
            // red; top: 0" the first part is lost and "top" is still read.
            SkipToSemicolon();
            break;
        default:
            Back();
            SkipToSemicolon();
            break;
        }
    }
}

TZendraCssRawDeclaration TZendraCssParser::ConsumeDeclaration() {
    TZendraCssRawDeclaration declaration;
    if (Next())
        ReadDeclarationAfterName(declaration, false);
    return declaration;
}

void TZendraCssParser::ReadDeclarationAfterName(TZendraCssRawDeclaration &declaration, bool toSemicolon) {
    const TZendraCssToken &name = Last();
    // The name is copied before the first Peek, which can overwrite the token it refers to. Custom
    // property names keep their case; others are lowered.
    declaration.Name = name.Text;
    if (!declaration.Name.starts_with("--"))
        AsciiLowerCaseInPlace(declaration.Name);
    declaration.Value.clear();
    declaration.Important = false;
    while (IsCssWhitespace(Peek()))
        Next();
    if (!IsCssDelim(Peek(), ':')) {
        declaration.Name.clear();
        return;
    }
    Next();
    {
        // The value's leading whitespace is dropped as it comes rather than peeked over first.
        TZendraCssParser::Gathering gathering(*this, declaration.Value);
        TZendraCssTokenList &values = gathering.Target();
        // The target may be Scratch and already hold an outer gathering's tokens, so "leading" is
        // judged from this position and not from 0.
        size_t first = values.size();
        for (const TZendraCssToken *t; (t = NextOnto(values));) {
            if (t->Kind == ctkWhitespace && values.size() == first + 1) {
                values.pop_back();
                continue;
            }
            if (toSemicolon && EndsStatement(t)) {
                BackFrom(values);
                break;
            }
            if (OpensGroup(*t))
                GroupLast(values);
        }
    }
    // The gathering has to be out of scope by now, because its destructor is what may move the
    // tokens into Value.
    TZendraCssTokenList &value = declaration.Value;
    TrimWhitespaceTokens(value);
    if (value.size() > 1 && IsImportantIdent(&value.back())) {
        // For "red ! important" the search starts at index 3, the space, and finds "!" at 2.
        // Everything from there is erased and the trim leaves "red". Without a "!" the ident stays
        // part of the value.
        long bang = long(value.size()) - 2;
        while (bang >= 0 && IsCssWhitespace(&value[size_t(bang)]))
            --bang;
        if (bang >= 0 && IsCssDelim(&value[size_t(bang)], '!')) {
            value.erase(value.begin() + bang, value.end());
            declaration.Important = true;
            TrimWhitespaceTokens(value);
        }
    }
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
    // The parser has moved tokens out of the list, so the emptied remains are cleared.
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

// The flat tokens are freed afterwards, so they are taken rather than copied. A list already
// grouped (no token opens a function or block) stays as it is.
void GroupComponentValues(TZendraCssTokenList &list) {
    if (std::none_of(list.begin(), list.end(), OpensGroup))
        return;
    TZendraCssTokenList grouped;
    auto parser = TZendraCssParser::Consuming(list);
    // The source is replaced only after the loop, because the parser is still reading from it.
    for (TZendraCssToken value; (value = parser.ConsumeComponentValue()).Kind != ctkEnd;)
        grouped.push_back(std::move(value));
    list = std::move(grouped);
}

TZendraCssTokenList &PostprocessTokens(TZendraCssTokenList &list, uint32_t flags,
                                       const TZendraWhitespacePredicate &predicate) {
    // Grouping runs first, so stripping sees finished component values rather than flat brackets.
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
