/*
 * Paints a control into an image buffer of its own and shows that buffer through a GTK drawing
 * area. Invalidation adds to one dirty rectangle in the state; the next draw signal or an Update
 * turns it into a WM_PAINT carrying the rectangle and the buffer, which WndProc hands to Paint. A
 * new size or scale replaces the buffer and makes the whole area dirty. While redraw is off the
 * rectangle keeps growing unpainted, and switching redraw on queues a draw. WndProc also routes
 * key, character and focus messages to virtual handlers and leaves the rest to DefaultHandler.
 */
#include "custom_control.h"

#include "custom_control_state.h"
#include "window_services.h"

#include "components/loop/application.h"
#include "components/loop/main_thread.h"

#include <cstring>

namespace tvui {

// A friend of TCustomControl, so that GTK callbacks, which get the control as their data pointer,
// can reach its private State.
struct TCustomControlEvents {
    static TCustomControlState &State(TCustomControl &c) { return *c.State; }

    // The image is in device pixels while BufferWidth and BufferHeight stay in window pixels: at
    // scale 2 an allocation of 300 by 200 gives an image of 600 by 400. An allocation that changes
    // nothing returns early and keeps the picture.
    static void Allocated(GtkWidget *, GdkRectangle *allocation, gpointer data) {
        auto *c = static_cast<TCustomControl *>(data);
        TCustomControlState &s = *c->State;
        int scale = gtk_widget_get_scale_factor(s.Area);
        if (allocation->width == s.BufferWidth && allocation->height == s.BufferHeight && scale == s.BufferScale)
            return;
        if (s.Buffer)
            cairo_surface_destroy(s.Buffer);
        s.BufferWidth = allocation->width;
        s.BufferHeight = allocation->height;
        s.BufferScale = scale;
        // A zero-sized allocation still gets a 1 by 1 image, while the recorded size stays 0, so
        // each dirty rectangle clips to empty.
        s.Buffer = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, allocation->width * scale),
                                              std::max(1, allocation->height * scale));
        // Set once: setting it counts as a change and would drop the toolkit's copy on the server.
        cairo_surface_set_device_scale(s.Buffer, scale, scale);
        // The old picture is not copied over, so everything must be painted again.
        s.Dirty = TRect::Bounds(0, 0, allocation->width, allocation->height);
        // The client is this area: its size is settled only now, after the outer widget's.
        NotifyClientSize(*c);
    }

    // Brings the buffer up to date before showing it. With redraw off the old picture is shown and
    // Dirty waits.
    static gboolean Draw(GtkWidget *, cairo_t *cr, gpointer data) {
        auto *c = static_cast<TCustomControl *>(data);
        TCustomControlState &s = *c->State;
        if (!s.Buffer)
            return TRUE;
        if (s.Redraw && !s.Dirty.IsEmpty())
            PaintDirty(*c);
        // Present: the buffer as it is; GTK has clipped cr to the area to show.
        cairo_set_source_surface(cr, s.Buffer, 0, 0);
        // SOURCE copies the buffer's pixels, alpha included, instead of blending them over what cr
        // already holds.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        return TRUE;
    }

    static void PaintDirty(TCustomControl &c) {
        TCustomControlState &s = *c.State;
        // An Update called from inside a paint handler ends here, with Dirty left as it is for a
        // later pass.
        if (s.Painting || !s.Buffer)
            return;
        TRect rect = s.Dirty.Intersect(TRect::Bounds(0, 0, s.BufferWidth, s.BufferHeight));
        // Emptied before the handler runs, so that an invalidation made during painting is kept
        // for the next pass and not wiped.
        s.Dirty = {};
        if (rect.IsEmpty())
            return;
        s.Painting = true;
        // Handlers write straight into the image's memory: cairo must finish its own drawing
        // first, and learn of the change through mark_dirty afterwards.
        cairo_surface_flush(s.Buffer);
        TPaintStruct paint{rect, c.GetBackBuffer()};
        Application.Guard([&] { c.Perform(WM_PAINT, 0, reinterpret_cast<LPARAM>(&paint)); });
        cairo_surface_mark_dirty(s.Buffer);
        s.Painting = false;
    }
};

// Nests the drawing area in a grid inside a frame. CreateScrollBars has to run before the loop
// that takes a reference on each bar.
TCustomControl::TCustomControl() : State(std::make_unique<TCustomControlState>()) {
    TCustomControlState &s = *State;
    s.Frame = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(s.Frame), GTK_SHADOW_NONE);
    s.Grid = gtk_grid_new();
    s.Area = gtk_drawing_area_new();
    gtk_widget_set_hexpand(s.Area, TRUE);
    gtk_widget_set_vexpand(s.Area, TRUE);
    // A drawing area takes no keyboard focus unless told to, and without focus it would get no key
    // events.
    gtk_widget_set_can_focus(s.Area, TRUE);
    gtk_widget_set_app_paintable(s.Area, TRUE);
    // GTK emits query-tooltip only for widgets with this flag; the hints depend on it.
    gtk_widget_set_has_tooltip(s.Area, TRUE);
    gtk_widget_add_events(s.Area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                      GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_KEY_PRESS_MASK |
                                      GDK_KEY_RELEASE_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK |
                                      GDK_FOCUS_CHANGE_MASK);
    gtk_grid_attach(GTK_GRID(s.Grid), s.Area, 0, 0, 1, 1);
    gtk_container_add(GTK_CONTAINER(s.Frame), s.Grid);
    g_signal_connect(s.Area, "size-allocate", G_CALLBACK(TCustomControlEvents::Allocated), this);
    g_signal_connect(s.Area, "draw", G_CALLBACK(TCustomControlEvents::Draw), this);
    CreateScrollBars(*this, s);
    ConnectCustomControlInput(*this, s);
    // The inner widgets live as long as the control, whoever destroys the frame.
    g_object_ref(s.Area);
    for (TScrollBarState &b : s.Bars)
        g_object_ref(b.Bar);
    AttachWidget(s.Frame, s.Area);
    // The scroll bars show only when their range asks for them.
    gtk_widget_hide(s.Bars[SB_HORZ].Bar);
    gtk_widget_hide(s.Bars[SB_VERT].Bar);
    TabStop = true;
}

TCustomControl::~TCustomControl() {
    TCustomControlState &s = *State;
    // Capture is given up first, while the area and its state are still whole.
    if (s.Captured)
        ReleaseCapture(s);
    // The widgets can outlive the control if something else holds a reference, so handlers
    // carrying this pointer must go before it dangles.
    g_signal_handlers_disconnect_by_data(s.Area, this);
    for (TScrollBarState &b : s.Bars)
        g_signal_handlers_disconnect_by_data(b.Bar, this);
    if (s.Im) {
        g_signal_handlers_disconnect_by_data(s.Im, this);
        gtk_im_context_set_client_window(s.Im, nullptr);
        g_object_unref(s.Im);
    }
    if (s.HintArea)
        g_object_unref(s.HintArea);
    if (s.Buffer)
        cairo_surface_destroy(s.Buffer);
    for (TScrollBarState &b : s.Bars)
        g_object_unref(b.Bar);
    // Gives back the reference taken in the constructor, after the last use of the area.
    g_object_unref(s.Area);
}

// The cast passes a null from FindControl through, so an unknown handle and a control of another
// kind give the same answer.
TCustomControl *FindCustomControl(HWND handle) {
    return dynamic_cast<TCustomControl *>(FindControl(handle));
}

void TCustomControl::SetBorderStyle(TBorderStyle style) {
    Border = style;
    gtk_frame_set_shadow_type(GTK_FRAME(State->Frame),
                              style == TBorderStyle::bsSingle ? GTK_SHADOW_IN : GTK_SHADOW_NONE);
}

void TCustomControl::InvalidateRect(const TRect &rect) {
    TCustomControlState &s = *State;
    TRect r = rect.Intersect(TRect::Bounds(0, 0, s.BufferWidth, s.BufferHeight));
    if (r.IsEmpty())
        return;
    // Dirty is a single rectangle: two small changes in opposite corners make everything between
    // them dirty too.
    s.Dirty = s.Dirty.Union(r);
    if (s.Redraw)
        gtk_widget_queue_draw_area(s.Area, r.Left, r.Top, r.Width(), r.Height());
}

void TCustomControl::Invalidate() {
    InvalidateRect(TRect::Bounds(0, 0, State->BufferWidth, State->BufferHeight));
}

// Only the painting into the buffer happens at once; the screen follows with the draw that Present
// queues.
void TCustomControl::Update() {
    CheckMainThread("TCustomControl::Update");
    TCustomControlState &s = *State;
    if (!s.Redraw || s.Dirty.IsEmpty())
        return;
    // Copied now because PaintDirty empties Dirty.
    TRect r = s.Dirty;
    TCustomControlEvents::PaintDirty(*this);
    Present(r);
}

bool TCustomControl::RedrawEnabled() const {
    return State->Redraw;
}

// Width, Height and Stride describe the image in device pixels. Bits is null before the first
// allocation, and stops being valid once Allocated replaces the buffer, so don't keep the target.
TPaintTarget TCustomControl::GetBackBuffer() {
    TCustomControlState &s = *State;
    if (!s.Buffer)
        return {};
    return {cairo_image_surface_get_data(s.Buffer), cairo_image_surface_get_width(s.Buffer),
            cairo_image_surface_get_height(s.Buffer), cairo_image_surface_get_stride(s.Buffer),
            static_cast<float>(s.BufferScale)};
}

// Takes window pixels and leaves Dirty alone.
void TCustomControl::Present(const TRect &rect) {
    TCustomControlState &s = *State;
    if (s.Buffer)
        cairo_surface_mark_dirty(s.Buffer);
    if (!rect.IsEmpty())
        gtk_widget_queue_draw_area(s.Area, rect.Left, rect.Top, rect.Width(), rect.Height());
}

void TCustomControl::Paint(const TPaintStruct &paint) {
    TColor color = GetEffectiveColor();
    // Swaps red and blue: 0x00112233 becomes 0xFF332211. Full alpha makes the premultiplied form
    // the same as the plain one.
    const uint32_t pixel = 0xFF000000u | (static_cast<uint32_t>(color & 0xFF) << 16) | (color & 0xFF00) |
                           ((static_cast<uint32_t>(color) >> 16) & 0xFF);
    const TPaintTarget &t = paint.Target;
    // At scale 2 the columns 10 to 20 become 20 to 40. The clip keeps the fill inside the image's
    // memory.
    const TRect r =
        TRect{static_cast<int32_t>(paint.rcPaint.Left * t.Scale), static_cast<int32_t>(paint.rcPaint.Top * t.Scale),
              static_cast<int32_t>(paint.rcPaint.Right * t.Scale), static_cast<int32_t>(paint.rcPaint.Bottom * t.Scale)}
            .Intersect(TRect::Bounds(0, 0, t.Width, t.Height));
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
        // Stride counts bytes, so the row is found on the byte pointer before the cast to pixels.
        auto *row = reinterpret_cast<uint32_t *>(t.Bits + static_cast<size_t>(y) * t.Stride);
        std::fill(row + r.Left, row + r.Right, pixel);
    }
}

void TCustomControl::WndProc(TMessage &m) {
    switch (m.Msg) {
    case WM_PAINT:
        // LParam points to a structure on the sender's stack, so WM_PAINT must be sent with
        // Perform and not posted.
        Paint(*reinterpret_cast<const TPaintStruct *>(m.LParam));
        return;
    case WM_ERASEBKGND:
        m.Result = 1; // painting covers every pixel
        return;
    case WM_SETREDRAW:
        State->Redraw = m.WParam != 0;
        // Invalidations made while redraw was off queued no draw, so one is queued here for what
        // they gathered.
        if (State->Redraw && !State->Dirty.IsEmpty())
            gtk_widget_queue_draw(State->Area);
        return;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP: {
        uint16_t key = static_cast<uint16_t>(m.WParam);
        TShiftState shift = GetKeyShiftState() & (ssShift | ssCtrl | ssAlt | ssMeta);
        if (m.Msg == WM_KEYDOWN || m.Msg == WM_SYSKEYDOWN)
            KeyDown(key, shift);
        else
            KeyUp(key, shift);
        m.Result = key; // 0: the key was taken
        return;
    }
    case WM_CHAR: {
        // The conversion writes at most 6 bytes and no terminator; the zeroed array supplies it.
        char buffer[8] = {};
        g_unichar_to_utf8(static_cast<gunichar>(m.WParam), buffer);
        std::string utf8 = buffer;
        UTF8KeyPress(utf8);
        // A handler takes the character by emptying the string.
        m.Result = utf8.empty() ? 0 : 1;
        return;
    }
    case WM_SETFOCUS:
        DoEnter();
        return;
    case WM_KILLFOCUS:
        DoExit();
        return;
    default:
        DefaultHandler(m);
    }
}

// The key is passed by reference: a handler that sets it to 0 takes it, and WndProc answers with
// what is left.
void TCustomControl::KeyDown(uint16_t &key, TShiftState shift) {
    if (OnKeyDown)
        OnKeyDown(key, shift);
}
void TCustomControl::KeyUp(uint16_t &key, TShiftState shift) {
    if (OnKeyUp)
        OnKeyUp(key, shift);
}
void TCustomControl::UTF8KeyPress(std::string &utf8Key) {
    if (OnUTF8KeyPress)
        OnUTF8KeyPress(utf8Key);
}
void TCustomControl::DoEnter() {
    if (OnEnter)
        OnEnter();
}
void TCustomControl::DoExit() {
    if (OnExit)
        OnExit();
}

// Leaves info.CursorRect as the caller filled it, so the hint holds for that whole rectangle.
bool TCustomControl::GetHintInfo(THintInfo &info) {
    if (!GetShowHint() || GetHint().empty())
        return false;
    info.HintStr = GetHint();
    return true;
}

void TCustomControl::CancelHint() {
    // Turning the tooltip off and on again hides a shown one.
    gtk_widget_set_has_tooltip(State->Area, FALSE);
    gtk_widget_set_has_tooltip(State->Area, TRUE);
}

void TCustomControl::SetImeCompositionWindow(TPoint caret, int32_t lineHeight) {
    if (!State->Im)
        return;
    GdkRectangle r{caret.X, caret.Y, 0, lineHeight};
    gtk_im_context_set_cursor_location(State->Im, &r);
}

} // namespace tvui
