/*
 * Translates between GDK key values and Win32 virtual-key codes, and tells which keys, modifiers
 * and mouse buttons are down. Translation uses arithmetic for contiguous ranges such as letters
 * and function keys, and a table for the rest. Modifiers and buttons are read from the display, or
 * from the key event being handled while a TKeyEventState lives. Other keys are known only from
 * KeysDown, so the input code has to report their presses and releases through NoteKeyEvent for
 * GetKeyState to answer correctly.
 */
#include "keys.h"

#include "native.h"

#include "components/loop/main_thread.h"

#include <bitset>

namespace tvui {

namespace {

// Several keyvals may share one Vk, and KeyvalFromVk takes the first match, so the order of the
// table matters: VK_RETURN gives GDK_KEY_Return rather than the keypad's Enter, and VK_OEM_PLUS
// gives equal rather than plus.
struct TKeyPair {
    guint Keyval;
    uint16_t Vk;
};

// The keys that have no letter or digit of their own.
constexpr TKeyPair kKeys[] = {
    {GDK_KEY_BackSpace, VK_BACK},
    {GDK_KEY_Tab, VK_TAB},
    {GDK_KEY_ISO_Left_Tab, VK_TAB},
    {GDK_KEY_Return, VK_RETURN},
    {GDK_KEY_KP_Enter, VK_RETURN},
    {GDK_KEY_ISO_Enter, VK_RETURN},
    {GDK_KEY_Shift_L, VK_SHIFT},
    {GDK_KEY_Shift_R, VK_SHIFT},
    {GDK_KEY_Control_L, VK_CONTROL},
    {GDK_KEY_Control_R, VK_CONTROL},
    {GDK_KEY_Alt_L, VK_MENU},
    {GDK_KEY_Alt_R, VK_MENU},
    {GDK_KEY_ISO_Level3_Shift, VK_MENU},
    {GDK_KEY_Pause, VK_PAUSE},
    {GDK_KEY_Caps_Lock, VK_CAPITAL},
    {GDK_KEY_Escape, VK_ESCAPE},
    {GDK_KEY_space, VK_SPACE},
    {GDK_KEY_KP_Space, VK_SPACE},
    {GDK_KEY_Page_Up, VK_PRIOR},
    {GDK_KEY_KP_Page_Up, VK_PRIOR},
    {GDK_KEY_Page_Down, VK_NEXT},
    {GDK_KEY_KP_Page_Down, VK_NEXT},
    {GDK_KEY_End, VK_END},
    {GDK_KEY_KP_End, VK_END},
    {GDK_KEY_Home, VK_HOME},
    {GDK_KEY_KP_Home, VK_HOME},
    {GDK_KEY_Left, VK_LEFT},
    {GDK_KEY_KP_Left, VK_LEFT},
    {GDK_KEY_Up, VK_UP},
    {GDK_KEY_KP_Up, VK_UP},
    {GDK_KEY_Right, VK_RIGHT},
    {GDK_KEY_KP_Right, VK_RIGHT},
    {GDK_KEY_Down, VK_DOWN},
    {GDK_KEY_KP_Down, VK_DOWN},
    {GDK_KEY_Insert, VK_INSERT},
    {GDK_KEY_KP_Insert, VK_INSERT},
    {GDK_KEY_Delete, VK_DELETE},
    {GDK_KEY_KP_Delete, VK_DELETE},
    {GDK_KEY_Super_L, VK_LWIN},
    {GDK_KEY_Menu, VK_APPS},
    {GDK_KEY_KP_Multiply, VK_MULTIPLY},
    {GDK_KEY_KP_Add, VK_ADD},
    {GDK_KEY_KP_Separator, VK_SEPARATOR},
    {GDK_KEY_KP_Subtract, VK_SUBTRACT},
    {GDK_KEY_KP_Decimal, VK_DECIMAL},
    {GDK_KEY_KP_Divide, VK_DIVIDE},
    {GDK_KEY_Num_Lock, VK_NUMLOCK},
    {GDK_KEY_Scroll_Lock, VK_SCROLL},
    {GDK_KEY_semicolon, VK_OEM_1},
    {GDK_KEY_colon, VK_OEM_1},
    {GDK_KEY_equal, VK_OEM_PLUS},
    {GDK_KEY_plus, VK_OEM_PLUS},
    {GDK_KEY_comma, VK_OEM_COMMA},
    {GDK_KEY_less, VK_OEM_COMMA},
    {GDK_KEY_minus, VK_OEM_MINUS},
    {GDK_KEY_underscore, VK_OEM_MINUS},
    {GDK_KEY_period, VK_OEM_PERIOD},
    {GDK_KEY_greater, VK_OEM_PERIOD},
    {GDK_KEY_slash, VK_OEM_2},
    {GDK_KEY_question, VK_OEM_2},
    {GDK_KEY_grave, VK_OEM_3},
    {GDK_KEY_asciitilde, VK_OEM_3},
    {GDK_KEY_bracketleft, VK_OEM_4},
    {GDK_KEY_braceleft, VK_OEM_4},
    {GDK_KEY_backslash, VK_OEM_5},
    {GDK_KEY_bar, VK_OEM_5},
    {GDK_KEY_bracketright, VK_OEM_6},
    {GDK_KEY_braceright, VK_OEM_6},
    {GDK_KEY_apostrophe, VK_OEM_7},
    {GDK_KEY_quotedbl, VK_OEM_7},
};

// Keys seen going down in the layer's windows and not yet up.
std::bitset<256> KeysDown;

// Shifted digits of the US layout, so that Shift+1 is still VK '1'.
constexpr char kShiftedDigits[] = ")!@#$%^&*(";

} // namespace

// Returns 0 for a key without a virtual-key code. Shifted and unshifted forms give the same code,
// because a virtual key names the key and not the character.
uint16_t VkFromKeyval(guint keyval) {
    // GDK_KEY_c lies 2 above GDK_KEY_a, so it becomes 'A' + 2 = 'C'. Capitals and digits need no
    // change, as their keyvals equal their ASCII codes.
    if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z)
        return static_cast<uint16_t>('A' + (keyval - GDK_KEY_a));
    if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z)
        return static_cast<uint16_t>(keyval);
    if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9)
        return static_cast<uint16_t>(keyval);
    if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9)
        return static_cast<uint16_t>(VK_NUMPAD0 + (keyval - GDK_KEY_KP_0));
    // GDK_KEY_F5 becomes 0x70 + 4 = 0x74.
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24)
        return static_cast<uint16_t>(VK_F1 + (keyval - GDK_KEY_F1));
    // The place in the string is the digit: '@' stands at index 2 and gives '2'.
    for (int d = 0; d < 10; ++d)
        if (keyval == static_cast<guint>(kShiftedDigits[d]))
            return static_cast<uint16_t>('0' + d);
    for (const TKeyPair &k : kKeys)
        if (k.Keyval == keyval)
            return k.Vk;
    // A letter of another alphabet: its upper-case form when that is Latin, else none.
    guint upper = gdk_keyval_to_upper(keyval);
    if (upper >= GDK_KEY_A && upper <= GDK_KEY_Z)
        return static_cast<uint16_t>(upper);
    return 0;
}

// Not an exact inverse: a letter comes back as its lower-case keyval and a shared code as its
// first entry in kKeys. Passing the result to VkFromKeyval gives the same vk again; 0 means no
// keyval is known.
guint KeyvalFromVk(uint16_t vk) {
    if (vk >= 'A' && vk <= 'Z')
        return GDK_KEY_a + (vk - 'A');
    if (vk >= '0' && vk <= '9')
        return vk;
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9)
        return GDK_KEY_KP_0 + (vk - VK_NUMPAD0);
    if (vk >= VK_F1 && vk <= VK_F24)
        return GDK_KEY_F1 + (vk - VK_F1);
    for (const TKeyPair &k : kKeys)
        if (k.Vk == vk)
            return k.Keyval;
    return 0;
}

// A vk of 0, VkFromKeyval's answer for an unknown key, is ignored. Other values must be below 256,
// as the bitset's index is not checked. Auto-repeated presses just set the same bit again.
void NoteKeyEvent(uint16_t vk, bool down) {
    if (vk != 0)
        KeysDown[vk] = down;
}

// GDK numbers the buttons left, middle, right, and MOD1 is Alt. Shift with the left button held
// gives 1 | 8 = 9. ssDouble is not set here, as a modifier mask does not tell of double clicks.
TShiftState ShiftFromModifiers(guint state) {
    TShiftState s = 0;
    if (state & GDK_SHIFT_MASK)
        s |= ssShift;
    if (state & GDK_CONTROL_MASK)
        s |= ssCtrl;
    if (state & GDK_MOD1_MASK)
        s |= ssAlt;
    if (state & GDK_META_MASK)
        s |= ssMeta;
    if (state & GDK_BUTTON1_MASK)
        s |= ssLeft;
    if (state & GDK_BUTTON2_MASK)
        s |= ssMiddle;
    if (state & GDK_BUTTON3_MASK)
        s |= ssRight;
    return s;
}

// The flags sit in the low 16 bits above the key code: ShortCut('S', ssCtrl) is 0x4053, of which
// 0x4000 yields GDK_CONTROL_MASK and 0x53 is ignored.
GdkModifierType ModifiersFromShortCut(TShortCut shortCut) {
    guint m = 0;
    if (shortCut & scShift)
        m |= GDK_SHIFT_MASK;
    if (shortCut & scCtrl)
        m |= GDK_CONTROL_MASK;
    if (shortCut & scAlt)
        m |= GDK_MOD1_MASK;
    return static_cast<GdkModifierType>(m);
}

namespace {

// Points into a living TKeyEventState, which sets it and puts the previous value back.
const guint *KeyEventModifiers = nullptr; // the key event being handled, if any

// The pointer's buttons and the keyboard's modifiers as the server has them now (or as the key
// event being handled had them).
guint CurrentModifiers() {
    // The event's own mask wins, since the user may have let go of Ctrl by the time the event is
    // handled.
    if (KeyEventModifiers)
        return *KeyEventModifiers;
    GdkDisplay *display = gdk_display_get_default();
    if (!display)
        return 0;
    GdkSeat *seat = gdk_display_get_default_seat(display);
    GdkModifierType mask = static_cast<GdkModifierType>(0);
    GdkDevice *pointer = gdk_seat_get_pointer(seat);
    GdkScreen *screen = gdk_display_get_default_screen(display);
    // One query of the pointer device yields buttons and keyboard modifiers together; the root
    // window serves, so no window of the program is needed.
    gdk_device_get_state(pointer, gdk_screen_get_root_window(screen), nullptr, &mask);
    return mask;
}

} // namespace

// Remembers the enclosing event's mask, so key events may nest, as when a handler runs a loop that
// handles further keys. Objects must end in the reverse order of their making, which scoped locals
// ensure.
TKeyEventState::TKeyEventState(guint state) : State(state), Outer(KeyEventModifiers) {
    KeyEventModifiers = &State;
}

TKeyEventState::~TKeyEventState() {
    KeyEventModifiers = Outer;
}

int16_t GetKeyState(int virtualKey) {
    CheckMainThread("GetKeyState");
    // Also keeps the index into KeysDown within its 256 bits.
    if (virtualKey <= 0 || virtualKey > 255)
        return 0;
    // As a signed 16-bit value this is -32768, so callers can test for a negative result as well
    // as for the high bit.
    constexpr int16_t kDown = static_cast<int16_t>(0x8000);
    guint mods = CurrentModifiers();
    GdkKeymap *keymap = gdk_display_get_default() ? gdk_keymap_get_for_display(gdk_display_get_default()) : nullptr;
    switch (virtualKey) {
    case VK_LBUTTON:
        return (mods & GDK_BUTTON1_MASK) ? kDown : 0;
    case VK_MBUTTON:
        return (mods & GDK_BUTTON2_MASK) ? kDown : 0;
    case VK_RBUTTON:
        return (mods & GDK_BUTTON3_MASK) ? kDown : 0;
    // Both Shift keys share one code and so one bit in KeysDown, which the release of either would
    // clear; the mask stays set while the other is held. The same goes for Ctrl and Alt.
    case VK_SHIFT:
        return (mods & GDK_SHIFT_MASK) ? kDown : 0;
    case VK_CONTROL:
        return (mods & GDK_CONTROL_MASK) ? kDown : 0;
    case VK_MENU:
        return (mods & GDK_MOD1_MASK) ? kDown : 0;
    // Only the toggle is reported for Caps Lock and Num Lock, not whether the key is held. Without
    // a display there is no keymap, and they count as off.
    case VK_CAPITAL:
        return (keymap && gdk_keymap_get_caps_lock_state(keymap)) ? 1 : 0;
    case VK_NUMLOCK:
        return (keymap && gdk_keymap_get_num_lock_state(keymap)) ? 1 : 0;
    default:
        return KeysDown[virtualKey] ? kDown : 0;
    }
}

// Gives the same answer as GetKeyState, so while a key event is handled it too sees that event's
// modifiers.
int16_t GetAsyncKeyState(int virtualKey) {
    return GetKeyState(virtualKey);
}

// Keys and buttons come from a single mask and thus from the same moment.
TShiftState GetKeyShiftState() {
    CheckMainThread("GetKeyShiftState");
    return ShiftFromModifiers(CurrentModifiers());
}

} // namespace tvui
