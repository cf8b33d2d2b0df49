// A custom control's input: the drawing area's GDK events become window messages.
#include "custom_control_state.h"
#include "hints.h"
#include "window_services.h"

#include "components/loop/application.h"

#include <cmath>

namespace tvui {

// Translates only the state it is given. In GDK that is the state just before the event, so the
// button handlers correct the bit of their own button. GDK numbers the middle button 2 and the
// right one 3.
WPARAM MouseKeysFromState(guint state) {
    WPARAM w = 0;
    if (state & GDK_BUTTON1_MASK)
        w |= MK_LBUTTON;
    if (state & GDK_BUTTON2_MASK)
        w |= MK_MBUTTON;
    if (state & GDK_BUTTON3_MASK)
        w |= MK_RBUTTON;
    if (state & GDK_SHIFT_MASK)
        w |= MK_SHIFT;
    if (state & GDK_CONTROL_MASK)
        w |= MK_CONTROL;
    return w;
}

namespace {

// The pointer must have been stored as a TCustomControl pointer, as ConnectCustomControlInput
// does, since a void pointer is cast back without any adjustment.
TCustomControl &Of(gpointer data) {
    return *static_cast<TCustomControl *>(data);
}
TCustomControlState &StateOf(gpointer data) {
    return TCustomControlAccess::State(Of(data));
}

// Rounds down and not towards zero: -0.5 becomes -1, just outside the control, where truncation
// would give 0, inside it.
LPARAM PointParam(double x, double y) {
    return MAKELPARAM(static_cast<int32_t>(std::floor(x)), static_cast<int32_t>(std::floor(y)));
}

// Sends synchronously, so callers can act on the answer; KeyPress reads 0 as a key that was taken.
LRESULT Send(TCustomControl &c, uint32_t msg, WPARAM w, LPARAM l) {
    LRESULT result = 0;
    Application.Guard([&] { result = c.Perform(msg, w, l); });
    return result;
}

// These four tables share one order, left, middle, right, and are indexed by the GDK button number
// minus 1.
constexpr uint32_t kDownMessages[] = {WM_LBUTTONDOWN, WM_MBUTTONDOWN, WM_RBUTTONDOWN};
constexpr uint32_t kUpMessages[] = {WM_LBUTTONUP, WM_MBUTTONUP, WM_RBUTTONUP};
constexpr uint32_t kDoubleMessages[] = {WM_LBUTTONDBLCLK, WM_MBUTTONDBLCLK, WM_RBUTTONDBLCLK};
constexpr WPARAM kButtonKeys[] = {MK_LBUTTON, MK_MBUTTON, MK_RBUTTON};

gboolean ButtonPress(GtkWidget *, GdkEventButton *e, gpointer data) {
    // GDK's own double and triple presses are not used: Win32's rule below replaces them.
    if (e->type != GDK_BUTTON_PRESS || e->button < 1 || e->button > 3)
        return TRUE;
    TCustomControl &c = Of(data);
    TCustomControlState &s = StateOf(data);
    const int index = static_cast<int>(e->button) - 1;
    int distance = 5;
    g_object_get(gtk_widget_get_settings(s.Area), "gtk-double-click-distance", &distance, nullptr);
    // A double click needs the same button, within the time limit, and no further than the
    // distance on each axis by itself.
    const bool isDouble = e->button == s.LastButton && e->time - s.LastPressTime <= GetDoubleClickTime() &&
                          std::fabs(e->x - s.LastPressX) <= distance && std::fabs(e->y - s.LastPressY) <= distance;
    // After a double click 0 is stored, which matches no button, so a third quick press starts
    // afresh: four quick presses give down, double, down, double.
    s.LastButton = isDouble ? 0 : e->button;
    s.LastPressTime = e->time;
    s.LastPressX = e->x;
    s.LastPressY = e->y;
    // Only the left button asks for focus, and does so before its message goes out.
    if (e->button == 1 && c.TabStop && c.CanFocus() && !c.Focused())
        c.SetFocus();
    // The event's state does not yet include the button being pressed, so its bit is added.
    Send(c, isDouble ? kDoubleMessages[index] : kDownMessages[index], MouseKeysFromState(e->state) | kButtonKeys[index],
         PointParam(e->x, e->y));
    return TRUE;
}

gboolean ButtonRelease(GtkWidget *, GdkEventButton *e, gpointer data) {
    if (e->button < 1 || e->button > 3)
        return TRUE;
    TCustomControl &c = Of(data);
    const int index = static_cast<int>(e->button) - 1;
    // The event's state still includes the button being released, so its bit is cleared.
    Send(c, kUpMessages[index], MouseKeysFromState(e->state) & ~kButtonKeys[index], PointParam(e->x, e->y));
    // As Win32's default handling does, a right button coming up asks for the context menu.
    if (e->button == 3)
        Send(c, WM_CONTEXTMENU, c.Handle(), PointParam(e->x_root, e->y_root));
    return TRUE;
}

gboolean Motion(GtkWidget *, GdkEventMotion *e, gpointer data) {
    Send(Of(data), WM_MOUSEMOVE, MouseKeysFromState(e->state), PointParam(e->x, e->y));
    return TRUE;
}

gboolean Crossing(GtkWidget *, GdkEventCrossing *e, gpointer data) {
    // The pointer only passed between the area and a child window of it, so it neither entered nor
    // left the control.
    if (e->detail == GDK_NOTIFY_INFERIOR)
        return FALSE;
    Send(Of(data), e->type == GDK_ENTER_NOTIFY ? CM_MOUSEENTER : CM_MOUSELEAVE, 0, 0);
    return FALSE;
}

// Adds the wheel's travel up and sends whole notches of 120.
void SendWheel(TCustomControl &c, double &travel, uint32_t msg, guint state, double xRoot, double yRoot) {
    // Truncation works alike in both directions: a travel of 300 sends 240 and keeps 60, and -90
    // sends nothing yet.
    const int notches = static_cast<int>(travel / 120.0);
    if (notches == 0)
        return;
    travel -= notches * 120.0;
    // Wheel messages carry the pointer's place on the screen, not in the control.
    Send(c, msg, MAKEWPARAM(static_cast<int32_t>(MouseKeysFromState(state)), notches * 120), PointParam(xRoot, yRoot));
}

// A stepped event is worth a whole notch, while smooth ones add up in WheelX and WheelY across
// events. Three smooth events of 0.4 downwards bring WheelY from 0 to -48, -96 and -144; the third
// sends -120 and leaves -24.
gboolean Scroll(GtkWidget *, GdkEventScroll *e, gpointer data) {
    TCustomControl &c = Of(data);
    TCustomControlState &s = StateOf(data);
    double dx = 0, dy = 0;
    switch (e->direction) {
    case GDK_SCROLL_UP:
        dy = -1;
        break;
    case GDK_SCROLL_DOWN:
        dy = 1;
        break;
    case GDK_SCROLL_LEFT:
        dx = -1;
        break;
    case GDK_SCROLL_RIGHT:
        dx = 1;
        break;
    case GDK_SCROLL_SMOOTH:
        gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent *>(e), &dx, &dy);
        break;
    }
    // Win32's wheel is positive away from the user; GDK's deltas grow towards the user.
    s.WheelY -= dy * 120.0;
    s.WheelX += dx * 120.0;
    SendWheel(c, s.WheelY, WM_MOUSEWHEEL, e->state, e->x_root, e->y_root);
    SendWheel(c, s.WheelX, WM_MOUSEHWHEEL, e->state, e->x_root, e->y_root);
    return TRUE;
}

// Relies on the codes of left, up, right and down being consecutive.
bool IsArrow(uint16_t vk) {
    return vk >= VK_LEFT && vk <= VK_DOWN;
}

// The control character Win32 gives a key, 0 for none.
gunichar ControlChar(uint16_t vk, guint state) {
    // Ctrl+C gives 3. With Alt held as well, a letter gives no control character.
    if ((state & GDK_CONTROL_MASK) && !(state & GDK_MOD1_MASK) && vk >= 'A' && vk <= 'Z')
        return vk - 'A' + 1;
    switch (vk) {
    case VK_BACK:
        return 8;
    case VK_TAB:
        return 9;
    case VK_RETURN:
        return 13;
    case VK_ESCAPE:
        return 27;
    default:
        return 0;
    }
}

// Offers a key in turn as a dialog key, a key-down message, a context menu request, a control
// character and input method text. Returning FALSE lets GTK go on with the event, for focus
// movement, default buttons or mnemonics; TRUE ends it here.
gboolean KeyPress(GtkWidget *, GdkEventKey *e, gpointer data) {
    TCustomControl &c = Of(data);
    TCustomControlState &s = StateOf(data);
    const TKeyEventState eventState(e->state);
    const uint16_t vk = VkFromKeyval(e->keyval);
    // Read before NoteKeyEvent records this press, or a first press would look like a repeat.
    const bool wasDown = GetKeyState(vk) < 0;
    NoteKeyEvent(vk, true);
    // What the dialog manager would keep for itself, unless the control asks for it.
    const auto code = static_cast<uint32_t>(Send(c, WM_GETDLGCODE, vk, 0));
    // Returning here leaves the key unmarked in KeysSent, so its release sends no key-up either.
    // The arrows below follow the same rule.
    if (vk == VK_TAB && !(code & (DLGC_WANTTAB | DLGC_WANTALLKEYS)))
        return FALSE;
    if (IsArrow(vk) && !(code & (DLGC_WANTARROWS | DLGC_WANTALLKEYS)))
        return FALSE;
    const bool alt = e->state & GDK_MOD1_MASK;
    // The Win32 layout: a repeat count of 1 in the low word, bit 29 for Alt, bit 30 for a key that
    // was already down.
    const LPARAM flags = 1 | (wasDown ? (1 << 30) : 0) | (alt ? (1 << 29) : 0);
    if (vk != 0) {
        // Marked before sending, so the release gets its key-up even when a handler takes the
        // press.
        s.KeysSent[vk] = true;
        // An answer of 0 means the key was taken, so no character or context menu follows from it.
        if (Send(c, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, flags) == 0)
            return TRUE;
        // The keyboard's way to the context menu.
        if (vk == VK_APPS || (vk == VK_F1 + 9 && (e->state & GDK_SHIFT_MASK))) {
            Send(c, WM_CONTEXTMENU, c.Handle(), -1);
            return TRUE;
        }
    }
    // Control characters are sent directly and do not pass through the input method.
    if (gunichar control = ControlChar(vk, e->state)) {
        if (vk == VK_RETURN || vk == VK_ESCAPE) {
            // Enter and Escape not taken as keys go on to the form's default and cancel buttons.
            if (!(code & DLGC_WANTALLKEYS))
                return FALSE;
        }
        Send(c, WM_CHAR, control, flags);
        return TRUE;
    }
    // With Ctrl held the input method is left out, so shortcuts do not turn into text. What it
    // accepts comes back through Commit.
    if (s.Im && !(e->state & GDK_CONTROL_MASK) && gtk_im_context_filter_keypress(s.Im, e))
        return TRUE;
    return alt ? FALSE : TRUE; // Alt with a key nobody took: the form's mnemonics
}

gboolean KeyRelease(GtkWidget *, GdkEventKey *e, gpointer data) {
    TCustomControlState &s = StateOf(data);
    const TKeyEventState eventState(e->state);
    const uint16_t vk = VkFromKeyval(e->keyval);
    NoteKeyEvent(vk, false);
    // The input method sees releases too; its answer is ignored, so the key-up is still sent.
    if (s.Im)
        gtk_im_context_filter_keypress(s.Im, e);
    // A key pressed elsewhere and released here has no mark, so the control gets no key-up without
    // its key-down.
    if (vk != 0 && s.KeysSent[vk]) {
        s.KeysSent[vk] = false;
        // Bits 30 and 31 say that the key was down and is now going up.
        Send(Of(data), (e->state & GDK_MOD1_MASK) ? WM_SYSKEYUP : WM_KEYUP, vk, 1 | (1 << 30) | (1u << 31));
    }
    return TRUE;
}

void Commit(GtkIMContext *, gchar *text, gpointer data) {
    // Sends one message per code point, not per UTF-16 unit: U+1F600 arrives whole in a single
    // WM_CHAR.
    for (const gchar *p = text; *p; p = g_utf8_next_char(p))
        Send(Of(data), WM_CHAR, g_utf8_get_char(p), 1);
}

void PreeditStart(GtkIMContext *, gpointer data) {
    Send(Of(data), WM_IME_STARTCOMPOSITION, 0, 0);
}

// Returns FALSE, as FocusOut does, so that GTK's own focus handling still runs.
gboolean FocusIn(GtkWidget *, GdkEventFocus *, gpointer data) {
    if (StateOf(data).Im)
        gtk_im_context_focus_in(StateOf(data).Im);
    Send(Of(data), WM_SETFOCUS, 0, 0);
    return FALSE;
}

gboolean FocusOut(GtkWidget *, GdkEventFocus *, gpointer data) {
    if (StateOf(data).Im)
        gtk_im_context_focus_out(StateOf(data).Im);
    Send(Of(data), WM_KILLFOCUS, 0, 0);
    return FALSE;
}

gboolean PopupMenu(GtkWidget *, gpointer data) {
    // An LParam of -1 is the point (-1, -1), which marks a request made without the pointer.
    Send(Of(data), WM_CONTEXTMENU, Of(data).Handle(), -1);
    return TRUE;
}

// The pointer was taken from the control (another grab, a menu, the window manager).
gboolean GrabBroken(GtkWidget *, GdkEventGrabBroken *, gpointer data) {
    TCustomControlState &s = StateOf(data);
    // Without capture held by this control there is nothing to undo, and the event is left to
    // others.
    if (!s.Captured)
        return FALSE;
    // Cleared before the two messages go out, so that handlers already find the capture gone.
    s.Captured = false;
    gtk_grab_remove(s.Area);
    Send(Of(data), WM_CANCELMODE, 0, 0);
    Send(Of(data), WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

// The area has a GDK window only between realize and unrealize, so the input method gets it here
// and Unrealize takes it away before it is destroyed.
void Realize(GtkWidget *widget, gpointer data) {
    TCustomControlState &s = StateOf(data);
    if (s.Im)
        gtk_im_context_set_client_window(s.Im, gtk_widget_get_window(widget));
    ApplyCursor(Of(data));
}

void Unrealize(GtkWidget *, gpointer data) {
    if (StateOf(data).Im)
        gtk_im_context_set_client_window(StateOf(data).Im, nullptr);
}

// The control appears or goes with its window (a form shown or hidden): its showing state changed.
void MapChanged(GtkWidget *, gpointer data) {
    Send(Of(data), CM_SHOWINGCHANGED, 0, 0);
}

gboolean HintDraw(GtkWidget *widget, cairo_t *cr, gpointer data);

// Asks the control for its hint and shows it as text or as a widget that HintDraw paints.
// Returning FALSE shows no tooltip.
gboolean QueryTooltip(GtkWidget *widget, gint x, gint y, gboolean, GtkTooltip *tooltip, gpointer data) {
    if (!HintMayShowFor(widget))
        return FALSE;
    TCustomControl &c = Of(data);
    TCustomControlState &s = StateOf(data);
    THintInfo info;
    info.CursorPos = {x, y};
    // Starts with the whole client area; a GetHintInfo override can narrow it to the item under
    // the pointer.
    info.CursorRect = c.GetClientRect();
    bool show = false;
    Application.Guard([&] { show = TCustomControlAccess::HintInfo(c, info); });
    if (!show)
        return FALSE;
    // Kept in the state because HintDraw runs later, when the local info is gone.
    s.ShownHint = info;
    if (info.OwnerDraw) {
        if (!s.HintArea) {
            // Made on first use and then reused. Sinking the floating reference makes the state an
            // owner, so the widget survives when the tooltip lets go of it.
            s.HintArea = GTK_WIDGET(g_object_ref_sink(gtk_drawing_area_new()));
            g_signal_connect(s.HintArea, "draw", G_CALLBACK(HintDraw), data);
        }
        gtk_widget_set_size_request(s.HintArea, info.OwnerSize.Width, info.OwnerSize.Height);
        gtk_widget_show(s.HintArea);
        gtk_tooltip_set_custom(tooltip, s.HintArea);
    } else {
        gtk_tooltip_set_text(tooltip, info.HintStr.c_str());
    }
    const TRect &r = info.CursorRect;
    GdkRectangle area{r.Left, r.Top, r.Width(), r.Height()};
    // GTK keeps the tooltip while the pointer stays in this rectangle and asks again once it
    // leaves.
    gtk_tooltip_set_tip_area(tooltip, &area);
    return TRUE;
}

// Paints into a temporary image, which starts out fully transparent, so pixels that PaintHint
// leaves alone let the tooltip's background through.
gboolean HintDraw(GtkWidget *widget, cairo_t *cr, gpointer data) {
    TCustomControl &c = Of(data);
    TCustomControlState &s = StateOf(data);
    const int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
    const int scale = gtk_widget_get_scale_factor(widget);
    cairo_surface_t *surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, w * scale), std::max(1, h * scale));
    // The rectangle is in window pixels and the target in device pixels, as for WM_PAINT: a hint
    // of 80 by 20 at scale 2 has an image of 160 by 40.
    TPaintStruct paint{TRect::Bounds(0, 0, w, h),
                       {cairo_image_surface_get_data(surface), w * scale, h * scale,
                        cairo_image_surface_get_stride(surface), static_cast<float>(scale)}};
    Application.Guard([&] { TCustomControlAccess::PaintHint(c, paint, s.ShownHint); });
    cairo_surface_mark_dirty(surface);
    // Maps the device pixels back to window pixels; without it the hint would be drawn enlarged at
    // scale 2.
    cairo_surface_set_device_scale(surface, scale, scale);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
    cairo_surface_destroy(surface);
    return TRUE;
}

} // namespace

// Each connection passes the control itself as data: the handlers cast it back, and the destructor
// disconnects by that same pointer. The drawing area must exist before this is called.
void ConnectCustomControlInput(TCustomControl &control, TCustomControlState &s) {
    gpointer data = &control;
    GtkWidget *a = s.Area;
    g_signal_connect(a, "button-press-event", G_CALLBACK(ButtonPress), data);
    g_signal_connect(a, "button-release-event", G_CALLBACK(ButtonRelease), data);
    g_signal_connect(a, "motion-notify-event", G_CALLBACK(Motion), data);
    g_signal_connect(a, "enter-notify-event", G_CALLBACK(Crossing), data);
    g_signal_connect(a, "leave-notify-event", G_CALLBACK(Crossing), data);
    g_signal_connect(a, "scroll-event", G_CALLBACK(Scroll), data);
    g_signal_connect(a, "key-press-event", G_CALLBACK(KeyPress), data);
    g_signal_connect(a, "key-release-event", G_CALLBACK(KeyRelease), data);
    g_signal_connect(a, "focus-in-event", G_CALLBACK(FocusIn), data);
    g_signal_connect(a, "focus-out-event", G_CALLBACK(FocusOut), data);
    g_signal_connect(a, "popup-menu", G_CALLBACK(PopupMenu), data);
    g_signal_connect(a, "grab-broken-event", G_CALLBACK(GrabBroken), data);
    g_signal_connect(a, "realize", G_CALLBACK(Realize), data);
    g_signal_connect(a, "unrealize", G_CALLBACK(Unrealize), data);
    g_signal_connect(a, "map", G_CALLBACK(MapChanged), data);
    g_signal_connect(a, "unmap", G_CALLBACK(MapChanged), data);
    g_signal_connect(a, "query-tooltip", G_CALLBACK(QueryTooltip), data);
    // The state owns this reference, which the control's destructor gives back.
    s.Im = gtk_im_multicontext_new();
    g_signal_connect(s.Im, "commit", G_CALLBACK(Commit), data);
    g_signal_connect(s.Im, "preedit-start", G_CALLBACK(PreeditStart), data);
}

} // namespace tvui
