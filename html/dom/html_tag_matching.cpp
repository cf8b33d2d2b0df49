// Selector matching of the HTML element. Chains are matched from the right. A chain whose links
// to the left are all descendant combinators is matched greedily: the nearest ancestor that
// matches each compound is the best choice, so no backtracking is needed. Any other chain
// memoises, for one top-level match, each element's answer for each step of the chain, so that
// deep trees cost elements times steps rather than an exponential search.
#include <unordered_map>

#include "zendra_document.h"
#include "zendra_html_tag.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

// Elements and selectors are told apart by address, so an entry means something only while both
// exist and stay unchanged.
struct TMemoKey {
    const void *Element;
    const void *Selector;
    uint32_t Kind; // what is remembered, with the apply flag
    bool operator==(const TMemoKey &) const = default;
};
struct TMemoKeyHash {
    size_t operator()(const TMemoKey &k) const {
        size_t h = std::hash<const void *>()(k.Element);
        h ^= std::hash<const void *>()(k.Selector) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        return h ^ k.Kind;
    }
};
// The values leave bit 0 free for the apply flag: a match is kept under 0 or 1, an ancestor search
// under 2 or 3.
enum : uint32_t { mkMatch = 0, mkAncestor = 2 };

// The memo of the top-level match in progress; the engine matches on one thread per document.
struct TMatchMemo {
    int Depth = 0;
    std::unordered_map<TMemoKey, uintptr_t, TMemoKeyHash> Entries;
};
thread_local TMatchMemo Memo;

// Scopes nest, and matches started within another share its entries. The outermost one empties the
// memo on leaving, so no answer outlives a change to the tree, the classes or the selectors.
class TMemoScope {
public:
    TMemoScope() { ++Memo.Depth; }
    ~TMemoScope() {
        if (--Memo.Depth == 0 && !Memo.Entries.empty())
            Memo.Entries.clear();
    }
};

uint32_t MemoKind(uint32_t kind, bool apply) {
    return kind | (apply ? 1 : 0);
}

// Looks at the combinators that join the compounds of this chain. A single compound has none and
// passes.
bool IsPureDescendantChain(const TZendraCssSelector *selector) {
    for (; selector && selector->Left; selector = selector->Left.get())
        if (selector->Combinator != ccDescendant)
            return false;
    return true;
}

// The cast is unchecked: each node handed to the matching functions must be a TZendraElement.
const TZendraElement &AsElement(const TZendraSelectorMatching &node) {
    return static_cast<const TZendraElement &>(node);
}

// Siblings that selectors see: not text, not comments.
bool IsSiblingElement(const TZendraElement *element) {
    return !element->IsNonElement();
}

// Generated elements take no position, so a ::before does not stop the first real child from being
// :first-child.
bool IsCounted(const TZendraElement *element) {
    return IsSiblingElement(element) && !element->IsPseudoElement();
}

} // namespace

// The first selector that matches decides, and its flags are the result; later ones are not tried.
uint32_t TZendraHtmlTag::MatchSelectorList(const TZendraCssSelectorList &list, bool apply) {
    for (const auto &selector : list)
        if (uint32_t r = MatchSelector(*selector, apply))
            return r;
    return 0;
}

// Zero means no match, otherwise the result is a set of flags. With apply false, pseudo-classes
// are not tested but reported through smDynamic, and the caller has to match again with apply true
// for a final answer, as ApplyPseudoRule does.
uint32_t TZendraHtmlTag::MatchSelector(const TZendraCssSelector &selector, bool apply) {
    TMemoScope scope;
    return MatchSelectorUncached(selector, apply);
}

// The element's own compound is tested first, so most of the tree need not be searched when it
// fails. Past that point each combinator needs a parent.
uint32_t TZendraHtmlTag::MatchSelectorUncached(const TZendraCssSelector &selector, bool apply) {
    uint32_t r = MatchCompound(selector.Compound, apply);
    if (r == 0 || !selector.Left)
        return r;
    if (!Parent)
        return 0;
    switch (selector.Combinator) {
    case ccDescendant: {
        // Taking the nearest match leaves the most ancestors for the compounds still to come. For
        // "section div a" with the a inside two nested divs, the inner div is taken and the search
        // for section goes on above it.
        if (IsPureDescendantChain(selector.Left.get())) {
            // Greedy: each compound takes the nearest ancestor above the previous one.
            TZendraElement *node = this;
            for (const TZendraCssSelector *step = selector.Left.get(); step; step = step->Left.get()) {
                uint32_t found = 0;
                // The step expression leaves node on the ancestor that matched, so the next
                // compound starts from its parent.
                for (node = node->Parent; node && !found; node = found ? node : node->Parent)
                    found = node->MatchCompound(step->Compound, apply);
                if (!found)
                    return 0;
                // Only the dynamic flag is taken over, so an ancestor's compound cannot mark this
                // element's match as ::before or ::after.
                r |= found & smDynamic;
            }
            return r;
        }
        // A chain such as "ul > li a" comes here: the nearest li may not be a child of a ul while
        // one further up is, so each ancestor has to be tried against the whole left part.
        bool dynamic = false;
        if (!FindAncestor(*selector.Left, apply, dynamic))
            return 0;
        return dynamic ? r | smDynamic : r;
    }
    case ccNextSibling: {
        bool dynamic = false;
        if (!Parent->FindPrevSibling(*this, *selector.Left, apply, dynamic))
            return 0;
        return dynamic ? r | smDynamic : r;
    }
    case ccChild: {
        uint32_t d = Parent->MatchSelector(*selector.Left, apply);
        return d ? r | d : 0;
    }
    case ccSubsequentSibling: {
        bool dynamic = false;
        if (!Parent->FindAnyPrevSibling(*this, *selector.Left, apply, dynamic))
            return 0;
        return dynamic ? r | smDynamic : r;
    }
    default:
        return 0;
    }
}

// Finds the nearest ancestor that matches the whole selector. An answer is kept as the element's
// address with the dynamic flag in bit 0, which is free because elements are aligned to more than
// one byte.
TZendraSelectorMatching *TZendraHtmlTag::FindAncestor(const TZendraCssSelector &selector, bool apply, bool &dynamic) {
    TMemoScope scope;
    const uint32_t ancestorKind = MemoKind(mkAncestor, apply), matchKind = MemoKind(mkMatch, apply);
    auto unpack = [&dynamic](uintptr_t packed) {
        dynamic = packed & 1;
        return reinterpret_cast<TZendraElement *>(packed & ~uintptr_t(1));
    };
    // Failures are remembered too: a packed zero unpacks to null with dynamic false.
    if (auto it = Memo.Entries.find({this, &selector, ancestorKind}); it != Memo.Entries.end())
        return unpack(it->second);
    // Every node passed over on the way up shares the answer of this element.
    std::vector<TZendraElement *> passed{this};
    TZendraElement *found = nullptr;
    dynamic = false;
    for (TZendraElement *node = Parent; node; node = node->Parent) {
        uint32_t r;
        if (auto it = Memo.Entries.find({node, &selector, matchKind}); it != Memo.Entries.end()) {
            r = uint32_t(it->second);
        } else {
            r = node->MatchSelector(selector, apply); // may grow the memo
            // The entry is looked up anew by its key, because the match above may have rehashed
            // the map and made earlier iterators invalid.
            Memo.Entries[{node, &selector, matchKind}] = r;
        }
        if (r) {
            found = node;
            dynamic = r & smDynamic;
            break;
        }
        // This node failed itself, so what was found above it is also the answer here. It is
        // checked after the node's own match, or a nearer ancestor would be missed.
        if (auto it = Memo.Entries.find({node, &selector, ancestorKind}); it != Memo.Entries.end()) {
            found = unpack(it->second);
            break;
        }
        passed.push_back(node);
    }
    uintptr_t packed = reinterpret_cast<uintptr_t>(found) | (dynamic ? 1 : 0);
    for (TZendraElement *node : passed)
        Memo.Entries[{node, &selector, ancestorKind}] = packed;
    return found;
}

// Only the nearest sibling element is tried, with text and comments skipped, so "h2 + p" holds
// across white space between the two. If that sibling fails, the search ends.
TZendraSelectorMatching *TZendraHtmlTag::FindPrevSibling(const TZendraSelectorMatching &child,
                                                         const TZendraCssSelector &selector, bool apply,
                                                         bool &dynamic) {
    dynamic = false;
    const TZendraElement &element = AsElement(child);
    if (!IsSiblingElement(&element))
        return nullptr;
    for (int32_t i = IndexOfChild(&element) - 1; i >= 0; --i) {
        TZendraElement *sibling = Children[i];
        if (!IsSiblingElement(sibling))
            continue;
        uint32_t r = sibling->MatchSelector(selector, apply);
        dynamic = r & smDynamic;
        return r ? sibling : nullptr;
    }
    return nullptr;
}

TZendraSelectorMatching *TZendraHtmlTag::FindAnyPrevSibling(const TZendraSelectorMatching &child,
                                                            const TZendraCssSelector &selector, bool apply,
                                                            bool &dynamic) {
    dynamic = false;
    const TZendraElement &element = AsElement(child);
    if (!IsSiblingElement(&element))
        return nullptr;
    int32_t index = IndexOfChild(&element);
    // Runs from the first child forwards, so of several matching siblings the earliest is returned
    // and sets the dynamic flag.
    for (int32_t i = 0; i < index; ++i) {
        TZendraElement *sibling = Children[i];
        if (!IsSiblingElement(sibling))
            continue;
        if (uint32_t r = sibling->MatchSelector(selector, apply)) {
            dynamic = r & smDynamic;
            return sibling;
        }
    }
    return nullptr;
}

namespace {

// Whether sibling counts towards the position of child.
bool CountsFor(TZendraElement *sibling, const TZendraElement &child, bool ofType,
               const TZendraCssSelectorList *ofSelectors) {
    // The type test takes precedence over a selector list; with neither, each sibling counts.
    if (ofType)
        return sibling->GetTagId() == child.GetTagId();
    if (ofSelectors && !ofSelectors->empty())
        return sibling->MatchSelectorList(*ofSelectors, true) != 0;
    return true;
}

// Walks the siblings from either end up to the child and counts those before it. The child must
// count as well: under "of .x" it has to match .x itself. With two counted siblings ahead, its
// position is 3.
template <typename It>
bool IsNthInRange(It first, It last, const TZendraElement &child, int32_t a, int32_t b, bool ofType,
                  const TZendraCssSelectorList *ofSelectors) {
    int64_t position = 0;
    for (It it = first; it != last; ++it) {
        TZendraElement *sibling = *it;
        if (!IsCounted(sibling))
            continue;
        bool counts = CountsFor(sibling, child, ofType, ofSelectors);
        if (sibling == &child)
            return counts && IsNthPosition(a, b, position + 1);
        if (!counts)
            continue;
        ++position;
        // With a zero the only position sought is b. Once b siblings stand before the child it
        // can't be there, so :first-child stops at the first counted sibling that is not the
        // child.
        if (a == 0 && position >= b)
            return false;
    }
    return false;
}

} // namespace

bool TZendraHtmlTag::IsNthChild(const TZendraSelectorMatching &child, int32_t a, int32_t b, bool ofType,
                                const TZendraCssSelectorList *ofSelectors) {
    return IsNthInRange(Children.begin(), Children.end(), AsElement(child), a, b, ofType, ofSelectors);
}

// The same count over reversed iterators makes position 1 the last child.
bool TZendraHtmlTag::IsNthLastChild(const TZendraSelectorMatching &child, int32_t a, int32_t b, bool ofType,
                                    const TZendraCssSelectorList *ofSelectors) {
    return IsNthInRange(Children.rbegin(), Children.rend(), AsElement(child), a, b, ofType, ofSelectors);
}

bool TZendraHtmlTag::IsOnlyChild(const TZendraSelectorMatching &child, bool ofType) {
    const TZendraElement &element = AsElement(child);
    int count = 0;
    // The child is counted along with the rest, so it takes a second one to fail.
    for (TZendraElement *sibling : Children)
        if (IsCounted(sibling) && (!ofType || sibling->GetTagId() == element.GetTagId()) && ++count >= 2)
            return false;
    return true;
}

uint32_t TZendraHtmlTag::MatchCompound(const TZendraCompoundSelector &compound, bool apply) {
    if (compound.TagId != UniversalId && compound.TagId != TagId)
        return 0;
    uint32_t r = smMatched;
    for (const TZendraAttrSelector &item : compound.Items) {
        switch (item.Kind) {
        case skClass:
            // The binary search relies on ClassIds being sorted.
            if (!std::binary_search(ClassIds.begin(), ClassIds.end(), item.NameId))
                return 0;
            break;
        case skId:
            if (item.NameId != IdStringId)
                return 0;
            break;
        case skPseudoElement: {
            int32_t own;
            if (item.NameId == zsid_after) {
                r |= smAfter;
                own = zsid__tag_after;
            } else if (item.NameId == zsid_before) {
                r |= smBefore;
                own = zsid__tag_before;
            } else {
                return 0;
            }
            // A bare ::before matches the generated element itself and no other. In "p::before"
            // the compound also names a tag, so it matches the p, and smBefore tells the caller
            // where the style belongs.
            if (compound.Items.size() == 1 && compound.TagId == UniversalId && TagId != own)
                return 0;
            break;
        }
        case skPseudoClass:
            // Without apply the pseudo-class is taken as possible and the match flagged, so that
            // it can be decided later.
            if (!apply)
                r |= smDynamic;
            else if (!MatchPseudoClass(item))
                return 0;
            break;
        case skAttribute:
            if (!MatchAttribute(item))
                return 0;
            break;
        default:
            return 0;
        }
    }
    return r;
}

bool TZendraHtmlTag::MatchAttribute(const TZendraAttrSelector &simple) const {
    const TZendraAttributeMap &attributes = Attributes();
    auto it = attributes.find(std::string(IdToString(simple.NameId)));
    if (it == attributes.end())
        return false;
    // Only the attribute's value is lowered, so with IgnoreCase the wanted text has to be in lower
    // case already.
    std::string value = simple.IgnoreCase ? AsciiLowerCase(it->second) : it->second;
    const std::string &wanted = simple.Value;
    switch (simple.Operator) {
    case 0:
        return true;
    case '=':
        return value == wanted;
    // The wanted text must equal a whole word: "foo" is found in "bar foo" but not in "foobar".
    case '~': {
        if (wanted.empty())
            return false;
        std::vector<std::string> pieces;
        SplitString(value, pieces, " \n\r\t\f", {}, "\"");
        return std::find(pieces.begin(), pieces.end(), wanted) != pieces.end();
    }
    // "en" matches "en" and "en-US" but not "english".
    case '|':
        return value == wanted ||
               (value.size() > wanted.size() && value.starts_with(wanted) && value[wanted.size()] == '-');
    // Here and in the next two cases empty text is ruled out first, since each string begins with,
    // ends with and contains it.
    case '^':
        return !wanted.empty() && value.starts_with(wanted);
    case '$':
        return !wanted.empty() && value.ends_with(wanted);
    case '*':
        return !wanted.empty() && value.find(wanted) != std::string::npos;
    default:
        return false;
    }
}

bool TZendraHtmlTag::MatchLang(std::string_view lang) const {
    return Document && Document->MatchesLanguage(lang);
}

// Comments, generated elements and texts of no length are ignored, but a single blank is content,
// so an element holding just a space is not empty.
bool TZendraHtmlTag::IsEmptyElement() const {
    for (const TZendraElement *child : Children) {
        if (child->IsComment() || child->IsPseudoElement())
            continue;
        if (!child->IsText())
            return false;
        std::string text;
        child->GetText(text);
        if (!text.empty())
            return false;
    }
    return true;
}

// The structural cases ask the parent, which holds the list of siblings, so an element without a
// parent matches none of them.
bool TZendraHtmlTag::MatchPseudoClass(const TZendraAttrSelector &simple) {
    const int32_t a = simple.NthA, b = simple.NthB;
    const TZendraCssSelectorList *of = simple.Selectors.get();
    switch (simple.NameId) {
    case zsid_only_child:
        return Parent && Parent->IsOnlyChild(*this, false);
    case zsid_only_of_type:
        return Parent && Parent->IsOnlyChild(*this, true);
    case zsid_first_child:
        // With a 0 and b 1 the one position accepted is 1.
        return Parent && Parent->IsNthChild(*this, 0, 1, false, nullptr);
    case zsid_first_of_type:
        return Parent && Parent->IsNthChild(*this, 0, 1, true, nullptr);
    case zsid_last_child:
        return Parent && Parent->IsNthLastChild(*this, 0, 1, false, nullptr);
    case zsid_last_of_type:
        return Parent && Parent->IsNthLastChild(*this, 0, 1, true, nullptr);
    case zsid_nth_child:
        // With a and b both zero the formula yields only 0, which is no position, so the siblings
        // need not be walked.
        return Parent && (a != 0 || b != 0) && Parent->IsNthChild(*this, a, b, false, of);
    case zsid_nth_of_type:
        return Parent && (a != 0 || b != 0) && Parent->IsNthChild(*this, a, b, true, nullptr);
    case zsid_nth_last_child:
        return Parent && (a != 0 || b != 0) && Parent->IsNthLastChild(*this, a, b, false, of);
    case zsid_nth_last_of_type:
        return Parent && (a != 0 || b != 0) && Parent->IsNthLastChild(*this, a, b, true, nullptr);
    case zsid_is:
        // The inner selectors are matched with apply true, so pseudo-classes within them are
        // tested, not just flagged.
        return of && MatchSelectorList(*of, true) != 0;
    case zsid_not:
        // Without a list this is true, whereas :is without one is false.
        return !(of && MatchSelectorList(*of, true) != 0);
    case zsid_lang:
        return MatchLang(simple.Value);
    case zsid_disabled:
        return IsDisabled();
    case zsid_enabled:
        // An element that cannot be disabled is not :enabled either.
        return CanBeDisabled() && !IsDisabled();
    case zsid_empty:
        return IsEmptyElement();
    default:
        return HasPseudoClass(simple.NameId);
    }
}

} // namespace zendra
