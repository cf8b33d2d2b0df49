// A custom control's native scroll bars (GtkScrollbar over a GtkAdjustment, which the control
// sets as SetScrollInfo does), the SB_* codes they send, moving the picture of the back buffer,
// and mouse capture.
#include "custom_control_state.h"
#include "window_services.h"

#include "components/loop/application.h"
#include "components/loop/main_thread.h"

#include <cmath>
#include <cstring>

namespace tvui {

namespace {

// The handle of the control that last took the capture, or 0. It is looked up through
// FindCustomControl on each use, so no control pointer is kept here; it changes together with that
// control's Captured flag.
HWND Captor = 0;

TCustomControl &Of(gpointer data) {
    return *static_cast<TCustomControl *>(data);
}

// Only the two bars of one control are connected to these handlers, so whatever is not the
// vertical bar is taken as the horizontal one.
int BarOf(TCustomControlState &s, GtkWidget *bar) {
    return bar == s.Bars[SB_VERT].Bar ? SB_VERT : SB_HORZ;
}

// Both codes and position travel in one WParam, and LParam stays 0. Perform runs inside
// Application.Guard because the callers are GTK signal handlers, called from C code.
void SendScroll(TCustomControl &c, int bar, uint32_t code, int32_t pos) {
    Application.Guard(
        [&] { c.Perform(bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(static_cast<int32_t>(code), pos), 0); });
}

// Runs when the user works the bar, not when UpdateBar configures the adjustment, so a handler
// that answers with SetScrollInfo does not come back here. Steps, pages and ends are sent as bare
// codes with position 0; the control works out the new position itself.
gboolean ChangeValue(GtkRange *range, GtkScrollType type, gdouble value, gpointer data) {
    TCustomControl &c = Of(data);
    TCustomControlState &s = TCustomControlAccess::State(c);
    const int bar = BarOf(s, GTK_WIDGET(range));
    TScrollBarState &b = s.Bars[bar];
    switch (type) {
    case GTK_SCROLL_STEP_BACKWARD:
    case GTK_SCROLL_STEP_UP:
    case GTK_SCROLL_STEP_LEFT:
        SendScroll(c, bar, SB_LINEUP, 0);
        break;
    case GTK_SCROLL_STEP_FORWARD:
    case GTK_SCROLL_STEP_DOWN:
    case GTK_SCROLL_STEP_RIGHT:
        SendScroll(c, bar, SB_LINEDOWN, 0);
        break;
    case GTK_SCROLL_PAGE_BACKWARD:
    case GTK_SCROLL_PAGE_UP:
    case GTK_SCROLL_PAGE_LEFT:
        SendScroll(c, bar, SB_PAGEUP, 0);
        break;
    case GTK_SCROLL_PAGE_FORWARD:
    case GTK_SCROLL_PAGE_DOWN:
    case GTK_SCROLL_PAGE_RIGHT:
        SendScroll(c, bar, SB_PAGEDOWN, 0);
        break;
    case GTK_SCROLL_START:
        SendScroll(c, bar, SB_TOP, 0);
        break;
    case GTK_SCROLL_END:
        SendScroll(c, bar, SB_BOTTOM, 0);
        break;
    default: {
        // The thumb is dragged (or the trough clicked to jump): tracking until the button is up.
        const int32_t top = std::max(b.Min, b.Max - static_cast<int32_t>(b.Page ? b.Page - 1 : 0));
        // Clamped to the last position that still shows a full page: with Min 0, Max 99 and Page
        // 10, top is 99 - 9 = 90, so a value of 95.4 rounds to 95 and becomes 90. It is stored
        // before the message goes out, so a handler asking for SIF_TRACKPOS already sees it.
        b.TrackPos = std::clamp(static_cast<int32_t>(std::lround(value)), b.Min, top);
        b.Tracking = true;
        SendScroll(c, bar, SB_THUMBTRACK, b.TrackPos);
        break;
    }
    }
    // TRUE stops GTK's default handler, which would otherwise set the adjustment's value.
    return TRUE; // the control moves the bar with SetScrollInfo
}

gboolean BarReleased(GtkWidget *widget, GdkEventButton *, gpointer data) {
    TCustomControl &c = Of(data);
    TCustomControlState &s = TCustomControlAccess::State(c);
    const int bar = BarOf(s, widget);
    TScrollBarState &b = s.Bars[bar];
    // A drag ends with SB_THUMBPOSITION and then SB_ENDSCROLL; a click on an arrow or the trough
    // gets SB_ENDSCROLL alone. Tracking is cleared first, so during the final message SIF_TRACKPOS
    // yields Pos, and the dragged position is the one in the message.
    if (b.Tracking) {
        b.Tracking = false;
        SendScroll(c, bar, SB_THUMBPOSITION, b.TrackPos);
    }
    SendScroll(c, bar, SB_ENDSCROLL, 0);
    // GTK's own release handling must still run to end its drag.
    return FALSE;
}

// The wheel over a scroll bar belongs to the control, as on Win32.
gboolean BarScrolled(GtkWidget *, GdkEvent *event, gpointer data) {
    TCustomControlState &s = TCustomControlAccess::State(Of(data));
    gboolean handled = FALSE;
    // The event is emitted anew on the drawing area, and TRUE is returned whatever the area
    // answered, so the bar never scrolls itself by the wheel.
    g_signal_emit_by_name(s.Area, "scroll-event", event, &handled);
    return TRUE;
}

void UpdateBar(TScrollBarState &b, bool disableNoScroll) {
    // Max is inclusive while an adjustment's upper bound is exclusive, hence the + 1, done in
    // double so that the largest Max cannot overflow. Range 0..99 with Page 10 gives upper 100,
    // and GTK stops the value at 100 - 10 = 90, the same top as in SetScrollInfo.
    gtk_adjustment_configure(b.Adjustment, b.Pos, b.Min, static_cast<double>(b.Max) + 1, 1,
                             std::max<uint32_t>(b.Page, 1), b.Page);
    // A bar is needed only when the range exceeds one page: 0..99 with Page 100 holds 100 units
    // and needs none, with Page 99 it does. The 64-bit sum keeps a range across the whole int32
    // span from overflowing.
    const bool needed =
        b.Max >= b.Min && static_cast<int64_t>(b.Max) - b.Min + 1 > static_cast<int64_t>(b.Page) && b.Max > b.Min;
    gtk_widget_set_sensitive(b.Bar, needed);
    gtk_widget_set_visible(b.Bar, needed || disableNoScroll);
}

} // namespace

// Needs s.Grid to exist already. The handlers keep the control's bare address, so the control must
// outlive the bars' signals.
void CreateScrollBars(TCustomControl &control, TCustomControlState &s) {
    for (int bar : {SB_HORZ, SB_VERT}) {
        TScrollBarState &b = s.Bars[bar];
        b.Adjustment = gtk_adjustment_new(0, 0, 1, 1, 1, 0);
        b.Bar = gtk_scrollbar_new(bar == SB_VERT ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL, b.Adjustment);
        // Keeps a gtk_widget_show_all on a parent from showing bars that UpdateBar has not found
        // necessary.
        gtk_widget_set_no_show_all(b.Bar, TRUE);
        g_signal_connect(b.Bar, "change-value", G_CALLBACK(ChangeValue), &control);
        g_signal_connect(b.Bar, "button-release-event", G_CALLBACK(BarReleased), &control);
        g_signal_connect(b.Bar, "scroll-event", G_CALLBACK(BarScrolled), &control);
    }
    gtk_grid_attach(GTK_GRID(s.Grid), s.Bars[SB_VERT].Bar, 1, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(s.Grid), s.Bars[SB_HORZ].Bar, 0, 1, 1, 1);
}

// Changes only the parts named in fMask and returns the position after clamping, which may differ
// from the one asked for.
int TCustomControl::SetScrollInfo(int bar, const TScrollInfo &info, bool redraw) {
    CheckMainThread("SetScrollInfo");
    if (bar != SB_HORZ && bar != SB_VERT)
        return 0;
    TScrollBarState &b = State->Bars[bar];
    if (info.fMask & SIF_RANGE) {
        b.Min = info.nMin;
        b.Max = std::max(info.nMin, info.nMax);
    }
    if (info.fMask & SIF_PAGE)
        b.Page = info.nPage;
    if (info.fMask & SIF_POS)
        b.Pos = info.nPos;
    const int32_t top = std::max(b.Min, b.Max - static_cast<int32_t>(b.Page ? b.Page - 1 : 0));
    // Clamped even when SIF_POS is absent, since a new range or page can push the old position
    // out: at Pos 90 in 0..99, a Page growing from 10 to 50 lowers top to 50 and Pos with it.
    b.Pos = std::clamp(b.Pos, b.Min, top);
    UpdateBar(b, info.fMask & SIF_DISABLENOSCROLL);
    return b.Pos;
}

// Writes only the fields asked for in fMask; the others keep what the caller had in them.
bool TCustomControl::GetScrollInfo(int bar, TScrollInfo &info) const {
    if (bar != SB_HORZ && bar != SB_VERT)
        return false;
    const TScrollBarState &b = State->Bars[bar];
    if (info.fMask & SIF_RANGE) {
        info.nMin = b.Min;
        info.nMax = b.Max;
    }
    if (info.fMask & SIF_PAGE)
        info.nPage = b.Page;
    if (info.fMask & SIF_POS)
        info.nPos = b.Pos;
    if (info.fMask & SIF_TRACKPOS)
        info.nTrackPos = b.Tracking ? b.TrackPos : b.Pos;
    return true;
}

// Holds only until the next SetScrollInfo, where UpdateBar decides the visibility again.
void TCustomControl::ShowScrollBar(int bar, bool show) {
    for (int b : {SB_HORZ, SB_VERT})
        if (bar == b || bar == SB_BOTH)
            gtk_widget_set_visible(State->Bars[b].Bar, show);
}

// Tells the bar's own visible flag, which can be true while a parent is hidden. SB_BOTH gives
// false.
bool TCustomControl::ScrollBarVisible(int bar) const {
    return (bar == SB_HORZ || bar == SB_VERT) && gtk_widget_get_visible(State->Bars[bar].Bar);
}

// Moves pixels inside the area only and returns what the move left without valid content, in
// window pixels. When invalidateUncovered is false the caller has to repaint that rectangle, as it
// still holds the old picture.
TRect TCustomControl::ScrollPicture(int32_t dx, int32_t dy, const TRect *rect, bool invalidateUncovered) {
    TCustomControlState &s = *State;
    const TRect client = TRect::Bounds(0, 0, s.BufferWidth, s.BufferHeight);
    const TRect area = rect ? rect->Intersect(client) : client;
    if (area.IsEmpty() || !s.Buffer || (dx == 0 && dy == 0))
        return {};
    // Cairo requires a flush before its pixels are touched directly and a mark_dirty afterwards.
    cairo_surface_flush(s.Buffer);
    const int k = s.BufferScale;
    uint8_t *bits = cairo_image_surface_get_data(s.Buffer);
    const int stride = cairo_image_surface_get_stride(s.Buffer);
    // The part of the area that still shows after the move, in device pixels.
    const TRect kept = area.Offset(dx, dy).Intersect(area);
    if (!kept.IsEmpty()) {
        const int rows = kept.Height() * k, bytes = kept.Width() * k * 4;
        // Rows overlap between source and target. Moving down by 10, row 10 receives row 0, so the
        // copy starts at the bottom, or rows would be overwritten before they were read; moving up
        // starts at the top. The overlap within a row, from dx alone, is left to memmove.
        for (int i = 0; i < rows; ++i) {
            const int row = dy > 0 ? rows - 1 - i : i;
            uint8_t *to = bits + static_cast<size_t>(kept.Top * k + row) * stride + kept.Left * k * 4;
            const uint8_t *from =
                bits + static_cast<size_t>((kept.Top - dy) * k + row) * stride + (kept.Left - dx) * k * 4;
            std::memmove(to, from, bytes);
        }
    }
    cairo_surface_mark_dirty(s.Buffer);
    TRect uncovered;
    // The strip is cut at the area's edge: in an area 50 high from 0, dy 10 uncovers 0..10, while
    // dy 60 uncovers all 50. A diagonal move has two strips, joined into one rectangle.
    if (dy > 0)
        uncovered = uncovered.Union({area.Left, area.Top, area.Right, std::min(area.Top + dy, area.Bottom)});
    if (dy < 0)
        uncovered = uncovered.Union({area.Left, std::max(area.Bottom + dy, area.Top), area.Right, area.Bottom});
    if (dx > 0)
        uncovered = uncovered.Union({area.Left, area.Top, std::min(area.Left + dx, area.Right), area.Bottom});
    if (dx < 0)
        uncovered = uncovered.Union({std::max(area.Right + dx, area.Left), area.Top, area.Right, area.Bottom});
    // What was waiting to be painted moves with the picture.
    if (!s.Dirty.IsEmpty())
        s.Dirty = s.Dirty.Offset(dx, dy).Intersect(client);
    Present(area);
    // Comes after Dirty was shifted, because uncovered is already in the coordinates after the
    // move.
    if (invalidateUncovered)
        InvalidateRect(uncovered);
    return uncovered;
}

// Drops the grabs without telling the control; SetMouseCapture sends WM_CAPTURECHANGED. The flag
// is cleared before the grabs go, so a nested call from a signal they raise returns at once.
void ReleaseCapture(TCustomControlState &s) {
    if (!s.Captured)
        return;
    s.Captured = false;
    Captor = 0;
    gtk_grab_remove(s.Area);
    GdkDisplay *display = gtk_widget_get_display(s.Area);
    gdk_seat_ungrab(gdk_display_get_default_seat(display));
}

void TCustomControl::SetMouseCapture(bool capture) {
    CheckMainThread("SetCapture");
    TCustomControlState &s = *State;
    if (!capture) {
        if (s.Captured) {
            ReleaseCapture(s);
            Perform(WM_CAPTURECHANGED, 0, 0);
        }
        return;
    }
    if (s.Captured)
        return;
    // The former holder gives up its grab and hears WM_CAPTURECHANGED before the new grab is made.
    if (TCustomControl *other = FindCustomControl(Captor))
        other->SetMouseCapture(false);
    // An area not yet realized has no GdkWindow to grab, so the capture is not taken.
    GdkWindow *window = gtk_widget_get_window(s.Area);
    if (!window)
        return;
    GdkDisplay *display = gtk_widget_get_display(s.Area);
    GdkGrabStatus status = gdk_seat_grab(gdk_display_get_default_seat(display), window,
                                         GDK_SEAT_CAPABILITY_ALL_POINTING, FALSE, nullptr, nullptr, nullptr, nullptr);
    if (status != GDK_GRAB_SUCCESS)
        return;
    // The seat grab brings pointer events from outside the program's windows, and the GTK grab
    // directs events within it to the area. State is recorded only once both are in place.
    gtk_grab_add(s.Area);
    s.Captured = true;
    Captor = Handle();
}

bool TCustomControl::MouseCapture() const {
    return State->Captured;
}

HWND GetCapture() {
    TCustomControl *c = FindCustomControl(Captor);
    return c && c->MouseCapture() ? Captor : 0;
}

HWND SetCapture(HWND window) {
    // Read before the capture moves, since SetMouseCapture overwrites Captor. It is returned even
    // if the new grab fails.
    HWND previous = GetCapture();
    if (TCustomControl *c = FindCustomControl(window))
        c->SetMouseCapture(true);
    return previous;
}

bool ReleaseCapture() {
    if (TCustomControl *c = FindCustomControl(GetCapture())) {
        c->SetMouseCapture(false);
        return true;
    }
    return false;
}

} // namespace tvui
