// What selector matching asks of an element. The HTML element class implements it; the style
// sheet's selectors and the cascade call it. With apply false every pseudo-class counts as
// matching and the result carries smDynamic, so that a record of the match can be re-tested when
// the element's state changes.
#pragma once

#include <cstdint>

#include "css_selector.h"

namespace zendra {

// Match result flags; 0 is no match.
enum : uint32_t {
    smMatched = 1,
    smDynamic = 2, // a pseudo-class was skipped: whether it applies depends on the current state
    smBefore = 16, // the subject compound names ::before
    smAfter = 32,  // the subject compound names ::after
};

class TZendraSelectorMatching {
public:
    virtual ~TZendraSelectorMatching() = default;

    // The result of the first selector of the list that matches, else 0.
    virtual uint32_t MatchSelectorList(const TZendraCssSelectorList &list, bool apply) = 0;
    virtual uint32_t MatchSelector(const TZendraCssSelector &selector, bool apply) = 0;
    // One compound against this element alone.
    virtual uint32_t MatchCompound(const TZendraCompoundSelector &compound, bool apply) = 0;
    // The nearest ancestor that matches the selector; dynamic receives its smDynamic.
    virtual TZendraSelectorMatching *FindAncestor(const TZendraCssSelector &selector, bool apply, bool &dynamic) = 0;
    // Called on the parent: the child's nearest preceding element sibling when it matches.
    virtual TZendraSelectorMatching *FindPrevSibling(const TZendraSelectorMatching &child,
                                                     const TZendraCssSelector &selector, bool apply, bool &dynamic) = 0;
    // Called on the parent: the first preceding element sibling that matches.
    virtual TZendraSelectorMatching *FindAnyPrevSibling(const TZendraSelectorMatching &child,
                                                        const TZendraCssSelector &selector, bool apply,
                                                        bool &dynamic) = 0;
    // Called on the parent; the position test is IsNthPosition. ofSelectors may be none.
    virtual bool IsNthChild(const TZendraSelectorMatching &child, int32_t a, int32_t b, bool ofType,
                            const TZendraCssSelectorList *ofSelectors) = 0;
    virtual bool IsNthLastChild(const TZendraSelectorMatching &child, int32_t a, int32_t b, bool ofType,
                                const TZendraCssSelectorList *ofSelectors) = 0;
    virtual bool IsOnlyChild(const TZendraSelectorMatching &child, bool ofType) = 0;
};

} // namespace zendra
