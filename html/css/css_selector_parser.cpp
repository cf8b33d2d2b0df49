// Selector lists, complex and compound selectors, attribute selectors, pseudo-classes and
// pseudo-elements, read from grouped component values.
#include <algorithm>
#include <optional>
#include <span>

#include "css_selector.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

using TokenSpan = std::span<const TZendraCssToken>;

// Answers every read past the end of a token list.
const TZendraCssToken &EndToken() {
    // A function-local static is built once and lives until the program ends, so the references
    // handed out stay valid however long a caller keeps them.
    static const TZendraCssToken end(ctkEnd);
    return end;
}

// The 23 pseudo-classes written as plain names, and what each is stored as.
struct PlainPseudoClass {
    const char *Written;
    // Two spellings may share one stored name: any-link and link both become "link", focus-visible
    // and focus both become "focus", so matching has one name to test for such a pair.
    const char *Stored;
};
constexpr PlainPseudoClass kPlainPseudoClasses[] = {
    {"any-link", "link"},
    {"link", "link"},
    {"visited", "visited"},
    {"hover", "hover"},
    {"active", "active"},
    {"focus", "focus"},
    {"focus-visible", "focus"},
    {"focus-within", "focus-within"},
    {"target", "target"},
    {"target-within", "target-within"},
    {"scope", "scope"},
    {"local-link", "local-link"},
    {"checked", "checked"},
    {"disabled", "disabled"},
    {"enabled", "enabled"},
    {"root", "root"},
    {"empty", "empty"},
    {"first-child", "first-child"},
    {"last-child", "last-child"},
    {"only-child", "only-child"},
    {"first-of-type", "first-of-type"},
    {"last-of-type", "last-of-type"},
    {"only-of-type", "only-of-type"},
};
static_assert(std::size(kPlainPseudoClasses) == 23);

// HTML attributes whose values compare without regard to ASCII case unless "s" is given.
constexpr std::string_view kCaseInsensitiveAttributes =
    "accept;accept-charset;align;alink;axis;bgcolor;charset;checked;clear;codetype;color;compact;declare;defer;dir;"
    "direction;disabled;enctype;face;frame;hreflang;http-equiv;lang;language;link;media;method;multiple;nohref;"
    "noresize;noshade;nowrap;readonly;rel;rev;rules;scope;scrolling;selected;shape;target;text;type;valign;"
    "valuetype;vlink";

// Declared ahead because ParseNth needs it for the selectors after "of". It returns a new list;
// the overload with the same name further down appends to a given one and does the work.
TZendraCssSelectorList ParseSelectorSpan(TokenSpan tokens, uint32_t flags, int32_t quirks);

// A reading position over one selector's tokens.
class SelectorReader {
public:
    // The reader keeps a view and owns no tokens, so the token list must outlive it. The arena may
    // be null, and then the links come from the heap.
    SelectorReader(TokenSpan tokens, int32_t quirks, std::pmr::memory_resource *arena)
        : Tokens(tokens), Quirks(quirks), Arena(arena) {}

    // Returns the link of the rightmost compound, which owns the rest through Left, or null when
    // the selector is invalid.
    std::unique_ptr<TZendraCssSelector> ParseComplexSelector();

private:
    // Reads past the end give the end token, so looking ahead with At(Position + 1) needs no
    // length check first.
    const TZendraCssToken &At(size_t index) const { return index < Tokens.size() ? Tokens[index] : EndToken(); }
    const TZendraCssToken &Current() const { return At(Position); }
    bool AtEnd() const { return Position >= Tokens.size(); }
    // The result tells whether there was whitespace at all, which is how ReadCombinator recognises
    // a descendant combinator.
    bool SkipWhitespace() {
        size_t start = Position;
        while (Current().Kind == ctkWhitespace)
            ++Position;
        return Position != start;
    }

    // Moves past the combinator and the whitespace around it; 0 means that neither was there.
    int32_t ReadCombinator();
    // At least the number of simple selectors in the compound at Position (a "::" counts twice),
    // so that the compound's list is made once.
    size_t CountSimpleSelectors() const;
    // Fills the link's compound; false when there is none here or it is invalid.
    bool ParseCompoundSelector(TZendraCompoundSelector &compound);
    // The tokens at Position as a namespace prefix ("|", or an ident or "*" before "|"): moves past
    // it and stores its text; false (nothing moved) when there is none.
    bool ReadNamespacePrefix(std::string &prefix);
    // False when the pseudo-class that starts here fails; started says whether one started.
    bool ParsePseudoClass(TZendraCompoundSelector &compound, bool &started);
    // The item may already be filled when this returns false, so callers must look at it only
    // after true.
    bool ParseFunctionalPseudoClass(const TZendraCssToken &function, std::optional<TZendraAttrSelector> &out);
    bool ParseNth(const TZendraCssToken &function, bool withOf, TZendraAttrSelector &item);
    std::optional<TZendraAttrSelector> ParsePseudoElement();
    // Class and id names are stored in lower case when Quirks is 1 and as written for other
    // values.
    std::string Name(const std::string &text) const { return Quirks == 1 ? AsciiLowerCase(text) : text; }
    // A class or id selector, which carries its name also as its value.
    void AddNamed(TZendraCompoundSelector &compound, uint8_t kind, const std::string &text) const {
        std::string name = Name(text);
        // The cast by std::move moves nothing yet. The string is emptied by the assignment, which
        // runs after emplace_back has read the name.
        compound.Items.emplace_back(kind, name).Value = std::move(name);
    }

    TokenSpan Tokens;
    size_t Position = 0;
    int32_t Quirks;
    std::pmr::memory_resource *Arena;
};

std::optional<TZendraAttrSelector> ParseAttributeSelector(const TZendraCssTokenList &block);

// Builds the chain from left to right, each new compound becoming the head and owning the earlier
// ones. For "a > b c" the result is c with ccDescendant, its Left is b with ccChild, and the Left
// of that is a.
std::unique_ptr<TZendraCssSelector> SelectorReader::ParseComplexSelector() {
    SkipWhitespace();
    auto chain = TZendraCssSelector::Make(Arena);
    if (!ParseCompoundSelector(chain->Compound))
        return nullptr;
    for (;;) {
        int32_t combinator = ReadCombinator();
        // Whitespace at the end reads as a descendant combinator with nothing after it and is
        // harmless, so "a " is accepted. A written combinator at the end, as in "a >", makes the
        // selector invalid.
        if (AtEnd())
            return combinator == 0 || combinator == ccDescendant ? std::move(chain) : nullptr;
        // Tokens remain but no combinator came before them, so the compound stopped at something
        // it could not read. This is where an unknown name such as "a:foo" is rejected.
        if (combinator == 0)
            return nullptr;
        auto next = TZendraCssSelector::Make(Arena);
        if (!ParseCompoundSelector(next->Compound))
            return nullptr;
        // The combinator is kept on the right-hand link and says how that link relates to its
        // Left.
        next->Left = std::move(chain);
        next->Combinator = combinator;
        chain = std::move(next);
    }
}

int32_t SelectorReader::ReadCombinator() {
    bool skipped = SkipWhitespace();
    int32_t kind = Current().Kind;
    // Token kinds are compared with the combinator constants directly, so the two sets of values
    // must stay in step. A written combinator wins over the whitespace before it: "a > b" gives
    // ccChild.
    if (kind == ccChild || kind == ccNextSibling || kind == ccSubsequentSibling) {
        ++Position;
        SkipWhitespace();
        return kind;
    }
    return skipped ? ccDescendant : 0;
}

// Looks ahead without moving Position and stops at the first combinator or whitespace. For
// "a.b:hover > c" the count is 2, as the type selector is not stored among the items.
size_t SelectorReader::CountSimpleSelectors() const {
    size_t count = 0;
    for (size_t i = Position; i < Tokens.size(); ++i) {
        int32_t kind = Tokens[i].Kind;
        if (kind == ctkWhitespace || kind == ccChild || kind == ccNextSibling || kind == ccSubsequentSibling)
            break;
        count += kind == '.' || kind == ctkHash || kind == ctkBracketBlock || kind == ':';
    }
    return count;
}

bool SelectorReader::ReadNamespacePrefix(std::string &prefix) {
    const TZendraCssToken &first = Current();
    // A bar with nothing before it is a prefix with empty text, which differs from having no
    // prefix.
    if (first.Kind == '|') {
        prefix.clear();
        ++Position;
        return true;
    }
    if ((first.Kind == ctkIdent || first.Kind == '*') && At(Position + 1).Kind == '|') {
        prefix = first.Kind == '*' ? "*" : first.Text;
        Position += 2;
        return true;
    }
    return false;
}

// Reads the parts in a fixed order: type, then simple selectors, then pseudo-elements. It stops at
// the first token that fits none of them and leaves it for ParseComplexSelector to judge. On false
// the compound may be partly filled, so the caller must drop it.
bool SelectorReader::ParseCompoundSelector(TZendraCompoundSelector &compound) {
    // Type selector, with its namespace prefix.
    size_t start = Position;
    std::string prefix;
    bool hasPrefix = ReadNamespacePrefix(prefix);
    bool hasType = Current().Kind == ctkIdent || Current().Kind == '*';
    if (hasType) {
        // NamespaceId is set only for a written prefix, so "|a" and "a" stay distinguishable.
        if (hasPrefix)
            compound.NamespaceId = StringToId(prefix);
        compound.TagId = StringToId(Current().Kind == '*' ? "*" : Current().Text);
        ++Position;
    } else {
        // A prefix with no type after it is given back. No simple selector can start with those
        // tokens, so the compound ends up empty and fails below.
        Position = start;
    }
    // Simple selectors.
    compound.Items.reserve(CountSimpleSelectors());
    for (bool more = true; more;) {
        const TZendraCssToken &token = Current();
        if (token.Kind == ctkBracketBlock) {
            // An unreadable attribute block ends the loop with Position still on it. Either the
            // compound is empty and fails, or the caller finds a leftover token without a
            // combinator and rejects the selector.
            auto item = ParseAttributeSelector(token.Children);
            if (!item)
                break;
            compound.Items.push_back(std::move(*item));
            ++Position;
        } else if (token.Kind == ctkHash && token.IsIdHash) {
            // A hash without IsIdHash drops to the last branch and ends the compound.
            AddNamed(compound, skId, token.Text);
            ++Position;
        } else if (token.Kind == '.' && At(Position + 1).Kind == ctkIdent) {
            AddNamed(compound, skClass, At(Position + 1).Text);
            Position += 2;
        } else if (token.Kind == ':') {
            // When the colon starts no known pseudo-class, more becomes false and Position stays,
            // so that the pseudo-element loop below can try the same colon.
            if (!ParsePseudoClass(compound, more))
                return false;
        } else {
            more = false;
        }
    }
    // Pseudo-elements, each followed by the pseudo-classes that apply to it.
    while (auto element = ParsePseudoElement()) {
        // The items keep their written order, so in "p::before:hover" the hover item follows the
        // before item, which is what shows that it belongs to the pseudo-element.
        compound.Items.push_back(std::move(*element));
        for (bool more = true; more;)
            if (!ParsePseudoClass(compound, more))
                return false;
    }
    // Without a type the compound stands for the universal selector, as in ".a", but it must then
    // have some item. This also rejects "> a" and "a > > b", where a compound is expected and none
    // is found.
    if (!hasType) {
        if (compound.Items.empty())
            return false;
        compound.TagId = UniversalId;
    }
    return true;
}

// There are three outcomes: true with started set means an item was added; true without it means
// nothing was read and Position is unchanged; false makes the whole compound invalid.
bool SelectorReader::ParsePseudoClass(TZendraCompoundSelector &compound, bool &started) {
    started = false;
    if (Current().Kind != ':')
        return true;
    const TZendraCssToken &name = At(Position + 1);
    if (name.Kind == ctkIdent) {
        std::string keyword = TokenKeyword(&name);
        for (const PlainPseudoClass &p : kPlainPseudoClasses) {
            if (keyword == p.Written) {
                compound.Items.emplace_back(skPseudoClass, p.Stored);
                // Two tokens are passed, the colon and the name.
                Position += 2;
                started = true;
                return true;
            }
        }
        // An unknown plain name is not yet an error, since ":before" with one colon reaches this
        // point and is read later by ParsePseudoElement.
        return true;
    }
    // The second colon of "::" also ends up here, leaving both colons for ParsePseudoElement.
    if (name.Kind != ctkFunction)
        return true;
    std::optional<TZendraAttrSelector> item;
    if (!ParseFunctionalPseudoClass(name, item))
        return false;
    // The item is certain to be present, because ParseFunctionalPseudoClass fills it on each path
    // that returns true.
    compound.Items.push_back(std::move(*item));
    // The function token carries its arguments as children, so the colon and the function are just
    // two tokens.
    Position += 2;
    started = true;
    return true;
}

bool SelectorReader::ParseFunctionalPseudoClass(const TZendraCssToken &function,
                                                std::optional<TZendraAttrSelector> &out) {
    std::string name = AsciiLowerCase(function.Text);
    if (name == "nth-child" || name == "nth-last-child" || name == "nth-of-type" || name == "nth-last-of-type") {
        out.emplace(skPseudoClass, name);
        // The two of-type forms take no "of" clause; for them an "of" stays in the text given to
        // ParseAnPlusB.
        return ParseNth(function, name == "nth-child" || name == "nth-last-child", *out);
    }
    if (name == "is" || name == "where") {
        // Both names are stored as "is", and IsWhere keeps them apart.
        out.emplace(skPseudoClass, "is");
        out->IsWhere = name == "where";
        // Invalid selectors are dropped from the list, which may leave it empty without making the
        // pseudo-class fail. The nested links come from the heap even when the outer selector uses
        // an arena.
        out->Selectors = std::make_unique<TZendraCssSelectorList>(
            ParseSelectorList(function.Children, spfForgiving | spfNoPseudoElement, Quirks));
        return true;
    }
    if (name == "not") {
        out.emplace(skPseudoClass, "not");
        out->Selectors =
            std::make_unique<TZendraCssSelectorList>(ParseSelectorList(function.Children, spfNoPseudoElement, Quirks));
        // The list is parsed without spfForgiving, so one invalid selector empties it and the
        // pseudo-class fails; ":not()" fails the same way.
        return !out->Selectors->empty();
    }
    if (name == "lang") {
        out.emplace(skPseudoClass, "lang");
        // The argument is kept as text and not checked here, so this form cannot fail.
        out->Value = TokensToText(function.Children, 0, -1, false);
        return true;
    }
    return false;
}

// Splits the arguments at the first "of". For "2n+1 of .a, .b" the text before it gives NthA 2 and
// NthB 1, and the two selectors after it go into Selectors.
bool SelectorReader::ParseNth(const TZendraCssToken &function, bool withOf, TZendraAttrSelector &item) {
    const TZendraCssTokenList &arguments = function.Children;
    // The list's length stands for no "of", and then the whole argument is read as the position
    // formula.
    size_t of = arguments.size();
    if (withOf) {
        for (size_t i = 0; i < arguments.size(); ++i) {
            if (TokenKeyword(&arguments[i]) == "of") {
                of = i;
                break;
            }
        }
        if (of < arguments.size())
            item.Selectors = std::make_unique<TZendraCssSelectorList>(
                ParseSelectorSpan(TokenSpan(arguments).subspan(of + 1), spfForgiving | spfNoPseudoElement, Quirks));
    }
    TZendraAnPlusB nth = ParseAnPlusB(TokensToText(arguments, 0, int(of), false));
    item.NthA = nth.A;
    item.NthB = nth.B;
    return nth.Valid;
}

std::optional<TZendraAttrSelector> SelectorReader::ParsePseudoElement() {
    if (Current().Kind != ':')
        return std::nullopt;
    // One colon is accepted as well as two, so ":before" and "::before" give the same item.
    // Position moves only once the name is recognised.
    size_t name = At(Position + 1).Kind == ':' ? Position + 2 : Position + 1;
    std::string keyword = TokenKeyword(&At(name));
    if (keyword != "before" && keyword != "after")
        return std::nullopt;
    Position = name + 1;
    return TZendraAttrSelector(skPseudoElement, keyword);
}

std::optional<TZendraAttrSelector> ParseAttributeSelector(const TZendraCssTokenList &tokens) {
    size_t p = 0;
    // The return type is spelled out because plain deduction would drop the reference and copy the
    // token on each call.
    auto at = [&](size_t i) -> const TZendraCssToken & { return i < tokens.size() ? tokens[i] : EndToken(); };
    auto skipWhitespace = [&] {
        while (at(p).Kind == ctkWhitespace)
            ++p;
    };
    skipWhitespace();
    // Namespace prefix and name; a prefix without a name after it is given up, so that "a|=b"
    // reads the name "a" and the operator "|=".
    size_t start = p;
    std::string prefix;
    bool hasPrefix = false;
    if (at(p).Kind == '|') {
        hasPrefix = true;
        ++p;
    } else if ((at(p).Kind == ctkIdent || at(p).Kind == '*') && at(p + 1).Kind == '|') {
        hasPrefix = true;
        prefix = at(p).Kind == '*' ? "*" : at(p).Text;
        p += 2;
    }
    if (hasPrefix && at(p).Kind != ctkIdent) {
        hasPrefix = false;
        p = start;
    }
    if (at(p).Kind != ctkIdent)
        return std::nullopt;
    std::string name = AsciiLowerCase(at(p).Text);
    ++p;
    std::optional<TZendraAttrSelector> item(std::in_place, skAttribute, name);
    if (hasPrefix)
        item->NamespaceId = StringToId(prefix);
    skipWhitespace();
    // A name alone, as in "[title]", leaves Operator and Value at their defaults.
    if (p >= tokens.size())
        return item;
    // Operator and value.
    int32_t op = at(p).Kind;
    // Two-character operators arrive as two tokens. The first character alone is stored, so "^="
    // becomes '^' and plain "=" stays '='.
    if (op == '=') {
        ++p;
    } else if ((op == '~' || op == '|' || op == '^' || op == '$' || op == '*') && at(p + 1).Kind == '=') {
        p += 2;
    } else {
        return std::nullopt;
    }
    item->Operator = op;
    skipWhitespace();
    // A value must be quoted or an identifier; a bare number makes the selector invalid.
    if (at(p).Kind != ctkString && at(p).Kind != ctkIdent)
        return std::nullopt;
    std::string value = at(p).Text;
    ++p;
    skipWhitespace();
    // Case flag.
    int flag = 0; // 0 none, 'i' or 's'
    if (at(p).Kind == ctkIdent) {
        std::string keyword = TokenKeyword(&at(p));
        if (keyword != "i" && keyword != "s")
            return std::nullopt;
        flag = keyword[0];
        ++p;
        skipWhitespace();
    }
    // The block must be used up by now, so anything after the flag is an error.
    if (p < tokens.size())
        return std::nullopt;
    // A written flag decides; without one the attribute's name does. So [type=TEXT] ignores case
    // because type is in the list, while [type=TEXT s] compares exactly. The value is lowered once
    // here to go with IgnoreCase.
    item->IgnoreCase = flag == 'i' || (flag == 0 && IsTokenInList(name, kCaseInsensitiveAttributes, ';'));
    item->Value = item->IgnoreCase ? AsciiLowerCase(value) : std::move(value);
    return item;
}

// Appends to list, which grows once; without spfForgiving an invalid selector takes back every
// selector this call appended.
size_t ParseSelectorSpan(TokenSpan tokens, uint32_t flags, int32_t quirks, TZendraCssSelectorList &list,
                         std::pmr::memory_resource *arena) {
    // Marks where this call's selectors begin, for taking them back and for the returned count.
    size_t first = list.size();
    size_t commas = 0;
    for (const TZendraCssToken &t : tokens)
        commas += t.Kind == ',';
    // Commas inside functions and brackets are children of other tokens, so only those between
    // selectors are counted. Reserving the bare need would reallocate on nearly every small
    // append: with 8 of 8 places used and one selector to add, the need is 9 but 16 are reserved.
    if (size_t need = first + commas + 1; need > list.capacity())
        list.reserve(std::max(need, 2 * list.capacity())); // a sheet's list keeps doubling
    size_t partStart = 0;
    // The loop runs one step past the last token, so the end closes the last selector as a comma
    // would. An empty list of tokens thus gives one empty part, which is invalid.
    for (size_t i = 0; i <= tokens.size(); ++i) {
        if (i < tokens.size() && tokens[i].Kind != ',')
            continue;
        SelectorReader reader(tokens.subspan(partStart, i - partStart), quirks, arena);
        partStart = i + 1;
        std::unique_ptr<TZendraCssSelector> selector = reader.ParseComplexSelector();
        if (selector && (flags & spfNoPseudoElement) && SelectorHasSimpleKind(*selector, skPseudoElement))
            selector.reset();
        if (selector) {
            list.push_back(std::move(selector));
        } else if (!(flags & spfForgiving)) {
            // The cast gives the signed offset that iterator arithmetic takes.
            list.erase(list.begin() + long(first), list.end());
            break;
        }
    }
    // With spfForgiving the count may be 0 although nothing failed as a whole.
    return list.size() - first;
}

TZendraCssSelectorList ParseSelectorSpan(TokenSpan tokens, uint32_t flags, int32_t quirks) {
    TZendraCssSelectorList result;
    ParseSelectorSpan(tokens, flags, quirks, result, nullptr);
    return result;
}

} // namespace

TZendraAttrSelector::TZendraAttrSelector(uint8_t kind, std::string_view name)
    : Kind(kind), NameId(kind == skClass || kind == skId ? InternString(name) : StringToId(name)) {}

// The parser gives every link its compound once that compound has been read.
TZendraCssSelector::TZendraCssSelector(std::pmr::memory_resource *arena) : Compound(arena) {}

// Links from either source are held by a plain unique_ptr; the class's own operator delete finds
// out where the memory must go.
std::unique_ptr<TZendraCssSelector> TZendraCssSelector::Make(std::pmr::memory_resource *arena) {
    if (!arena)
        return std::make_unique<TZendraCssSelector>();
    void *memory = arena->allocate(sizeof(TZendraCssSelector), alignof(TZendraCssSelector));
    std::unique_ptr<TZendraCssSelector> link(new (memory) TZendraCssSelector(arena));
    // This has to be set before the link can be deleted, or the arena's memory would be handed to
    // the global heap.
    link->InArena = true;
    return link;
}

// A destroying delete is called while the object is still alive. InArena and the arena pointer are
// therefore copied out first, since neither may be read once the destructor has run.
void TZendraCssSelector::operator delete(TZendraCssSelector *link, std::destroying_delete_t) {
    bool inArena = link->InArena;
    // The link keeps no arena pointer of its own and borrows the one in its item list, so the
    // compound must be built on the arena the link came from.
    std::pmr::memory_resource *arena = link->Compound.Items.get_allocator().resource();
    link->~TZendraCssSelector();
    if (inArena)
        arena->deallocate(link, sizeof(TZendraCssSelector), alignof(TZendraCssSelector));
    else
        ::operator delete(link);
}

// Takes the chain apart in a loop, because letting each link destroy its Left would recurse once
// per compound. The move assignment detaches the next link before the old one is deleted, so each
// link dies with an empty Left.
TZendraCssSelector::~TZendraCssSelector() {
    std::unique_ptr<TZendraCssSelector> left = std::move(Left);
    while (left)
        left = std::move(left->Left);
}

TZendraCssSelectorList ParseSelectorList(const TZendraCssTokenList &tokens, uint32_t flags, int32_t quirks) {
    return ParseSelectorSpan(tokens, flags, quirks);
}

// Returns how many selectors were added. The arena must outlive the list, since deleting a link
// gives its memory back there.
size_t AppendSelectorList(const TZendraCssTokenList &tokens, uint32_t flags, int32_t quirks,
                          TZendraCssSelectorList &list, std::pmr::memory_resource *arena) {
    return ParseSelectorSpan(tokens, flags, quirks, list, arena);
}

// Walks the compounds of the chain but does not enter the lists nested in items such as "is" or
// "not". For pseudo-elements that is enough, as this parser keeps them out of nested lists. An
// empty name accepts any item of the kind.
bool SelectorHasSimpleKind(const TZendraCssSelector &selector, uint8_t kind, std::string_view name) {
    for (const TZendraCssSelector *link = &selector; link; link = link->Left.get())
        for (const TZendraAttrSelector &item : link->Compound.Items)
            if (item.Kind == kind && (name.empty() || SameTextAscii(IdToString(item.NameId), name)))
                return true;
    return false;
}

} // namespace zendra
