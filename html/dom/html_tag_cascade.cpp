// The cascade of the HTML element. Rules enter the declared style in cascade order: the master
// sheet's, the element's presentational hints, the author sheet's, the user sheet's, and last the
// style attribute; a restyle re-adds them in the same order from the records of the first pass.
#include "css_stylesheet.h"
#include "zendra_document.h"
#include "zendra_html_tag.h"

namespace zendra {

namespace {

void AddCandidates(std::vector<TZendraCssSelector *> &candidates, const TZendraStylesheet::TSelectorList *list) {
    if (list)
        candidates.insert(candidates.end(), list->begin(), list->end());
}

bool IsContentNone(const TZendraStyle &style) {
    const TZendraPropertyValue &content = style.GetProperty(zsid_content);
    return content.Kind == pkString && content.Text == "none";
}

bool IsBarePseudoElement(const TZendraCompoundSelector &compound) {
    return compound.TagId == UniversalId && compound.Items.size() == 1 && compound.Items[0].Kind == skPseudoElement;
}

} // namespace

void TZendraHtmlTag::ApplyStylesheet(const TZendraStylesheet &sheet) {
    std::vector<TZendraCssSelector *> candidates;
    if (sheet.IndexBuilt) {
        AddCandidates(candidates, sheet.SelectorsByTag(TagId));
        for (int32_t classId : ClassIds)
            AddCandidates(candidates, sheet.SelectorsByClass(classId));
        if (IdStringId != -1)
            AddCandidates(candidates, sheet.SelectorsById(IdStringId));
        AddCandidates(candidates, sheet.UnindexedSelectors());
        SortCssSelectors(candidates);
    } else {
        for (const auto &selector : sheet.Selectors) {
            const TZendraCompoundSelector &compound = selector->Compound;
            if (compound.TagId != UniversalId && compound.TagId != TagId)
                continue;
            if (!compound.Items.empty() && compound.Items[0].Kind == skClass &&
                !std::binary_search(ClassIds.begin(), ClassIds.end(), compound.Items[0].NameId))
                continue;
            candidates.push_back(selector.get());
        }
    }
    for (TZendraCssSelector *selector : candidates)
        ApplySelector(*selector);
    if (Document && &sheet == &Document->MasterSheet)
        MasterRecordCount = UsedSelectors ? UsedSelectors->size() : 0;
    std::vector<TZendraElement *> children = Children;
    for (TZendraElement *child : children)
        if (child->Css().Display != cdInlineText)
            child->ApplyStylesheet(sheet);
}

bool TZendraHtmlTag::ApplyPseudoRule(const TZendraCssSelector &selector, uint32_t flags, bool &created) {
    if ((flags & smDynamic) && MatchSelector(selector, true) == 0)
        return false;
    const bool before = flags & smBefore;
    const bool none = IsContentNone(*selector.Style);
    // A bare ::before or ::after matched the generated element itself: it styles that element.
    if (TagId == (before ? zsid__tag_before : zsid__tag_after)) {
        if (!none)
            AddStyle(*selector.Style);
        return true;
    }
    const bool wanted = !none && !IsBarePseudoElement(selector.Compound);
    TZendraElement *element = before ? GetBeforeElement(wanted) : GetAfterElement(wanted);
    if (!element)
        return true;
    if (none) {
        DetachPseudoElement(before);
        return true;
    }
    element->AddStyle(*selector.Style);
    created = created || wanted;
    return true;
}

void TZendraHtmlTag::ApplySelector(TZendraCssSelector &selector) {
    uint32_t flags = MatchSelector(selector, false);
    if (flags == 0)
        return;
    auto record = std::make_unique<TZendraUsedSelector>(&selector, false);
    if (!selector.Media || selector.Media->Matches()) {
        if (flags & (smBefore | smAfter)) {
            bool created = false;
            record->Applied = ApplyPseudoRule(selector, flags, created);
        } else if (!(flags & smDynamic) || MatchSelector(selector, true) != 0) {
            AddStyle(*selector.Style);
            record->Applied = true;
        }
    }
    if (!UsedSelectors)
        UsedSelectors = std::make_unique<std::vector<std::unique_ptr<TZendraUsedSelector>>>();
    UsedSelectors->push_back(std::move(record));
}

bool TZendraHtmlTag::ReapplyRecord(TZendraUsedSelector &record, bool &beforeCreated, bool &afterCreated) {
    record.Applied = false;
    const TZendraCssSelector &selector = *record.Selector;
    if (selector.Media && !selector.Media->Matches())
        return false;
    uint32_t flags = MatchSelector(selector, false);
    if (flags == 0)
        return false;
    if (flags & (smBefore | smAfter)) {
        bool &created = (flags & smBefore) ? beforeCreated : afterCreated;
        record.Applied = ApplyPseudoRule(selector, flags, created);
    } else if (!(flags & smDynamic) || MatchSelector(selector, true) != 0) {
        AddStyle(*selector.Style);
        record.Applied = true;
    }
    return record.Applied;
}

void TZendraHtmlTag::ResetStyles() {
    std::vector<TZendraElement *> children = Children;
    for (TZendraElement *child : children)
        if (child->Css().Display != cdInlineText)
            child->ResetStyles();
    DeclaredStyle.Clear();
    UndoCounters();
    bool beforeCreated = false, afterCreated = false;
    size_t count = UsedSelectors ? UsedSelectors->size() : 0;
    size_t master = std::min(MasterRecordCount, count);
    for (size_t i = 0; i < master; ++i)
        ReapplyRecord(*(*UsedSelectors)[i], beforeCreated, afterCreated);
    AddPresentationalHints();
    for (size_t i = master; i < count; ++i)
        ReapplyRecord(*(*UsedSelectors)[i], beforeCreated, afterCreated);
    // Generated content lives only while a rule that gives it content applies.
    if (!beforeCreated)
        DetachPseudoElement(true);
    if (!afterCreated)
        DetachPseudoElement(false);
    if (TZendraHtmlTag *before = AsHtmlTag(GetBeforeElement(false)))
        before->ApplyCounters();
    if (TZendraHtmlTag *after = AsHtmlTag(GetAfterElement(false)))
        after->ApplyCounters();
    if (!IsPseudoElement())
        ApplyCounters();
}

} // namespace zendra
