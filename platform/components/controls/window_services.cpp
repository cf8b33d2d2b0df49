/*
 * Maps Win32-style calls on window handles to the controls behind them, and answers system
 * colours, metrics, fonts, clipboard and theme questions from GTK. The window functions look the
 * handle up through FindControl or FindCustomControl, and queued messages and timers do so again
 * when they fire, so a handle may outlive its control. Colours come from a palette if one is set,
 * else from a cache filled from the theme, which ThemeChanged empties. The cache and palette have
 * no lock, so the code that uses them belongs on the main thread.
 */
#include "window_services.h"

#include "custom_control.h"
#include "native.h"

#include "components/loop/application.h"
#include "components/loop/main_thread.h"
#include "components/loop/monitors.h"
#include "components/loop/queued_calls.h"
#include "components/loop/timer.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <string_view>

namespace tvui {

namespace {
// The handle serves only as a key for the message queue and the timers; the pointer is never
// dereferenced here.
const void *Target(HWND window) {
    return reinterpret_cast<const void *>(window);
}
} // namespace

bool PostMessage(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam) {
    if (window == 0)
        return false;
    // The lambda copies the handle and not a control pointer, because the control may be destroyed
    // before delivery. True therefore means queued, not handled.
    QueuePostedMessage(Target(window), msg, [=] {
        if (TControl *c = FindControl(window))
            c->Perform(msg, wParam, lParam);
    });
    return true;
}

size_t RemovePostedMessages(HWND window, uint32_t msg) {
    // The argument is a pointer, and an HWND is an integer, so this picks the queue's overload and
    // does not call itself.
    return tvui::RemovePostedMessages(Target(window), msg);
}

LRESULT SendMessage(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam) {
    CheckMainThread("SendMessage");
    TControl *c = FindControl(window);
    // Runs the handler before returning. A result of 0 can mean an unknown window or a handler
    // that answered 0.
    return c ? c->Perform(msg, wParam, lParam) : 0;
}

// Answers the id itself on success and 0 for an unknown window, so a caller that passes id 0 can't
// tell the two apart.
uintptr_t SetTimer(HWND window, uintptr_t id, uint32_t elapse) {
    if (!FindControl(window))
        return 0;
    WindowTimers().Set(Target(window), id, elapse, [window, id] {
        if (TControl *c = FindControl(window))
            c->Perform(WM_TIMER, id, 0);
    });
    return id;
}

// Doesn't look the window up, so a timer can still be removed after its control is gone.
bool KillTimer(HWND window, uintptr_t id) {
    return WindowTimers().Kill(Target(window), id);
}

bool InvalidateRect(HWND window, const TRect *rect, bool) {
    TCustomControl *c = FindCustomControl(window);
    if (!c) {
        // A control that is not a TCustomControl is invalidated whole, whatever rect says.
        if (TControl *other = FindControl(window)) {
            other->Invalidate();
            return true;
        }
        return false;
    }
    if (rect)
        c->InvalidateRect(*rect);
    else
        c->Invalidate();
    return true;
}

bool UpdateWindow(HWND window) {
    TCustomControl *c = FindCustomControl(window);
    if (c)
        c->Update();
    return c != nullptr;
}

// Invalidates before updating, so that one call with both flags (0x0101) also paints the area it
// has just marked. The answer is true for any known control, even one that UpdateWindow can't
// paint at once.
bool RedrawWindow(HWND window, const TRect *rect, uint32_t flags) {
    if (!FindControl(window))
        return false;
    if (flags & RDW_INVALIDATE)
        InvalidateRect(window, rect, flags & RDW_ERASE);
    if (flags & RDW_UPDATENOW)
        UpdateWindow(window);
    return true;
}

int SetScrollInfo(HWND window, int bar, const TScrollInfo &info, bool redraw) {
    TCustomControl *c = FindCustomControl(window);
    return c ? c->SetScrollInfo(bar, info, redraw) : 0;
}

bool GetScrollInfo(HWND window, int bar, TScrollInfo &info) {
    TCustomControl *c = FindCustomControl(window);
    return c && c->GetScrollInfo(bar, info);
}

bool ShowScrollBar(HWND window, int bar, bool show) {
    TCustomControl *c = FindCustomControl(window);
    if (c)
        c->ShowScrollBar(bar, show);
    return c != nullptr;
}

bool ScrollWindowEx(HWND window, int32_t dx, int32_t dy, const TRect *scroll, const TRect *clip, TRect *update) {
    TCustomControl *c = FindCustomControl(window);
    if (!c)
        return false;
    // Without a scroll rectangle the whole client area moves; clip then narrows it, so pixels
    // outside both stay put.
    TRect area = scroll ? *scroll : c->GetClientRect();
    if (clip)
        area = area.Intersect(*clip);
    TRect uncovered = c->ScrollPicture(dx, dy, &area, true);
    if (update)
        *update = uncovered;
    return true;
}

namespace {

// A null ThemeName means the colour is fixed to Fallback, whatever the theme. In Fallback blue is
// the high byte: 0xD77800 is red 0x00, green 0x78, blue 0xD7.
struct TSysColorSource {
    int Index;
    const char *ThemeName;
    TColor Fallback; // 0x00BBGGRR
};

// Searched by Index, so the order of rows is free. An index without a row reads as 0, black.
constexpr TSysColorSource kSysColors[] = {
    {COLOR_SCROLLBAR, "theme_bg_color", 0xC8C8C8},
    {COLOR_BACKGROUND, "theme_bg_color", 0x3C3C3C},
    {COLOR_ACTIVECAPTION, "theme_bg_color", 0xF0F0F0},
    {COLOR_MENU, "theme_bg_color", 0xF0F0F0},
    {COLOR_WINDOW, "theme_base_color", 0xFFFFFF},
    {COLOR_WINDOWFRAME, "borders", 0x646464},
    {COLOR_MENUTEXT, "theme_fg_color", 0x000000},
    {COLOR_WINDOWTEXT, "theme_text_color", 0x000000},
    {COLOR_CAPTIONTEXT, "theme_fg_color", 0x000000},
    {COLOR_HIGHLIGHT, "theme_selected_bg_color", 0xD77800},
    {COLOR_HIGHLIGHTTEXT, "theme_selected_fg_color", 0xFFFFFF},
    {COLOR_BTNFACE, "theme_bg_color", 0xF0F0F0},
    {COLOR_BTNSHADOW, "borders", 0xA0A0A0},
    {COLOR_GRAYTEXT, "insensitive_fg_color", 0x6D6D6D},
    {COLOR_BTNTEXT, "theme_fg_color", 0x000000},
    {COLOR_BTNHIGHLIGHT, "theme_base_color", 0xFFFFFF},
    {COLOR_3DDKSHADOW, "borders", 0x696969},
    {COLOR_3DLIGHT, "theme_bg_color", 0xE3E3E3},
    {COLOR_INFOTEXT, nullptr, 0xFFFFFF},
    {COLOR_INFOBK, nullptr, 0x262626},
    {COLOR_HOTLIGHT, "theme_selected_bg_color", 0xCC6600},
    {COLOR_MENUHILIGHT, "theme_selected_bg_color", 0xD77800},
};

std::map<int, TColor> &ColorCache() {
    static std::map<int, TColor> cache;
    return cache;
}

// Packs the channels with red lowest and drops alpha. Red 1.0, green 0.5, blue 0 become 255, 128
// and 0, so 0x0080FF.
TColor FromRgba(const GdkRGBA &c) {
    auto channel = [](double v) { return static_cast<TColor>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return channel(c.red) | channel(c.green) << 8 | channel(c.blue) << 16;
}

TColor ReadThemeColor(const TSysColorSource &source) {
    if (!source.ThemeName || !gdk_display_get_default())
        return source.Fallback;
    // The window is never shown; it exists only to supply a style context with the theme's named
    // colours. GTK keeps its own reference to a toplevel, so it must be destroyed explicitly.
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GdkRGBA rgba;
    TColor color = source.Fallback;
    if (gtk_style_context_lookup_color(gtk_widget_get_style_context(window), source.ThemeName, &rgba))
        color = FromRgba(rgba);
    gtk_widget_destroy(window);
    return color;
}

void OnThemeSettingChanged(GObject *, GParamSpec *, gpointer) {
    ThemeChanged();
}

// Connects the handlers once. The flag is set only when a display exists, so a call made earlier
// leaves the next one free to try again.
void WatchTheme() {
    static bool watching = false;
    if (watching || !gdk_display_get_default())
        return;
    watching = true;
    GtkSettings *settings = gtk_settings_get_default();
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(OnThemeSettingChanged), nullptr);
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(OnThemeSettingChanged), nullptr);
}

// The named setting must be an integer property, since g_object_get writes straight into value
// without a type check.
int SettingInt(const char *name, int fallback) {
    GtkSettings *settings = gdk_display_get_default() ? gtk_settings_get_default() : nullptr;
    int value = fallback;
    if (settings)
        g_object_get(settings, name, &value, nullptr);
    return value;
}

// Measures a temporary scroll bar across its length: width for a vertical bar, height for a
// horizontal one. Sinking the floating reference makes the bar ours, so the unref at the end frees
// it.
int ScrollBarThickness(GtkOrientation orientation) {
    GtkWidget *bar = gtk_scrollbar_new(orientation, gtk_adjustment_new(0, 0, 100, 1, 10, 10));
    g_object_ref_sink(bar);
    gtk_widget_show(bar); // a hidden range measures nothing
    int minimum = 0, natural = 0;
    if (orientation == GTK_ORIENTATION_VERTICAL)
        gtk_widget_get_preferred_width(bar, &minimum, &natural);
    else
        gtk_widget_get_preferred_height(bar, &minimum, &natural);
    g_object_unref(bar);
    return natural;
}

} // namespace

std::vector<TColor> &SysColorPalette() {
    static std::vector<TColor> palette;
    return palette;
}

void SetSysColorPalette(std::vector<TColor> palette) {
    CheckMainThread("SetSysColorPalette");
    SysColorPalette() = std::move(palette);
}

TColor GetSysColor(int index) {
    CheckMainThread("GetSysColor");
    // Checked before the theme and the cache, so a set palette answers without a display, and
    // theme colours cached earlier come back when the palette is emptied.
    if (const std::vector<TColor> &palette = SysColorPalette(); !palette.empty())
        return index >= 0 && (size_t)index < palette.size() ? palette[(size_t)index] : 0;
    WatchTheme();
    auto cached = ColorCache().find(index);
    if (cached != ColorCache().end())
        return cached->second;
    TColor color = 0;
    for (const TSysColorSource &s : kSysColors)
        if (s.Index == index)
            color = ReadThemeColor(s);
    // Unknown indexes are cached too, as 0. Entries stay until ThemeChanged clears them.
    ColorCache()[index] = color;
    return color;
}

// A system colour carries all bits of clSystemColor and its index in the low byte: clSystemColor |
// 15 asks for COLOR_BTNFACE. Otherwise the top byte is dropped, leaving plain 0x00BBGGRR.
TColor ColorToRGB(TColor color) {
    if ((color & clSystemColor) == clSystemColor)
        return GetSysColor(color & 0xFF);
    return color & 0xFFFFFF;
}

// Only empties the cache; the colours are read again on the next GetSysColor, and nothing is
// repainted from here.
void ThemeChanged() {
    ColorCache().clear();
}
bool ThemeServicesEnabled() {
    return true;
}

int GetSystemMetrics(int index) {
    CheckMainThread("GetSystemMetrics");
    switch (index) {
    case SM_CXSCREEN:
        return GetPrimaryMonitor().BoundsRect.Width();
    case SM_CYSCREEN:
        return GetPrimaryMonitor().BoundsRect.Height();
    case SM_CXVSCROLL:
        return ScrollBarThickness(GTK_ORIENTATION_VERTICAL);
    case SM_CYHSCROLL:
        return ScrollBarThickness(GTK_ORIENTATION_HORIZONTAL);
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
        // GTK's setting is a distance to either side of the first click, while the metric is the
        // full width of the area, so 5 gives 10.
        return 2 * SettingInt("gtk-double-click-distance", 5);
    case SM_CXDRAG:
    case SM_CYDRAG:
        return GetDragThreshold();
    case SM_CXSMICON:
    case SM_CYSMICON:
        // Small icons are 16 pixels at 96 dpi and scale with the screen: 20 at 120 dpi, 24 at 144.
        return static_cast<int>(std::lround(16.0 * GetScreenPixelsPerInch() / 96));
    case SM_CXMENUCHECK:
        return GetCheckBoxSize().Width;
    case SM_CYMENUCHECK:
        return GetCheckBoxSize().Height;
    default:
        return 0;
    }
}

// The desktop keeps no wheel setting of its own: three lines a notch, as Win32's default.
uint32_t GetWheelScrollLines() {
    return 3;
}
uint32_t GetWheelScrollChars() {
    return 3;
}
uint32_t GetDoubleClickTime() {
    return static_cast<uint32_t>(SettingInt("gtk-double-click-time", 500));
}
int GetDragThreshold() {
    return SettingInt("gtk-dnd-drag-threshold", 4);
}

// Describes the CSS nodes checkbutton > check by hand, so the theme can be asked without creating
// a widget. The size is the check's minimum plus border and padding on both sides: a minimum of 14
// with 1-pixel borders and no padding gives 16.
TSize GetCheckBoxSize() {
    CheckMainThread("GetCheckBoxSize");
    GtkWidgetPath *path = gtk_widget_path_new();
    gtk_widget_path_append_type(path, GTK_TYPE_CHECK_BUTTON);
    gtk_widget_path_iter_set_object_name(path, -1, "checkbutton");
    gtk_widget_path_append_type(path, G_TYPE_NONE);
    // The index -1 addresses the element appended last, so each name must be set right after its
    // append.
    gtk_widget_path_iter_set_object_name(path, -1, "check");
    GtkStyleContext *context = gtk_style_context_new();
    gtk_style_context_set_path(context, path);
    int width = 0, height = 0;
    gtk_style_context_get(context, GTK_STATE_FLAG_NORMAL, "min-width", &width, "min-height", &height, nullptr);
    GtkBorder border, padding;
    gtk_style_context_get_border(context, GTK_STATE_FLAG_NORMAL, &border);
    gtk_style_context_get_padding(context, GTK_STATE_FLAG_NORMAL, &padding);
    g_object_unref(context);
    gtk_widget_path_unref(path);
    return {width + border.left + border.right + padding.left + padding.right,
            height + border.top + border.bottom + padding.top + padding.bottom};
}

TGuiFont GetDefaultGuiFont() {
    // 12 pixels is 9 points at 96 dpi. Family and size are replaced separately, so a font name
    // that lacks one keeps the default for it.
    TGuiFont font{"Sans", 12};
    GtkSettings *settings = gdk_display_get_default() ? gtk_settings_get_default() : nullptr;
    if (!settings)
        return font;
    gchar *name = nullptr;
    g_object_get(settings, "gtk-font-name", &name, nullptr);
    if (name) {
        PangoFontDescription *description = pango_font_description_from_string(name);
        if (const char *family = pango_font_description_get_family(description))
            font.Family = family;
        const int size = pango_font_description_get_size(description);
        if (size > 0) {
            const double dpi = gdk_screen_get_resolution(gdk_screen_get_default());
            const double points = double(size) / PANGO_SCALE;
            // An absolute size is already in pixels. Otherwise points are converted at 72 to the
            // inch and rounded: 11 points at 96 dpi is 14.67, so 15. GDK answers -1 when no
            // resolution is set, hence the 96.
            font.PixelHeight = int(pango_font_description_get_size_is_absolute(description)
                                       ? points
                                       : points * (dpi > 0 ? dpi : 96) / 72 + 0.5);
        }
        pango_font_description_free(description);
        g_free(name);
    }
    return font;
}

void MessageBeep() {
    if (GdkDisplay *display = gdk_display_get_default())
        gdk_display_beep(display);
}

void SetClipboardText(const std::string &text) {
    CheckMainThread("SetClipboardText");
    GtkClipboard *clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    gtk_clipboard_store(clipboard);
}

std::string GetClipboardText() {
    CheckMainThread("GetClipboardText");
    // GTK runs the main loop while it waits for the clipboard's owner, so other handlers can run
    // before this returns; callers must not rely on state staying unchanged across it.
    gchar *text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

bool DesktopPrefersDark() {
    if (GSettingsSchemaSource *source = g_settings_schema_source_get_default()) {
        // g_settings_new aborts the program when the schema is not installed, and so does reading
        // a key it lacks, so both are checked first.
        if (GSettingsSchema *schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)) {
            const bool hasKey = g_settings_schema_has_key(schema, "color-scheme");
            g_settings_schema_unref(schema);
            if (hasKey) {
                GSettings *settings = g_settings_new("org.gnome.desktop.interface");
                gchar *scheme = g_settings_get_string(settings, "color-scheme");
                const bool dark = scheme && std::string_view(scheme) == "prefer-dark";
                g_free(scheme);
                g_object_unref(settings);
                if (dark)
                    return true;
            }
        }
    }
    // Reached whenever the desktop setting doesn't say dark, even if it says light, so
    // GTK_THEME=Adwaita:dark still counts.
    const char *theme = std::getenv("GTK_THEME");
    return theme && std::string_view(theme).ends_with(":dark");
}

void UseTheme(const std::string &name) {
    CheckMainThread("UseTheme");
    g_object_set(gtk_settings_get_default(), "gtk-theme-name", name.c_str(), nullptr);
    // Called directly because the handlers that would clear the cache are connected only once
    // GetSysColor has read a theme colour.
    ThemeChanged();
}

void SetDarkTheme(bool dark) {
    CheckMainThread("SetDarkTheme");
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    ThemeChanged();
}

// The second test catches themes that are dark by themselves, without the setting being on.
bool DarkThemeActive() {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark || IsDarkButtonFace();
}

bool IsDarkButtonFace() {
    const TColor c = GetSysColor(COLOR_BTNFACE);
    const int r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    // The weights add up to 1000, so the limit is a grey of 128: 0xF0F0F0 gives 240000 and is
    // light, 0x3C3C3C gives 60000 and is dark.
    return 299 * r + 587 * g + 114 * b < 128000;
}

bool IsDarkWindowColor() {
    const TColor c = GetSysColor(COLOR_WINDOW);
    const double r = (c & 0xFF) / 255.0, g = ((c >> 8) & 0xFF) / 255.0, b = ((c >> 16) & 0xFF) / 255.0;
    // The channels are weighted as stored, without undoing gamma, so a grey of 127 (0.498) is dark
    // and 128 (0.502) is light.
    return 0.2126 * r + 0.7152 * g + 0.0722 * b < 0.5;
}

void ApplyCursor(TControl &control) {
    // The GdkWindow exists only once the widget is realized; before that the call does nothing and
    // must be repeated afterwards.
    GtkWidget *w = control.Native().Events;
    if (!w || !gtk_widget_get_realized(w))
        return;
    static const std::map<TCursor, const char *> kNames = {
        {crArrow, "default"},     {crCross, "crosshair"}, {crIBeam, "text"},        {crSizeNS, "ns-resize"},
        {crSizeWE, "ew-resize"},  {crDrag, "grabbing"},   {crNoDrop, "no-drop"},    {crHSplit, "col-resize"},
        {crVSplit, "row-resize"}, {crHourGlass, "wait"},  {crHandPoint, "pointer"}, {crSizeAll, "move"},
        {crNone, "none"},
    };
    auto it = kNames.find(control.GetCursor());
    // A cursor without a name here gives null, which makes the window use its parent's cursor.
    GdkCursor *cursor = it == kNames.end() ? nullptr : gdk_cursor_new_from_name(gtk_widget_get_display(w), it->second);
    gdk_window_set_cursor(gtk_widget_get_window(w), cursor);
    // The window holds its own reference to the cursor, so ours is released.
    if (cursor)
        g_object_unref(cursor);
}

} // namespace tvui
