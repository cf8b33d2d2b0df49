// Inside the window layer only: what the controls' sources share about GTK. No header outside
// platform/components includes this one.
#pragma once

#include "keys.h"
#include "components/loop/geometry.h"

#include <gtk/gtk.h>

namespace tvui {

class TControl;

// The virtual-key code of a GDK key (0 when it has none) and back.
uint16_t VkFromKeyval(guint keyval);
guint KeyvalFromVk(uint16_t vk);
// Keeps the down state of keys that GetKeyState answers for.
void NoteKeyEvent(uint16_t vk, bool down);
TShiftState ShiftFromModifiers(guint state);
// While a key event is handled, the modifiers that GetKeyState and GetKeyShiftState answer are the
// event's own, as Win32 answers the state of the message being handled: a quick Ctrl+C whose Ctrl
// is already up at the server still arrives as Ctrl+C.
class TKeyEventState {
public:
    explicit TKeyEventState(guint state);
    ~TKeyEventState();
    TKeyEventState(const TKeyEventState &) = delete;
    TKeyEventState &operator=(const TKeyEventState &) = delete;

private:
    guint State;
    const guint *Outer;
};
GdkModifierType ModifiersFromShortCut(TShortCut shortCut);

// The control behind a widget (set by TControl for its outer widget).
TControl *ControlOfWidget(GtkWidget *widget);
// Sends WM_SIZE when the client size differs from the one last told.
void NotifyClientSize(TControl &control);

// The layer's container: places each child at the rectangle its control's layout gives.
GtkWidget *LayoutBoxNew(TControl *owner);

} // namespace tvui

namespace tvui {

struct TNativeWidget {
    GtkWidget *Outer = nullptr;          // the widget the parent places
    GtkWidget *Events = nullptr;         // the widget that takes input and focus
    int LastWidth = -1, LastHeight = -1; // the client size WM_SIZE last told
};

// Puts the control's cursor on its window (again after the window is made).
void ApplyCursor(TControl &control);

} // namespace tvui
