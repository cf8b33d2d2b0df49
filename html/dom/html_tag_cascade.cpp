// The HTML element's side of the cascade (style_cascade.h): each sheet in turn over the tree, the
// ::before and ::after elements its rules make, style or remove, and the restyle that adds the
// recorded rules again and puts the counters right.
#include "css_stylesheet.h"
#include "zendra_document.h"
#include "zendra_html_tag.h"

namespace zendra {

namespace {

bool IsContentNone(const TZendraStyle &style) {
    const TZendraPropertyValue &content = style.GetProperty(zsid_content);
    return content.Kind == pkString && content.Text == "none";
}

bool IsBarePseudoElement(const TZendraCompoundSelector &compound) {
    return compound.TagId == UniversalId && compound.Items.size() == 1 && compound.Items[0].Kind == skPseudoElement;
}

} // namespace

void TZendraHtmlTag::ApplyStylesheet(const TZendraStylesheet &sheet, TZendraAncestorFilter &ancestors) {
    CascadeSheet(*this, sheet, {TagId, &ClassIds, IdStringId}, &ancestors, Cascade,
                 Document && &sheet == &Document->MasterSheet);
    PoolDeclarations();
    std::vector<TZendraElement *> children = Children;
    ancestors.Push(TagId, IdStringId, ClassIds);
    for (TZendraElement *child : children)
        if (child->Css().Display != cdInlineText)
            child->ApplyStylesheet(sheet, ancestors);
    ancestors.Pop(TagId, IdStringId, ClassIds);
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

void TZendraHtmlTag::ResetStyles() {
    std::vector<TZendraElement *> children = Children;
    for (TZendraElement *child : children)
        if (child->Css().Display != cdInlineText)
            child->ResetStyles();
    ClearDeclarations();
    UndoCounters();
    bool beforeCreated = false, afterCreated = false;
    if (Cascade)
        CascadeAgain(*this, *Cascade, beforeCreated, afterCreated);
    else
        AddPresentationalHints();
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
