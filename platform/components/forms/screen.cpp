/*
 * Keeps unowned pointers to the application's forms and remembers the last one activated, for when
 * no form reports itself active.
 */
#include "screen.h"

#include "form.h"

#include <algorithm>

namespace tvui {

TScreen Screen;

TForm *TScreen::GetActiveForm() const {
    for (TForm *f : Forms)
        if (f->Active())
            return f;
    return LastActive && LastActive->IsShowing() ? LastActive : nullptr;
}

void TScreen::AddForm(TForm &form) {
    Forms.push_back(&form);
    if (OnFormAdded)
        OnFormAdded(form);
}

void TScreen::RemoveForm(TForm &form) {
    std::erase(Forms, &form);
    // Otherwise GetActiveForm would go on reading a form already taken off the list.
    if (LastActive == &form)
        LastActive = nullptr;
}

void TScreen::Activated(TForm &form) {
    LastActive = &form;
}

} // namespace tvui
