// Keyboard focus: the focused element with its :focus state (which carries :focus-within up the
// ancestors), and Tab and Shift+Tab over the focusable elements in document order.
#include "string_id.h"
#include "zendra_document.h"

namespace zendra {

// The ancestors are checked too, because display: none hides a whole subtree while the descendants
// keep their own display values.
bool TZendraDocument::IsHidden(const TZendraElement &element) {
    for (const TZendraElement *e = &element; e; e = e->Parent)
        if (e->Css().Display == cdNone)
            return true;
    return false;
}

bool TZendraDocument::IsFocusable(const TZendraElement &element) {
    return element.IsFocusable() && !IsHidden(element);
}

void TZendraDocument::SetFocusedElement(TZendraElement *element) {
    if (element == Focused)
        return;
    // The old element loses its state and gets OnBlur while Focused still points to it; the new
    // one is already stored when its OnFocus runs.
    if (TZendraElement *old = Focused) {
        old->SetPseudoClass(zsid_focus, false);
        old->OnBlur();
    }
    Focused = element;
    if (element) {
        element->SetPseudoClass(zsid_focus, true);
        element->OnFocus();
    }
    // The results of SetPseudoClass are not collected, so a refresh is asked for whenever there is
    // a root.
    RefreshWhen(Root != nullptr);
}

bool TZendraDocument::FocusNext(bool wrap) {
    if (Elements.empty())
        return false;
    // With nothing focused these values make the first search cover the whole list. With element 3
    // of 10 focused, it covers 4 to 9.
    size_t from = 0, focusedAt = Elements.size();
    for (size_t i = 0; Focused && i < Elements.size(); ++i)
        if (Elements[i].get() == Focused) {
            focusedAt = i;
            from = i + 1;
            break;
        }
    auto take = [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            if (IsFocusable(*Elements[i])) {
                SetFocusedElement(Elements[i].get());
                return true;
            }
        return false;
    };
    if (take(from, Elements.size()))
        return true;
    // The wrapped search ends with the focused element itself, 0 to 3 in that example, so a sole
    // focusable element is found again and the result is true.
    return wrap && take(0, std::min(from, focusedAt + 1));
}

bool TZendraDocument::FocusPrevious(bool wrap) {
    if (Elements.empty())
        return false;
    const size_t count = Elements.size();
    size_t focusedAt = count;
    for (size_t i = 0; Focused && i < count; ++i)
        if (Elements[i].get() == Focused)
            focusedAt = i;
    // Positions counted from the end, so that the searches run forwards over them.
    auto take = [&](size_t beginFromEnd, size_t endFromEnd) {
        for (size_t k = beginFromEnd; k < endFromEnd; ++k) {
            TZendraElement *e = Elements[count - 1 - k].get();
            if (IsFocusable(*e)) {
                SetFocusedElement(e);
                return true;
            }
        }
        return false;
    };
    // With 10 elements and number 3 focused, this is 6 and the search starts at 7, which is
    // element 2, and ends at element 0. Wrapping then covers elements 9 down to 3.
    const size_t focusedFromEnd = focusedAt < count ? count - 1 - focusedAt : count;
    const size_t from = focusedAt < count ? focusedFromEnd + 1 : 0;
    if (take(from, count))
        return true;
    return wrap && take(0, std::min(from, focusedFromEnd + 1));
}

} // namespace zendra
