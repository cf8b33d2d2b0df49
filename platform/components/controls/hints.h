// The hints of controls as the toolkit's tooltips show them, with the rules a person expects:
// a hint waits for the pointer to rest on its control, and the pointer leaving cancels it (the
// toolkit's own); a press on the control cancels one still waiting until the pointer has left
// and come back; no window behind a modal one or an open menu shows a hint, so a hint's delay
// running on in a modal loop shows nothing, and a modal form starting takes a shown one down.
#pragma once

#include <string>

namespace tvui {

class TControl;

// Shows text as the hint of the control's outer widget (empty: none), under the rules above.
void SetControlHint(TControl &control, const std::string &text);
// Whether a hint of the widget (a GtkWidget) may show now: no modal window or open menu holds
// the input apart from the widget's own window.
bool HintMayShowFor(void *widget);
// Takes down a hint shown anywhere in the program; a modal form calls it as it starts.
void HideHints();

} // namespace tvui
