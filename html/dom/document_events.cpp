// The view's mouse, wheel and key input on the document: the hovered, pressed and focused
// elements with their :hover and :active states, clicks, the cursor, and wheel scrolling up the
// box chain.
#include <algorithm>
#include <utility>
#include <vector>

#include "render_queries.h"
#include "string_id.h"
#include "zendra_document.h"

namespace zendra {

namespace {

// The element and all its ancestors.
std::vector<TZendraElement *> HoverChain(TZendraElement *element) {
    std::vector<TZendraElement *> chain;
    for (TZendraElement *e = element; e; e = e->Parent)
        chain.push_back(e);
    return chain;
}

bool InChain(const std::vector<TZendraElement *> &chain, const TZendraElement *element) {
    return std::find(chain.begin(), chain.end(), element) != chain.end();
}

constexpr float kWheelStep = 40; // pixels per notch of 120

} // namespace

// Hands its argument back so that a handler can end with it. Styles are refreshed only after a
// state change, and the render tree is invalidated only when RefreshStyles returns true.
bool TZendraDocument::RefreshWhen(bool changed) {
    if (changed && Root && Root->RefreshStyles())
        InvalidateRenderTree();
    return changed;
}

bool TZendraDocument::OnMouseMove(float x, float y, float viewX, float viewY) {
    if (!Root || !RenderRoot)
        return false;
    TZendraElement *e = HitTestTree(*RenderRoot, x, y, viewX, viewY);
    bool changed = false;
    if (e != Hovered) {
        const std::vector<TZendraElement *> oldChain = HoverChain(Hovered), newChain = HoverChain(e);
        // Only elements found in one chain and not the other change state, so moving between two
        // siblings leaves their common ancestors hovered throughout.
        for (TZendraElement *old : oldChain)
            if (!InChain(newChain, old)) {
                // The call stands to the left of the || so that it runs even when changed is
                // already true.
                changed = old->SetPseudoClass(zsid_hover, false) || changed;
                changed = old->SetPseudoClass(zsid_active, false) || changed;
            }
        // The host is told of the element being left (true) before the one being entered (false),
        // and Hovered is replaced after both calls.
        if (Hovered && Container)
            Container->OnElementHover(*Hovered, true);
        for (TZendraElement *fresh : newChain)
            if (!InChain(oldChain, fresh))
                changed = fresh->SetPseudoClass(zsid_hover, true) || changed;
        if (e && Container)
            Container->OnElementHover(*e, false);
        Hovered = e;
    }
    // Worked out on every move, even within one element, because GetCursor also takes the
    // position. With nothing under the pointer it is "auto".
    std::string cursor = "auto";
    if (e)
        e->GetCursor(cursor, x, y);
    if (Container)
        Container->SetCursor(cursor);
    return RefreshWhen(changed);
}

bool TZendraDocument::OnMouseLeave() {
    bool changed = false;
    if (Hovered) {
        changed = Hovered->OnMouseLeave();
        if (Container)
            Container->OnElementHover(*Hovered, true);
        Hovered = nullptr;
    }
    if (Pressed) {
        // Pressed is emptied before the call, and false tells the element that this release is no
        // click.
        changed = std::exchange(Pressed, nullptr)->OnLButtonUp(false) || changed;
    }
    if (Container)
        Container->SetCursor("auto");
    return RefreshWhen(changed);
}

bool TZendraDocument::OnLButtonDown(float x, float y, float viewX, float viewY) {
    if (!Root || !RenderRoot)
        return false;
    TZendraElement *e = HitTestTree(*RenderRoot, x, y, viewX, viewY);
    PressX = x;
    PressY = y;
    // A press on nothing, or on an element that takes no focus, removes the focus. For a focusable
    // element this method leaves the focus alone.
    if (!e || !e->IsFocusable())
        SetFocusedElement(nullptr);
    const bool changed = e && e->OnLButtonDown();
    // Kept for OnLButtonUp, which compares it with the element under the release; null when the
    // press hit nothing.
    Pressed = e;
    return RefreshWhen(changed);
}

bool TZendraDocument::OnLButtonUp(float x, float y, float viewX, float viewY) {
    if (!Root || !RenderRoot)
        return false;
    TZendraElement *e = HitTestTree(*RenderRoot, x, y, viewX, viewY);
    // A click needs press and release on the same element, or on two where one contains the other:
    // pressing on a child and releasing on its parent counts, releasing on a sibling does not.
    const bool click = e && Pressed && (e == Pressed || Pressed->IsDescendantOf(e) || e->IsDescendantOf(Pressed));
    bool changed = e && e->OnLButtonUp(click);
    // A pressed element that is not the one under the pointer also hears of the release, with
    // false even if e received the click.
    if (Pressed && Pressed != e)
        changed = Pressed->OnLButtonUp(false) || changed;
    Pressed = nullptr;
    return RefreshWhen(changed);
}

bool TZendraDocument::OnMouseWheel(float x, float y, int32_t delta) {
    if (!Root || !RenderRoot)
        return false;
    TZendraElement *e = HitTestTree(*RenderRoot, x, y, x, y);
    if (!e)
        return false;
    // The element under the pointer gets the wheel first, and no box scrolls if it uses it.
    if (e->OnMouseWheel(delta))
        return true;
    // The sign flips: a delta of 120 gives -40 and -120 gives 40. The float division keeps partial
    // notches, so 30 gives -10.
    const float d = static_cast<float>(delta) / 120 * -kWheelStep;
    // The search goes from the innermost box outwards, and the first box able to move takes the
    // whole step.
    for (TZendraRenderItem *box = e->GetRenderItem(); box; box = box->Parent) {
        if (CanScrollBoxBy(*box, true, d)) {
            ScrollBoxBy(*box, true, d);
            return true;
        }
        // Sideways scrolling is for a box that can move vertically in neither direction. One that
        // is merely at its lower end can still go back by -d, so it is passed over and its parent
        // is tried.
        if (!CanScrollBoxBy(*box, true, -d) && CanScrollBoxBy(*box, false, d)) {
            ScrollBoxBy(*box, false, d);
            return true;
        }
    }
    return false;
}

bool TZendraDocument::OnKeyDown(uint16_t key, uint32_t shiftState) {
    // With no focused element the key counts as unhandled and the result is false.
    return Focused && Focused->OnKeyDown(key, shiftState);
}

bool TZendraDocument::OnKeyPress(char32_t character) {
    return Focused && Focused->OnKeyPress(character);
}

bool TZendraDocument::FocusedDoubleClick() {
    return Focused && Focused->OnDoubleClick();
}

bool TZendraDocument::OnCapturedMouseMove(float x, float y) {
    // No hit test here: the focused element gets the move wherever the pointer is, so a drag can
    // go on outside it.
    return Focused && Focused->OnMouseMove(x, y);
}

bool TZendraDocument::GetCaretPosition(float &x, float &y, float &height) const {
    return Focused && Focused->GetCaretRect(x, y, height);
}

} // namespace zendra
