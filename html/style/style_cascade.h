// The cascade: a sheet's rules enter an element's declared style in cascade order (the sheet's
// candidate rules for the element's tag, classes and id that its ancestors do not rule out,
// sorted), and every rule that matched is recorded, so that a restyle adds them again in the
// order of the first build: the master sheet's, then the element's presentational hints, then the
// author's and the user's. The element answers through TZendraCascadeTarget: it matches, takes
// declarations, and makes its ::before and ::after elements, which the style room cannot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "css_selector.h"
#include "css_selector_matching.h"
#include "css_stylesheet.h"

namespace zendra {

class TZendraStyle;

// The rules that matched one element, in the order they were added.
struct TZendraCascadeRecords {
    std::vector<TZendraUsedSelector> Used;
    size_t MasterCount = 0; // how many of Used came from the master sheet
};

class TZendraCascadeTarget {
public:
    virtual TZendraSelectorMatching &GetMatching() = 0;
    // Adds a rule's declarations (and its counter properties) to the declared style.
    virtual void AddStyle(const TZendraStyle &style) = 0;
    // A ::before or ::after rule that matched: creates, styles or removes the pseudo-element.
    // True when the rule applied; created is set when it is a rule that gives content.
    virtual bool ApplyPseudoRule(const TZendraCssSelector &selector, uint32_t flags, bool &created) = 0;
    // The element's own presentational hints as declarations, without side effects.
    virtual void AddPresentationalHints() = 0;

protected:
    ~TZendraCascadeTarget() = default;
};

// The element's keys in a sheet's index.
struct TZendraRuleKeys {
    int32_t TagId = -1;
    const std::vector<int32_t> *ClassIds = nullptr; // sorted
    int32_t IdStringId = -1;
};

// Adds the sheet's rules that apply to the element and records every one that matched; the
// records are made at the first match. Given the filter of the element's ancestors, a rule that
// needs a name none of them carries is not even tried.
void CascadeSheet(TZendraCascadeTarget &target, const TZendraStylesheet &sheet, const TZendraRuleKeys &keys,
                  const TZendraAncestorFilter *ancestors, std::unique_ptr<TZendraCascadeRecords> &records, bool master);
// Adds the recorded rules again in the order of the first build, the hints among them; the flags
// say whether a ::before or ::after rule gave content.
void CascadeAgain(TZendraCascadeTarget &target, TZendraCascadeRecords &records, bool &beforeCreated,
                  bool &afterCreated);
// Some recorded rule answers differently now (a pseudo-class or media change).
bool CascadeChanged(TZendraSelectorMatching &element, const TZendraCascadeRecords &records);

} // namespace zendra
