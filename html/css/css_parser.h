// The parsing stage of CSS Syntax Level 3 over token lists or straight over the tokenizer: component values
// (functions and blocks holding their content), raw rules and raw declarations. Nothing here
// knows property names, selectors or media features. Invalid parts vanish at the smallest
// enclosing unit; nothing is reported.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "css_token.h"
#include "css_token_list.h"
#include "css_tokenizer.h"

namespace zendra {

// Functions and blocks nested deeper than this are skipped and stand as empty tokens; it also
// bounds the recursion of reading component values.
constexpr int32_t kCssMaxNesting = 256;

struct TZendraCssRawRule {
    bool IsAtRule = false;
    std::string Name;                     // at-rule name without "@", as written; empty for a qualified rule
    TZendraCssTokenList Prelude;          // component values before the block or ";"
    std::optional<TZendraCssToken> Block; // a ctkBraceBlock, or none
    // The parser stands inside the rule's "{" block, left for the reader (BlocksLeftOpen); Block
    // is none then.
    bool BlockOpen = false;
};
using TZendraCssRawRuleList = std::vector<std::unique_ptr<TZendraCssRawRule>>;

struct TZendraCssRawDeclaration {
    std::string Name;          // ASCII lower-cased unless it begins with "--"
    TZendraCssTokenList Value; // importance marker removed, whitespace trimmed at both ends
    bool Important = false;
};
using TZendraCssRawDeclarationList = std::vector<TZendraCssRawDeclaration>;

// Reads one token list (flat or already grouped), or pulls the tokens of a tokenizer one at a
// time so that no list of the whole text is ever made. Owns neither.
class TZendraCssParser {
public:
    explicit TZendraCssParser(const TZendraCssTokenList &tokens) : Tokens(tokens) {}
    // Reads the tokenizer's tokens as it makes them; Tokens stays empty and Index unused.
    explicit TZendraCssParser(TZendraCssTokenizer &tokenizer);
    // A parser that takes the tokens it returns out of the list instead of copying them; the
    // list is fit only for freeing afterwards. For lists that are thrown away once read.
    static TZendraCssParser Consuming(TZendraCssTokenList &tokens) {
        TZendraCssParser parser(tokens);
        parser.Taken = &tokens;
        return parser;
    }

    const TZendraCssTokenList &Tokens;
    int32_t Index = 0; // of the next token
    int32_t Depth = 0; // functions and blocks being read right now
    // Whether the blocks of qualified rules are read without whitespace tokens, at every depth:
    // for readers that take such a block as a declaration list whose nested rules they drop and
    // whose values they strip of whitespace anyway, as a style sheet does.
    bool BlocksWithoutWhitespace = false;
    // Whether ConsumeNextRule leaves the "{" block of a rule for the reader instead of gathering
    // it: the rule comes back with BlockOpen, and the reader reads the content in place
    // (ConsumeNextRule, ConsumeNextDeclaration: both end at the block's "}") or passes over it
    // (SkipOpenBlock, ReadOpenBlock). A block already grouped, or nested too deep, comes back
    // gathered as before. A reader of whole sheets so never gathers a block only to read it again.
    bool BlocksLeftOpen = false;
    // For readers of open blocks to read declarations into, one after another: its name and value
    // keep their storage from block to block.
    TZendraCssRawDeclaration Declaration;

    // The next token, consumed; none at the end.
    const TZendraCssToken *Next();
    // Un-reads the token the last Next returned (never none, and not taken).
    void Back();
    const TZendraCssToken *Peek();

    // Kind ctkEnd at the end of the list.
    TZendraCssToken ConsumeComponentValue();
    TZendraCssToken ConsumeSimpleBlock(char opener);
    TZendraCssToken ConsumeFunction(const std::string &name);
    // Consumes the rest of a construct whose closer is given, with everything nested in it.
    void SkipBlock(char closer);
    // With topLevel, "<!--" and "-->" between rules disappear.
    void ConsumeRuleList(bool topLevel, TZendraCssRawRuleList &rules);
    // The next rule of a rule list into rule (its former content dropped, its lists reused);
    // false at the end, or at the "}" of the block left open last. A rule list read rule by rule
    // never holds more than one.
    bool ConsumeNextRule(bool topLevel, TZendraCssRawRule &rule);
    // The rest of the block left open last: passed over, or gathered into a ctkBraceBlock.
    void SkipOpenBlock();
    TZendraCssToken ReadOpenBlock();
    // None when the list ends before the block.
    std::unique_ptr<TZendraCssRawRule> ConsumeQualifiedRule();
    std::unique_ptr<TZendraCssRawRule> ConsumeAtRule();
    void ConsumeDeclarationList(TZendraCssRawDeclarationList &declarations, TZendraCssRawRuleList &rules);
    // The next declaration of a declaration list into declaration (its lists reused), the nested
    // rules before it onto rules; false at the end, or at the "}" of the block left open last.
    bool ConsumeNextDeclaration(TZendraCssRawDeclaration &declaration, TZendraCssRawRuleList &rules);
    // An empty Name (and Value) when the name is not followed by ":".
    TZendraCssRawDeclaration ConsumeDeclaration();

private:
    // The token just read: at Index - 1 of the list, or the tokenizer's latest.
    const TZendraCssToken &Last() const;
    // The token just read, copied or taken out of the list.
    TZendraCssToken TakeLast();
    // The empty function or block that the token just read opens; a consuming parser re-kinds
    // that token rather than making a new one.
    TZendraCssToken OpenGroup();
    // Component values up to the closer (or the end) into the group's children.
    void ConsumeGroupContent(TZendraCssToken &group, char closer);
    // The prelude and block of a rule whose name (if any) has been read; false when the list
    // ends, or with semicolonEnds a ";" comes, before the block. With leaveOpen the block is left
    // for the reader, within the nesting bound.
    bool ConsumeRuleBody(TZendraCssRawRule &rule, bool semicolonEnds, bool leaveOpen);
    // ConsumeQualifiedRule and ConsumeAtRule into a rule given; false for a qualified rule
    // without a block.
    bool ReadQualifiedRule(TZendraCssRawRule &rule, bool leaveOpen);
    void ReadAtRule(TZendraCssRawRule &rule, bool leaveOpen);
    // Whether the token is the "}" that ends the block left open last.
    bool EndsOpenBlock(const TZendraCssToken *t) const { return OpenBlocks > 0 && t->Kind == '}'; }
    // Whether the token ends a declaration, or a rule list's stray content.
    bool EndsStatement(const TZendraCssToken *t) const { return t->Kind == ';' || EndsOpenBlock(t); }
    // Leaves the rule's block, whose "{" has been read, open for the reader; past the nesting
    // bound it is skipped and stands empty instead.
    void OpenBlock(TZendraCssRawRule &rule);
    // Leaves the block left open last, whose "}" (if any) has been read.
    void CloseOpenBlock();
    // The values of a list under construction go straight onto it when it kept its storage from
    // an earlier use (the lists a reader of whole sheets reuses from rule to rule), else onto
    // Scratch, moved onto the list at the end, which then grows once.
    struct Gathering {
        Gathering(TZendraCssParser &parser, TZendraCssTokenList &list);
        ~Gathering();
        Gathering(const Gathering &) = delete;
        Gathering &operator=(const Gathering &) = delete;

        // Where the values go.
        TZendraCssTokenList &Target() const { return Mark == kDirect ? List : Parser.Scratch; }

        static constexpr size_t kDirect = ~size_t(0);
        TZendraCssParser &Parser;
        TZendraCssTokenList &List;
        size_t Mark; // where the values begin on Scratch, or kDirect
    };
    // The next token, read onto the end of list; none (and nothing added) at the end.
    const TZendraCssToken *NextOnto(TZendraCssTokenList &list);
    // Un-reads the token NextOnto put last on list, taking it off the list.
    void BackFrom(TZendraCssTokenList &list);
    // Replaces the function or opener NextOnto put last on list by the group it opens.
    void GroupLast(TZendraCssTokenList &list);
    // Component values up to the next top-level ";" or the open block's "}" (or the end), left
    // unread.
    void SkipToSemicolon();
    // The name of a declaration, read last, then its ":" and value up to the end of the list, or
    // with toSemicolon to the next top-level ";" or the open block's "}" (left unread), into
    // declaration: whitespace trimmed, a final "!important" taken off into the flag. An empty
    // Name when no ":" follows the name.
    void ReadDeclarationAfterName(TZendraCssRawDeclaration &declaration, bool toSemicolon);

    TZendraCssTokenList *Taken = nullptr;
    TZendraCssTokenizer *Stream = nullptr;
    TZendraCssToken Current;         // the tokenizer's latest token, read or taken
    bool Replay = false;             // Next returns Current again
    bool DroppingWhitespace = false; // inside the block of a qualified rule, with BlocksWithoutWhitespace
    int32_t OpenBlocks = 0;          // blocks left open for the reader and not yet closed
    // Values being gathered for the lists under construction, innermost last.
    TZendraCssTokenList Scratch;
    // A text no longer than this fits in a string itself, without storage of its own, in the
    // common implementations.
    static constexpr size_t kShortText = 15;
};

// The rvalue forms take the tokens over instead of copying them.
TZendraCssRawRuleList ParseRawRules(const TZendraCssTokenList &tokens, bool topLevel);
TZendraCssRawRuleList ParseRawRules(TZendraCssTokenList &&tokens, bool topLevel);
// The content of a declaration block: its declarations, and beside them, in order, the nested
// rules (those starting with "&", and at-rules).
void ParseRawDeclarations(const TZendraCssTokenList &tokens, TZendraCssRawDeclarationList &declarations,
                          TZendraCssRawRuleList &rules);
void ParseRawDeclarations(TZendraCssTokenList &&tokens, TZendraCssRawDeclarationList &declarations,
                          TZendraCssRawRuleList &rules);

// Replaces a flat list by its component values.
void GroupComponentValues(TZendraCssTokenList &list);

enum : uint32_t { cppGroup = 1, cppStripWhitespace = 2 };
// Flag cppGroup groups, then flag cppStripWhitespace strips whitespace with the predicate.
TZendraCssTokenList &PostprocessTokens(TZendraCssTokenList &list, uint32_t flags,
                                       const TZendraWhitespacePredicate &predicate);
TZendraCssTokenList TokenizeCssValue(std::string_view text, uint32_t flags,
                                     const TZendraWhitespacePredicate &predicate);

} // namespace zendra
