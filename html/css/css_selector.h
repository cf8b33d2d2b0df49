// Selectors: a subset of Selectors Level 4 parsed into chains of compounds read from right to
// left, with each chain's specificity, the flag of selectors that depend on an element's dynamic
// state, and the stable sort into cascade order. Names are interned at parse time so that matching
// compares integers. Matching an element is the element's own work (css_selector_matching.h).
#pragma once

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "css_token.h"
#include "string_id.h"

namespace zendra {

class TZendraStyle;
class TZendraMediaQueryListList;
class TZendraCssSelector;
using TZendraCssSelectorList = std::vector<std::unique_ptr<TZendraCssSelector>>;

// Four counters compared from the first: always 0, ids, classes (with attributes and
// pseudo-classes), types (with pseudo-elements).
struct TZendraSpecificity {
    int32_t Counters[4] = {0, 0, 0, 0};
};

// The difference a - b of the first unequal counter; 0 when all four are equal.
int32_t CompareSpecificity(const TZendraSpecificity &a, const TZendraSpecificity &b);

// Kinds of simple selector.
enum : uint8_t { skClass = 0, skId = 1, skAttribute = 2, skPseudoClass = 3, skPseudoElement = 4 };

// One simple selector. Compounds hold them by value; the fields are ordered so that one takes
// 64 bytes.
class TZendraAttrSelector {
public:
    // Class and id names are interned exactly as written; every other name lower-cased.
    TZendraAttrSelector(uint8_t kind, std::string_view name);

    uint8_t Kind;
    bool IgnoreCase = false;
    bool IsWhere = false;
    int32_t NamespaceId = EmptyNameId; // of an attribute selector's prefix
    int32_t NameId;
    // 0 for a presence test, else the code of the operator's first character: '=' '~' '|' '^'
    // '$' '*'.
    int32_t Operator = 0;
    int32_t NthA = 0, NthB = 0;
    // A class or id name as stored; an attribute value (lower-cased when IgnoreCase); the
    // argument text of :lang().
    std::string Value;
    // The argument of :is(), :where() and :not(), or the "of" list of :nth-child() and
    // :nth-last-child(); none for every other simple selector.
    std::unique_ptr<TZendraCssSelectorList> Selectors;
};
static_assert(sizeof(TZendraAttrSelector) <= 64);

class TZendraCompoundSelector {
public:
    // The list of simple selectors comes from arena (none: the heap), which must outlive it.
    explicit TZendraCompoundSelector(std::pmr::memory_resource *arena = nullptr)
        : Items(arena ? arena : std::pmr::get_default_resource()) {}

    int32_t NamespaceId = EmptyNameId;           // as written lower-cased; UniversalId for "*"
    int32_t TagId = EmptyNameId;                 // UniversalId for "*" and when no type selector is written
    std::pmr::vector<TZendraAttrSelector> Items; // in source order
};

// Combinators, as character codes.
enum : int32_t { ccDescendant = ' ', ccChild = '>', ccNextSibling = '+', ccSubsequentSibling = '~' };

// One complex selector: Compound is the rightmost compound, Left everything before it.
class TZendraCssSelector {
public:
    // The compound's list comes from arena (none: the heap), which must outlive the selector.
    explicit TZendraCssSelector(std::pmr::memory_resource *arena = nullptr);
    // Frees the chain to the left without recursing, however long it is.
    ~TZendraCssSelector();
    TZendraCssSelector(const TZendraCssSelector &) = delete;
    TZendraCssSelector &operator=(const TZendraCssSelector &) = delete;

    // A link whose own memory and compound's list both come from arena (a sheet's chains), or
    // from the heap without one. Deleting a link frees it where it came from.
    static std::unique_ptr<TZendraCssSelector> Make(std::pmr::memory_resource *arena);
    static void operator delete(TZendraCssSelector *link, std::destroying_delete_t);

    TZendraSpecificity Specificity;    // of the whole chain
    int32_t Order = 0;                 // position in the style sheet
    int32_t Combinator = ccDescendant; // between Left's rightmost compound and Compound
    std::unique_ptr<TZendraCssSelector> Left;
    TZendraCompoundSelector Compound;
    TZendraStyle *Style = nullptr;              // the rule's declarations; not owned
    TZendraMediaQueryListList *Media = nullptr; // the rule's media context, or none; not owned
    bool HasDynamicPseudo = false;

    // Specificity and HasDynamicPseudo of this selector, of every link to its left and of every
    // nested selector.
    void CalcSpecificity();

private:
    bool InArena = false;
};

// Pairs a selector that matched an element (pseudo-classes ignored) with whether its
// declarations were added in the last pass.
class TZendraUsedSelector {
public:
    TZendraUsedSelector(TZendraCssSelector *selector, bool applied) : Selector(selector), Applied(applied) {}
    TZendraCssSelector *Selector; // not owned
    bool Applied;
};

// Flags of ParseSelectorList.
enum : uint32_t {
    spfForgiving = 1,       // an invalid selector is dropped and the others stay
    spfNoPseudoElement = 2, // a selector holding a pseudo-element is invalid
};

// Component values (grouped) to selectors in source order. Without spfForgiving one invalid
// selector empties the list. Quirks mode 1 lower-cases class and id names.
TZendraCssSelectorList ParseSelectorList(const TZendraCssTokenList &tokens, uint32_t flags, int32_t quirks);
// The same selectors appended to list, which grows once; the number appended. Where the list
// would be empty, nothing is appended. The compounds' lists of the chains appended come from
// arena (none: the heap), which must outlive them; nested lists (:is() and the like) come from
// the heap.
size_t AppendSelectorList(const TZendraCssTokenList &tokens, uint32_t flags, int32_t quirks,
                          TZendraCssSelectorList &list, std::pmr::memory_resource *arena = nullptr);

// Cascade order: specificity, then Order; stable.
void SortCssSelectors(TZendraCssSelectorList &list);

// What the cascade sorts a selector by, copied out of it so that a sort reads one contiguous list
// rather than every selector over and over: the four counters of its specificity, each moved into
// the unsigned range and packed first to last into two words that compare as the counters do,
// then its order. Index is the selector's place in the list being sorted.
struct TZendraCascadeKey {
    uint64_t High, Low;
    int32_t Order;
    uint32_t Index;
};
TZendraCascadeKey CascadeKeyOf(const TZendraCssSelector &selector, uint32_t index);
// Into cascade order; stable.
void SortCascadeKeys(std::vector<TZendraCascadeKey> &keys);
// Puts list, whose elements the keys were made for, in the order of the sorted keys.
template <class T> void ReorderByCascadeKeys(std::vector<T> &list, const std::vector<TZendraCascadeKey> &keys) {
    std::vector<T> sorted;
    sorted.reserve(list.size());
    for (const TZendraCascadeKey &key : keys)
        sorted.push_back(std::move(list[key.Index]));
    list.swap(sorted);
}

struct TZendraAnPlusB {
    int32_t A = 0, B = 0;
    bool Valid = false;
};
TZendraAnPlusB ParseAnPlusB(std::string_view text);

// Whether position (counting from 1) is A n + B for some n >= 0. Computed in 64 bits, so that
// no 32-bit A or B and no position of a child list overflows.
bool IsNthPosition(int32_t a, int32_t b, int64_t position);

// A compound of the chain holds a simple selector of that kind (and, with a name, of that name,
// compared ASCII case-insensitively).
bool SelectorHasSimpleKind(const TZendraCssSelector &selector, uint8_t kind, std::string_view name = {});

// :root to :lang() and :empty; every other accepted pseudo-class depends on dynamic state.
bool IsStructuralPseudoClass(int32_t id);

} // namespace zendra
