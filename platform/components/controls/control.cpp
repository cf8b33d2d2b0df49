/*
 * Ties each control to a GTK widget and a numeric handle, and turns window messages into method
 * calls and event handlers. A message enters through Perform, passes WndProc and reaches
 * DefaultHandler, which calls methods such as MouseDown that run the handler if one is set.
 * Parents hold plain pointers to children they do not own, and SetParent keeps both sides and the
 * GTK container in step. AlignControls turns design bounds, given at 96 pixels per inch, into
 * device pixels and stores them through Place. The handle table has no lock; controls must be made
 * on the main thread.
 */
#include "control.h"

#include "hints.h"
#include "native.h"
#include "window_services.h"

#include "components/loop/main_thread.h"
#include "components/loop/monitors.h"
#include "components/loop/queued_calls.h"
#include "components/loop/timer.h"

#include <cmath>
#include <unordered_map>

namespace tvui {

namespace {

// A static inside the function is made on first use, so the table exists however early the first
// control is constructed.
std::unordered_map<HWND, TControl *> &Handles() {
    static std::unordered_map<HWND, TControl *> handles;
    return handles;
}
// Handles count upward instead of being recycled, so the handle of a destroyed control finds
// nothing rather than a newer control.
HWND NextHandle = 0x10000;

constexpr const char *kControlKey = "tvui-control";

void OnOuterAllocated(GtkWidget *, GdkRectangle *, gpointer data) {
    NotifyClientSize(*static_cast<TControl *>(data));
}

} // namespace

void NotifyClientSize(TControl &control) {
    int w = control.GetClientWidth(), h = control.GetClientHeight();
    TNativeWidget &native = control.Native();
    if (w == native.LastWidth && h == native.LastHeight)
        return;
    // The new size is stored before the message goes out, so a resize handler that leads back here
    // with the same size stops at the comparison above.
    native.LastWidth = w;
    native.LastHeight = h;
    control.Perform(WM_SIZE, 0, MAKELPARAM(w, h));
}

TControl *ControlOfWidget(GtkWidget *widget) {
    return widget ? static_cast<TControl *>(g_object_get_data(G_OBJECT(widget), kControlKey)) : nullptr;
}

TControl *FindControl(HWND handle) {
    auto it = Handles().find(handle);
    return it == Handles().end() ? nullptr : it->second;
}

TControl::TControl() : Widget(std::make_unique<TNativeWidget>()) {
    CheckMainThread("TControl");
    WindowHandle = NextHandle++;
    Handles()[WindowHandle] = this;
}

TControl::~TControl() {
    // Leaving the parent comes first, while the widget still exists, so that it can be taken out
    // of the parent's container.
    SetParent(nullptr);
    Handles().erase(WindowHandle);
    // Nothing queued for the control or posted to its window runs after it.
    RemoveAsyncCalls(this);
    RemoveAsyncCalls(reinterpret_cast<const void *>(WindowHandle));
    WindowTimers().KillAll(reinterpret_cast<const void *>(WindowHandle));
    if (GetCapture() == WindowHandle)
        ReleaseCapture();
    if (Widget->Outer) {
        // The signals are cut before the widget is destroyed; otherwise one given off during the
        // destruction could call into a control that is already going away.
        g_signal_handlers_disconnect_by_data(Widget->Outer, this);
        if (Widget->Events && Widget->Events != Widget->Outer)
            g_signal_handlers_disconnect_by_data(Widget->Events, this);
        g_object_set_data(G_OBJECT(Widget->Outer), kControlKey, nullptr);
        gtk_widget_destroy(Widget->Outer);
        // Gives back the reference AttachWidget took; destroying the widget does not release it.
        g_object_unref(Widget->Outer);
    }
}

void TControl::AttachWidget(void *outerWidget, void *eventWidget) {
    auto *outer = static_cast<GtkWidget *>(outerWidget);
    // Taking a reference of our own keeps the widget alive when SetParent removes it from a
    // container, which drops the container's reference.
    Widget->Outer = GTK_WIDGET(g_object_ref_sink(outer));
    Widget->Events = eventWidget ? static_cast<GtkWidget *>(eventWidget) : outer;
    g_object_set_data(G_OBJECT(outer), kControlKey, this);
    // Both widgets carry the pointer, so ControlOfWidget finds the control from either one.
    g_object_set_data(G_OBJECT(Widget->Events), kControlKey, this);
    g_signal_connect(outer, "size-allocate", G_CALLBACK(OnOuterAllocated), this);
    // A top-level window is left out because showing it here would put it on the screen at once.
    if (!gtk_widget_is_toplevel(outer))
        gtk_widget_show_all(outer);
}

// Moving between two parents runs both halves: the old parent is told after the control has left
// its list, the new one after it has joined. ParentChanged then runs once, with the final parent
// in place.
void TControl::SetParent(TWinControl *parent) {
    if (parent == Parent)
        return;
    if (Parent) {
        std::erase(Parent->Controls, this);
        if (Widget->Outer && Parent->LayoutBox)
            gtk_container_remove(GTK_CONTAINER(Parent->LayoutBox), Widget->Outer);
        Parent->ControlsChanged();
    }
    Parent = parent;
    if (Parent) {
        Parent->Controls.push_back(this);
        if (Widget->Outer && Parent->LayoutBox) {
            gtk_container_add(GTK_CONTAINER(Parent->LayoutBox), Widget->Outer);
            // AttachWidget shows the widget whatever Visible says, so a control hidden beforehand
            // has its state applied here.
            gtk_widget_set_visible(Widget->Outer, Visible);
        }
        Parent->ControlsChanged();
    }
    ParentChanged();
}

void TControl::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
    // Only the design bounds change here; the pixel rectangle in Placed stays as it was until a
    // layout calls Place.
    DesignBounds = TRect::Bounds(left, top, width, height);
    if (Parent && Parent->LayoutBox)
        gtk_widget_queue_resize(static_cast<GtkWidget *>(Parent->LayoutBox));
}

void TControl::Place(const TRect &rect) {
    Placed = rect;
}

namespace {
// The toolkit has given the widget its size: it is realized, or it was allocated (a widget that
// never was still has the toolkit's first allocation at -1, -1).
bool HasClientSize(GtkWidget *widget) {
    if (!widget)
        return false;
    if (gtk_widget_get_realized(widget))
        return true;
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    return allocation.x >= 0 && allocation.y >= 0;
}
} // namespace

// Before the toolkit has sized the widget, or when there is none, the last rectangle given to
// Place answers instead.
int32_t TControl::GetClientWidth() const {
    if (HasClientSize(Widget->Events))
        return gtk_widget_get_allocated_width(Widget->Events);
    return Placed.Width();
}

int32_t TControl::GetClientHeight() const {
    if (HasClientSize(Widget->Events))
        return gtk_widget_get_allocated_height(Widget->Events);
    return Placed.Height();
}

TSize TControl::GetPreferredSize() const {
    if (!Widget->Outer)
        return {};
    GtkRequisition natural;
    gtk_widget_get_preferred_size(Widget->Outer, nullptr, &natural);
    return {natural.width, natural.height};
}

TSize TControl::GetMinimumSize() const {
    if (!Widget->Outer)
        return {};
    GtkRequisition minimum;
    gtk_widget_get_preferred_size(Widget->Outer, &minimum, nullptr);
    return {minimum.width, minimum.height};
}

// The question climbs from parent to parent; a control without one uses the screen's value.
int TControl::GetPixelsPerInch() const {
    return Parent ? Parent->GetPixelsPerInch() : GetScreenPixelsPerInch();
}

int32_t TControl::Scale(int32_t n) const {
    // Halves round away from zero: at 120 pixels per inch, 10 gives 12.5 and so 13, and -10 gives
    // -13.
    return static_cast<int32_t>(std::lround(static_cast<double>(n) * GetPixelsPerInch() / 96.0));
}

void TControl::SetCaption(const std::string &caption) {
    Caption = caption;
}

void TControl::SetHint(const std::string &hint) {
    Hint = hint;
    UpdateTooltip();
}

void TControl::SetShowHint(bool show) {
    ShowHint = show;
    UpdateTooltip();
}

void TControl::UpdateTooltip() {
    SetControlHint(*this, ShowHint ? Hint : std::string());
}

void TControl::TextsChanged() {
    // SetCaption makes no test for equal text, so handing it the caption it already has still runs
    // the whole setting again.
    SetCaption(Caption);
    UpdateTooltip();
}

void TControl::SetEnabled(bool enabled) {
    if (enabled == Enabled)
        return;
    Enabled = enabled;
    if (Widget->Outer)
        gtk_widget_set_sensitive(Widget->Outer, enabled);
    EnabledChanged();
}

void TControl::SetVisible(bool visible) {
    if (visible == Visible)
        return;
    Visible = visible;
    if (Widget->Outer)
        gtk_widget_set_visible(Widget->Outer, visible);
    VisibleChanged();
}

bool TControl::IsShowing() const {
    // GTK's test includes the ancestors, so a control whose Visible is true is still not showing
    // inside a hidden parent.
    return Widget->Outer && gtk_widget_is_visible(Widget->Outer);
}

void TControl::SetColor(TColor color) {
    if (color == Color)
        return;
    Color = color;
    ColorChanged();
}

// The nearest control up the parent chain with a colour of its own decides, clDefault and clNone
// counting as unset. When nobody has one, the system's button face colour is used.
TColor TControl::GetEffectiveColor() const {
    for (const TControl *c = this; c; c = c->Parent)
        if (c->Color != clDefault && c->Color != clNone)
            return ColorToRGB(c->Color);
    return ColorToRGB(clSystemColor | COLOR_BTNFACE);
}

void TControl::SetCursor(TCursor cursor) {
    Cursor = cursor;
    ApplyCursor(*this);
}

// Runs the message at once, not through a queue, and returns what the handling left in Result,
// which is 0 when nothing set it.
LRESULT TControl::Perform(uint32_t msg, WPARAM wParam, LPARAM lParam) {
    TMessage message{msg, wParam, lParam, 0};
    WndProc(message);
    return message.Result;
}

void TControl::WndProc(TMessage &message) {
    DefaultHandler(message);
}

TMouseButton MouseButtonOfMessage(uint32_t msg) {
    switch (msg) {
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
        return TMouseButton::mbRight;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
        return TMouseButton::mbMiddle;
    // Anything that is not a right or middle button message counts as left, so callers must pass
    // button messages only.
    default:
        return TMouseButton::mbLeft;
    }
}

namespace {

TShiftState ShiftOfMouse(WPARAM w) {
    TShiftState s = 0;
    if (w & MK_SHIFT)
        s |= ssShift;
    if (w & MK_CONTROL)
        s |= ssCtrl;
    if (w & MK_LBUTTON)
        s |= ssLeft;
    if (w & MK_RBUTTON)
        s |= ssRight;
    if (w & MK_MBUTTON)
        s |= ssMiddle;
    // Alt has no flag in the mouse message, so the keyboard is asked; a negative state means the
    // key is down.
    if (GetKeyState(VK_MENU) < 0)
        s |= ssAlt;
    return s;
}

} // namespace

void TControl::DefaultHandler(TMessage &m) {
    // These macros keep the sign, so a captured mouse left of or above the control gives negative
    // coordinates.
    const int32_t x = GET_X_LPARAM(m.LParam), y = GET_Y_LPARAM(m.LParam);
    switch (m.Msg) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        MouseDown(MouseButtonOfMessage(m.Msg), ShiftOfMouse(m.WParam), x, y);
        break;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
        // The double-click message stands in place of the second press, so MouseDown must be
        // called here too, marked with ssDouble.
        MouseDown(MouseButtonOfMessage(m.Msg), ShiftOfMouse(m.WParam) | ssDouble, x, y);
        if (m.Msg == WM_LBUTTONDBLCLK)
            DblClick();
        break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
        MouseUp(MouseButtonOfMessage(m.Msg), ShiftOfMouse(m.WParam), x, y);
        // Releasing outside the client area gives MouseUp but no Click, which lets the user drag
        // away to call a click off.
        if (m.Msg == WM_LBUTTONUP && GetClientRect().Contains({x, y}))
            Click();
        break;
    case WM_MOUSEMOVE:
        MouseMove(ShiftOfMouse(m.WParam), x, y);
        break;
    case WM_MOUSEWHEEL: {
        // Wheel messages carry screen coordinates, unlike the button and move messages above.
        TPoint client = ScreenToClient({x, y});
        TShiftState shift = ShiftOfMouse(GET_KEYSTATE_WPARAM(m.WParam));
        m.Result = DoMouseWheel(shift, GET_WHEEL_DELTA_WPARAM(m.WParam), client) ? 1 : 0;
        break;
    }
    case CM_MOUSEENTER:
        MouseEnter();
        break;
    case CM_MOUSELEAVE:
        MouseLeave();
        break;
    case WM_SIZE:
        Resize();
        break;
    case WM_CONTEXTMENU: {
        TPoint p{x, y};
        // An LParam of -1 means the menu was asked for from the keyboard. The handler then
        // receives (-1, -1) unconverted and can choose a place itself.
        if (m.LParam != -1)
            p = ScreenToClient(p);
        else
            p = {-1, -1};
        bool handled = false;
        if (OnContextPopup)
            OnContextPopup(p, handled);
        m.Result = handled ? 1 : 0;
        break;
    }
    default:
        break;
    }
}

void TControl::Click() {
    if (OnClick)
        OnClick();
}
void TControl::DblClick() {
    if (OnDblClick)
        OnDblClick();
}
void TControl::MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
    if (OnMouseDown)
        OnMouseDown(button, shift, x, y);
}
void TControl::MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
    if (OnMouseUp)
        OnMouseUp(button, shift, x, y);
}
void TControl::MouseMove(TShiftState shift, int32_t x, int32_t y) {
    if (OnMouseMove)
        OnMouseMove(shift, x, y);
}
void TControl::MouseEnter() {
    if (OnMouseEnter)
        OnMouseEnter();
}
void TControl::MouseLeave() {
    if (OnMouseLeave)
        OnMouseLeave();
}
bool TControl::DoMouseWheel(TShiftState shift, int32_t wheelDelta, TPoint mousePos) {
    bool handled = false;
    if (OnMouseWheel)
        OnMouseWheel(shift, wheelDelta, mousePos, handled);
    return handled;
}
void TControl::Resize() {
    if (OnResize)
        OnResize();
}
void TControl::EnabledChanged() {
    // Sent as a message, so that WndProc sees the change like any other.
    Perform(WM_ENABLE, Enabled ? 1 : 0);
}
void TControl::ColorChanged() {
    Invalidate();
    Perform(CM_COLORCHANGED);
}
void TControl::VisibleChanged() {
    Perform(CM_SHOWINGCHANGED);
}

void TControl::Invalidate() {
    if (Widget->Events)
        gtk_widget_queue_draw(Widget->Events);
}

TPoint TControl::ClientToScreen(TPoint p) const {
    GtkWidget *w = Widget->Events;
    // An unrealized widget has no window to ask for an origin, so the point comes back unchanged.
    if (!w || !gtk_widget_get_realized(w))
        return p;
    GtkWidget *top = gtk_widget_get_toplevel(w);
    int tx = 0, ty = 0, ox = 0, oy = 0;
    gtk_widget_translate_coordinates(w, top, p.X, p.Y, &tx, &ty);
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    // For a widget at (10, 20) in a window whose origin is (100, 200), client point (5, 5) becomes
    // (115, 225).
    return {ox + tx, oy + ty};
}

TPoint TControl::ScreenToClient(TPoint p) const {
    // The mapping is a pure shift, so subtracting the screen position of the client origin
    // reverses it.
    TPoint origin = ClientToScreen({0, 0});
    return {p.X - origin.X, p.Y - origin.Y};
}

TWinControl::TWinControl() = default;

// Each SetParent(nullptr) erases the child from Controls, which is what ends the loop. The
// children are only detached, not deleted.
TWinControl::~TWinControl() {
    // The children outlive their parent's widget: take them out before it goes.
    while (!Controls.empty())
        Controls.back()->SetParent(nullptr);
}

void *TWinControl::CreateLayoutBox() {
    LayoutBox = LayoutBoxNew(this);
    return LayoutBox;
}

bool TControl::CanFocus() const {
    GtkWidget *w = Native().Events;
    // Sensitivity and visibility both take the ancestors into account, so a control in a disabled
    // or hidden parent cannot take the focus.
    return w && gtk_widget_get_can_focus(w) && gtk_widget_is_sensitive(w) && gtk_widget_is_visible(w);
}

bool TControl::Focused() const {
    return Native().Events && gtk_widget_has_focus(Native().Events);
}

void TControl::SetFocus() {
    CheckMainThread("TControl::SetFocus");
    if (Native().Events)
        gtk_widget_grab_focus(Native().Events);
}

namespace {

// One axis of an anchored child: its start and length in the parent's pixels.
void AnchorAxis(bool nearEdge, bool farEdge, int32_t designStart, int32_t designLength, int32_t designClient,
                int32_t client, double scale, int32_t length, int32_t &start, int32_t &size) {
    // With start 10, length 80 and design client 100 the far margin is 10. In a client of 200 at
    // scale 1, both edges give start 10 and size 180, the far edge alone start 110, and neither
    // edge centre 100 and start 60.
    const int32_t farMargin = static_cast<int32_t>(std::lround((designClient - designStart - designLength) * scale));
    const int32_t nearStart = static_cast<int32_t>(std::lround(designStart * scale));
    if (nearEdge && farEdge) {
        start = nearStart;
        // A parent narrower than the two margins gives size 0, not a negative one.
        size = std::max(client - farMargin - nearStart, 0);
    } else if (farEdge) {
        size = length;
        start = client - farMargin - length;
    } else if (nearEdge) {
        size = length;
        start = nearStart;
    } else {
        // Neither edge: the centre keeps its share of the parent.
        size = length;
        // The test keeps a design size of zero out of the division.
        double centre = designClient > 0 ? (designStart + designLength / 2.0) / designClient * client : nearStart;
        start = static_cast<int32_t>(std::lround(centre - length / 2.0));
    }
}

} // namespace

void TWinControl::AlignControls(TSize clientSize) {
    const double scale = GetPixelsPerInch() / 96.0;
    TSize design = DesignClientSize;
    // Without a design size the present client size is converted back to design units, so a child
    // anchored to the far edge stays at its scaled design position. A client of 250 at scale 1.25
    // counts as 200.
    if (design.Width <= 0 || design.Height <= 0)
        design = {static_cast<int32_t>(clientSize.Width / scale), static_cast<int32_t>(clientSize.Height / scale)};
    TRect rest = TRect::Bounds(0, 0, clientSize.Width, clientSize.Height);
    auto sizeOf = [&](TControl *c) {
        TSize s{Scale(c->DesignBounds.Width()), Scale(c->DesignBounds.Height())};
        if (c->AutoSize) {
            TSize natural = c->GetPreferredSize();
            // An automatic width never falls below the scaled MinWidth; the toolkit's own minimum
            // is applied afterwards to every child.
            s = {std::max(natural.Width, Scale(c->MinWidth)), natural.Height};
        }
        TSize least = c->GetMinimumSize();
        return TSize{std::max(s.Width, least.Width), std::max(s.Height, least.Height)};
    };
    // Docked children take their edge in order, the client-aligned one what is left.
    for (TControl *c : Controls) {
        if (!c->Visible || c->Align == TAlign::alNone || c->Align == TAlign::alClient)
            continue;
        TSize s = sizeOf(c);
        switch (c->Align) {
        case TAlign::alTop:
            // Each docked child shrinks rest for the next, so the order in Controls matters. In
            // 200 by 100, a top child of height 20 followed by a left one of width 50 leaves the
            // left one 80 high; in the opposite order it gets the full 100.
            c->Place({rest.Left, rest.Top, rest.Right, rest.Top + s.Height});
            rest.Top += s.Height;
            break;
        case TAlign::alBottom:
            c->Place({rest.Left, rest.Bottom - s.Height, rest.Right, rest.Bottom});
            rest.Bottom -= s.Height;
            break;
        case TAlign::alLeft:
            c->Place({rest.Left, rest.Top, rest.Left + s.Width, rest.Bottom});
            rest.Left += s.Width;
            break;
        case TAlign::alRight:
            c->Place({rest.Right - s.Width, rest.Top, rest.Right, rest.Bottom});
            rest.Right -= s.Width;
            break;
        default:
            break;
        }
    }
    // This needs a second pass because rest is final only after all docked children are placed.
    // Several client-aligned children receive the same rectangle and overlap.
    for (TControl *c : Controls) {
        if (!c->Visible)
            continue;
        if (c->Align == TAlign::alClient) {
            c->Place(rest);
            continue;
        }
        if (c->Align != TAlign::alNone)
            continue;
        TSize s = sizeOf(c);
        int32_t x, y, w, h;
        const TRect &b = c->DesignBounds;
        // Anchors are measured against the whole client area, not against what docking left. With
        // both edges anchored the length follows from the margins and s is not used.
        AnchorAxis(c->Anchors & akLeft, c->Anchors & akRight, b.Left, b.Width(), design.Width, clientSize.Width, scale,
                   s.Width, x, w);
        AnchorAxis(c->Anchors & akTop, c->Anchors & akBottom, b.Top, b.Height(), design.Height, clientSize.Height,
                   scale, s.Height, y, h);
        c->Place(TRect::Bounds(x, y, w, h));
    }
}

// Measures only visible children without alignment, at their design positions, since docked ones
// have no position of their own to measure.
TSize TWinControl::GetChildrenExtent() const {
    int32_t right = 0, bottom = 0, left = INT32_MAX, top = INT32_MAX;
    for (TControl *c : Controls) {
        if (!c->Visible || c->Align != TAlign::alNone)
            continue;
        TSize s{Scale(c->DesignBounds.Width()), Scale(c->DesignBounds.Height())};
        if (c->AutoSize) {
            TSize natural = c->GetPreferredSize();
            s = {std::max(natural.Width, Scale(c->MinWidth)), natural.Height};
        }
        TSize least = c->GetMinimumSize();
        s = {std::max(s.Width, least.Width), std::max(s.Height, least.Height)};
        int32_t x = Scale(c->DesignBounds.Left), y = Scale(c->DesignBounds.Top);
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x + s.Width);
        bottom = std::max(bottom, y + s.Height);
    }
    // The start value is still there when no child was counted.
    if (left == INT32_MAX)
        return {};
    // The smallest near margin is repeated on the far side: a single child at 8 with width 100
    // ends at 108 and gives 116.
    return {right + left, bottom + top};
}

TSize TWinControl::GetPreferredClientSize() const {
    // Both dimensions must be positive for the design size to count; otherwise the children decide
    // both.
    if (DesignClientSize.Width > 0 && DesignClientSize.Height > 0)
        return {Scale(DesignClientSize.Width), Scale(DesignClientSize.Height)};
    return GetChildrenExtent();
}

void TWinControl::ForEachControl(const std::function<void(TControl &)> &visit) {
    visit(*this);
    // Walking a copy lets visit add or remove children without upsetting the loop. The copy holds
    // plain pointers, so visit must not destroy a sibling that is still to come.
    for (TControl *c : std::vector<TControl *>(Controls)) {
        if (auto *w = dynamic_cast<TWinControl *>(c))
            w->ForEachControl(visit);
        else
            visit(*c);
    }
}

} // namespace tvui
