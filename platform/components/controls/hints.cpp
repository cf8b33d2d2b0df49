#include "hints.h"

#include "control.h"
#include "native.h"

namespace tvui {

namespace {

constexpr const char *kHintStateKey = "tvui-hint-state";

// A button went down on the control, and the pointer has not left it since.
struct THintState {
    bool Pressed = false;
};

THintState *HintStateOf(GtkWidget *widget) {
    return static_cast<THintState *>(g_object_get_data(G_OBJECT(widget), kHintStateKey));
}

// The state of the innermost control with a hint that an event on the widget reaches.
THintState *HintStateAbove(GtkWidget *widget) {
    for (; widget; widget = gtk_widget_get_parent(widget))
        if (THintState *state = HintStateOf(widget))
            return state;
    return nullptr;
}

// Sees every press and leave of every widget before its handlers: one on a control's inner
// widget (a tool button's button) counts for the control.
gboolean PointerEventHook(GSignalInvocationHint *, guint count, const GValue *values, gpointer) {
    if (count < 2 || !G_VALUE_HOLDS_OBJECT(&values[0]))
        return TRUE;
    auto *widget = GTK_WIDGET(g_value_get_object(&values[0]));
    auto *event = static_cast<GdkEvent *>(g_value_get_boxed(&values[1]));
    THintState *state = event ? HintStateAbove(widget) : nullptr;
    if (!state)
        return TRUE;
    if (event->type == GDK_BUTTON_PRESS)
        state->Pressed = true;
    // The pointer itself left (not into a window inside the widget, and not a grab taking it
    // away while it stays where it was): the hint may wait for the pointer to rest again.
    else if (event->type == GDK_LEAVE_NOTIFY && event->crossing.mode == GDK_CROSSING_NORMAL &&
             event->crossing.detail != GDK_NOTIFY_INFERIOR)
        state->Pressed = false;
    return TRUE; // stays installed
}

void WatchPointerEvents() {
    static bool watching = false;
    if (watching)
        return;
    watching = true;
    for (const char *signal : {"button-press-event", "leave-notify-event"})
        g_signal_add_emission_hook(g_signal_lookup(signal, GTK_TYPE_WIDGET), 0, PointerEventHook, nullptr, nullptr);
}

// Asked when the toolkit's hover delay has passed, before the toolkit's own answer (the
// tooltip text): stops the question where the rules hold the hint back.
gboolean QueryHint(GtkWidget *widget, gint, gint, gboolean keyboard, GtkTooltip *, gpointer) {
    const THintState *state = HintStateOf(widget);
    const bool heldBack = state && !keyboard && state->Pressed;
    if (heldBack || !HintMayShowFor(widget))
        g_signal_stop_emission_by_name(widget, "query-tooltip");
    return FALSE;
}

} // namespace

void SetControlHint(TControl &control, const std::string &text) {
    GtkWidget *widget = control.Native().Outer;
    if (!widget)
        return;
    if (!HintStateOf(widget)) {
        WatchPointerEvents();
        g_object_set_data_full(G_OBJECT(widget), kHintStateKey, new THintState,
                               [](gpointer state) { delete static_cast<THintState *>(state); });
        g_signal_connect(widget, "query-tooltip", G_CALLBACK(QueryHint), nullptr);
    }
    // Setting the same text again would make the toolkit ask afresh where the pointer rests, and
    // start a hint's delay for a button the pointer clicked.
    gchar *shown = gtk_widget_get_tooltip_text(widget);
    const bool same = text.empty() ? shown == nullptr : shown && text == shown;
    g_free(shown);
    if (!same)
        gtk_widget_set_tooltip_text(widget, text.empty() ? nullptr : text.c_str());
}

bool HintMayShowFor(void *widget) {
    GtkWidget *grab = gtk_grab_get_current();
    return !grab || gtk_widget_get_toplevel(static_cast<GtkWidget *>(widget)) == gtk_widget_get_toplevel(grab);
}

void HideHints() {
    GList *windows = gtk_window_list_toplevels();
    for (GList *w = windows; w; w = w->next)
        if (gtk_window_get_type_hint(GTK_WINDOW(w->data)) == GDK_WINDOW_TYPE_HINT_TOOLTIP &&
            gtk_widget_get_visible(GTK_WIDGET(w->data)))
            gtk_widget_hide(GTK_WIDGET(w->data));
    g_list_free(windows);
}

} // namespace tvui
