/*
 * Applies the rules of a stylesheet to one element in cascade order and records them, so that
 * later changes can be detected or replayed without searching the sheet again. CascadeSheet
 * gathers candidates, matches them without their dynamic parts and records every match, applied or
 * not. CascadeAgain replays those records in the same order, and CascadeChanged only compares them
 * with the present state. The records point at the sheet's selectors, which must outlive them. The
 * master sheet has to be cascaded first, because MasterCount takes in every record made so far.
 */
#include "style_cascade.h"

#include <algorithm>

#include "css_style.h"

namespace zendra {

namespace {

// A candidate and its place in the sheet's cascade order.
struct TCandidate {
    // Restores the sheet's order after candidates from several index lists have been merged.
    uint32_t Rank;
    TZendraCssSelector *Selector;
};

// The filter can only rule selectors out; what it lets through is still matched in full by
// CascadeSheet. A null filter keeps every entry.
void AddCandidates(std::vector<TCandidate> &candidates, TZendraStylesheet::TSelectorList list,
                   const TZendraAncestorFilter *ancestors) {
    for (const TZendraIndexedSelector &entry : list)
        if (!ancestors || ancestors->MayMatch(entry.Ancestors))
            candidates.push_back({entry.Rank, entry.Selector});
}

// The candidates in cascade order.
void GatherCandidates(const TZendraStylesheet &sheet, const TZendraRuleKeys &keys,
                      const TZendraAncestorFilter *ancestors, std::vector<TZendraCssSelector *> &selectors) {
    if (sheet.IndexBuilt) {
        std::vector<TCandidate> candidates;
        AddCandidates(candidates, sheet.SelectorsByTag(keys.TagId), ancestors);
        if (keys.ClassIds)
            for (int32_t classId : *keys.ClassIds)
                AddCandidates(candidates, sheet.SelectorsByClass(classId), ancestors);
        if (keys.IdStringId != -1)
            AddCandidates(candidates, sheet.SelectorsById(keys.IdStringId), ancestors);
        AddCandidates(candidates, sheet.UnindexedSelectors(), ancestors);
        // The lists were appended one after another, so they must be sorted by rank. std::sort
        // does not keep the order of equal ranks.
        std::sort(candidates.begin(), candidates.end(),
                  [](const TCandidate &a, const TCandidate &b) { return a.Rank < b.Rank; });
        selectors.reserve(candidates.size());
        for (const TCandidate &candidate : candidates)
            selectors.push_back(candidate.Selector);
        return;
    }
    // Without an index the selectors are taken in the order the sheet holds them, with no sorting,
    // so that must already be the cascade order.
    for (const auto &selector : sheet.Selectors) {
        const TZendraCompoundSelector &compound = selector->Compound;
        if (compound.TagId != UniversalId && compound.TagId != keys.TagId)
            continue;
        // A cheap rejection that looks only at the first item and leaves the others to the full
        // match. The binary search needs ClassIds to be sorted.
        if (!compound.Items.empty() && compound.Items[0].Kind == skClass &&
            (!keys.ClassIds ||
             !std::binary_search(keys.ClassIds->begin(), keys.ClassIds->end(), compound.Items[0].NameId)))
            continue;
        selectors.push_back(selector.get());
    }
}

// Adds the rule when its media and its dynamic parts hold now; flags is its static match.
bool ApplyRule(TZendraCascadeTarget &target, const TZendraCssSelector &selector, uint32_t flags, bool &beforeCreated,
               bool &afterCreated) {
    if (selector.Media && !selector.Media->Matches())
        return false;
    // Pseudo-element rules go to the target together with their flags and return here, before the
    // dynamic test below.
    if (flags & (smBefore | smAfter))
        return target.ApplyPseudoRule(selector, flags, (flags & smBefore) ? beforeCreated : afterCreated);
    if ((flags & smDynamic) && target.GetMatching().MatchSelector(selector, true) == 0)
        return false;
    target.AddStyle(*selector.Style);
    return true;
}

// Applied is cleared first, so every early return leaves the record saying that the rule is not in
// effect.
bool ReapplyRecord(TZendraCascadeTarget &target, TZendraUsedSelector &record, bool &beforeCreated, bool &afterCreated) {
    record.Applied = false;
    const TZendraCssSelector &selector = *record.Selector;
    if (selector.Media && !selector.Media->Matches())
        return false;
    const uint32_t flags = target.GetMatching().MatchSelector(selector, false);
    if (flags != 0)
        record.Applied = ApplyRule(target, selector, flags, beforeCreated, afterCreated);
    return record.Applied;
}

} // namespace

void CascadeSheet(TZendraCascadeTarget &target, const TZendraStylesheet &sheet, const TZendraRuleKeys &keys,
                  const TZendraAncestorFilter *ancestors, std::unique_ptr<TZendraCascadeRecords> &records,
                  bool master) {
    std::vector<TZendraCssSelector *> candidates;
    GatherCandidates(sheet, keys, ancestors, candidates);
    for (TZendraCssSelector *selector : candidates) {
        const uint32_t flags = target.GetMatching().MatchSelector(*selector, false);
        if (flags == 0)
            continue;
        // A fresh flag for each rule, whereas CascadeAgain passes its caller's flags through all
        // the records.
        bool created = false;
        const bool applied = ApplyRule(target, *selector, flags, created, created);
        if (!records)
            records = std::make_unique<TZendraCascadeRecords>();
        // Recorded even when not applied: a rule whose dynamic part fails now may hold later, and
        // CascadeChanged can only notice that from its record.
        records->Used.emplace_back(selector, applied);
    }
    if (master && records)
        records->MasterCount = records->Used.size();
}

void CascadeAgain(TZendraCascadeTarget &target, TZendraCascadeRecords &records, bool &beforeCreated,
                  bool &afterCreated) {
    const size_t count = records.Used.size();
    // Limits the master part to the records that exist, so the first loop cannot run past the end.
    const size_t master = std::min(records.MasterCount, count);
    for (size_t i = 0; i < master; ++i)
        ReapplyRecord(target, records.Used[i], beforeCreated, afterCreated);
    // The hints go between the two groups: after the master sheet's rules and before those of the
    // other sheets.
    target.AddPresentationalHints();
    for (size_t i = master; i < count; ++i)
        ReapplyRecord(target, records.Used[i], beforeCreated, afterCreated);
}

bool CascadeChanged(TZendraSelectorMatching &element, const TZendraCascadeRecords &records) {
    for (const TZendraUsedSelector &used : records.Used) {
        const TZendraCssSelector &selector = *used.Selector;
        if (selector.Media && !selector.Media->Matches())
            continue;
        // The pseudo-element flags say what the rule styles, not whether it applies.
        const uint32_t result = element.MatchSelector(selector, true) & ~uint32_t(smBefore | smAfter);
        // An applied rule has changed when nothing of its match is left; one not applied has
        // changed when its result is now exactly smMatched. The first difference settles the
        // answer, and no record is altered.
        if (used.Applied ? result == 0 : result == smMatched)
            return true;
    }
    return false;
}

} // namespace zendra
