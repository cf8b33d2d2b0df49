// Full restyles: after a media change, or when an element asks for one (a details element
// opening or closing).
#include <algorithm>
#include <unordered_set>

#include "string_id.h"
#include "zendra_document.h"
#include "zendra_html_tag.h"

namespace zendra {

// Compares the host's current features with Media without storing them. Media is refreshed in
// ReapplyStyles, so a true result tells the caller that a restyle is due.
bool TZendraDocument::UpdateMediaFeatures() {
    if (!Container)
        return false;
    TZendraMediaFeatures fresh;
    Container->GetMediaFeatures(fresh);
    return AuthorSheet.MediaResultChanged(Media, fresh) || MasterSheet.MediaResultChanged(Media, fresh) ||
           UserSheet.MediaResultChanged(Media, fresh);
}

// A request made while Building is set is dropped, not queued.
void TZendraDocument::RequestRestyle() {
    if (!Building)
        ReapplyStyles();
}

void TZendraDocument::DeleteGeneratedElements() {
    std::unordered_set<TZendraElement *> generated;
    for (const auto &element : Elements)
        if (element->IsPseudoElement())
            generated.insert(element.get());
    // Cleared on each HTML element first, because these raw pointers may refer to generated
    // elements that are freed at the end.
    for (const auto &element : Elements)
        if (TZendraHtmlTag *tag = AsHtmlTag(element.get()))
            tag->DetachedBefore = tag->DetachedAfter = nullptr;
    for (TZendraElement *element : generated) {
        if (element->Parent)
            element->Parent->RemoveChild(element);
        for (TZendraElement *child : element->Children)
            ForgetElement(child); // the generated element owns its content
        ForgetElement(element);
    }
    // Erasing destroys the elements, so it comes last: the loop above still works through their
    // raw pointers.
    std::erase_if(Elements, [&](const auto &element) { return generated.contains(element.get()); });
}

void TZendraDocument::ReapplyStyles() {
    if (!Root)
        return;
    TBuildingScope building(Building);
    // The elements hold raw pointers to their render items, so they let go of them before the
    // render tree is destroyed.
    for (const auto &element : Elements)
        element->ClearRenderItems();
    RenderRoot.reset();
    TableBoxes.clear();
    // The selection points straight at elements, some of which the next two calls may delete.
    ClearSelection();
    DeleteGeneratedElements();
    DeleteAnonymousElements();
    for (const auto &element : Elements) {
        element->FreeCascade();
        element->ClearStyle();
        element->FreeCounters();
    }
    // Emptied before the attributes and author texts are parsed again, so that nothing from the
    // previous pass is left in them.
    AuthorSheet = TZendraStylesheet();
    CssTexts.clear();
    Root->SetPseudoClass(zsid_root, true);
    CascadeOverTree(MasterSheet);
    Root->ParseAttributes();
    ParseAuthorTexts();
    AuthorSheet.SortSelectors();
    if (Container)
        Container->GetMediaFeatures(Media);
    // Media has to be refreshed before this, as the three sheets evaluate their media rules
    // against it.
    MasterSheet.UpdateMedia(Media);
    AuthorSheet.UpdateMedia(Media);
    UserSheet.UpdateMedia(Media);
    CascadeOverTree(AuthorSheet);
    CascadeOverTree(UserSheet);
    Root->ComputeStyles(true);
    DeclarationPool.Clear();
    BuildRenderTree();
    Dirty = false;
    if (Changed)
        Changed(ChangedContext, *this);
}

} // namespace zendra
