/*
 * Asks GDK afresh on every call and keeps no cache, so answers follow changes of the monitors;
 * without a display the results are empty values, or 96 for the resolution.
 */
#include "monitors.h"

#include "main_thread.h"

#include <gtk/gtk.h>

#include <climits>
#include <cmath>

namespace tvui {

namespace {
TRect FromGdk(const GdkRectangle &r) {
    // GDK gives a size where TRect wants an excluded edge: x 1920 with width 1280 becomes Left
    // 1920 and Right 3200.
    return TRect::Bounds(r.x, r.y, r.width, r.height);
}
} // namespace

std::vector<TMonitor> GetMonitors() {
    CheckMainThread("GetMonitors");
    std::vector<TMonitor> monitors;
    GdkDisplay *display = gdk_display_get_default();
    if (!display)
        return monitors;
    GdkMonitor *primary = gdk_display_get_primary_monitor(display);
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor *m = gdk_display_get_monitor(display, i);
        GdkRectangle bounds, work;
        gdk_monitor_get_geometry(m, &bounds);
        gdk_monitor_get_workarea(m, &work);
        monitors.push_back({FromGdk(bounds), FromGdk(work), m == primary});
    }
    return monitors;
}

TMonitor GetPrimaryMonitor() {
    std::vector<TMonitor> monitors = GetMonitors();
    for (const TMonitor &m : monitors)
        if (m.Primary)
            return m;
    // GDK may name no primary monitor, and then no entry is marked; without monitors the answer
    // has empty rectangles.
    return monitors.empty() ? TMonitor{} : monitors.front();
}

TMonitor MonitorFromPoint(TPoint p) {
    std::vector<TMonitor> monitors = GetMonitors();
    TMonitor best;
    int64_t bestDistance = INT64_MAX;
    for (const TMonitor &m : monitors) {
        const TRect &r = m.BoundsRect;
        // Steps to the nearest pixel inside, zero when the point is within. Right is excluded, so
        // with Right at 1920 an x of 1920 is 1 away and 1930 is 11 away, a squared distance of 121
        // when y is within. On a tie the earlier monitor stays.
        int64_t dx = p.X < r.Left ? r.Left - p.X : p.X >= r.Right ? p.X - r.Right + 1 : 0;
        int64_t dy = p.Y < r.Top ? r.Top - p.Y : p.Y >= r.Bottom ? p.Y - r.Bottom + 1 : 0;
        if (dx * dx + dy * dy < bestDistance) {
            bestDistance = dx * dx + dy * dy;
            best = m;
        }
    }
    return best;
}

int GetScreenPixelsPerInch() {
    GdkScreen *screen = gdk_screen_get_default();
    double dpi = screen ? gdk_screen_get_resolution(screen) : -1;
    return dpi > 0 ? static_cast<int>(std::lround(dpi)) : 96;
}

TPoint GetCursorPos() {
    CheckMainThread("GetCursorPos");
    GdkDisplay *display = gdk_display_get_default();
    if (!display)
        return {};
    GdkDevice *pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return {x, y};
}

} // namespace tvui
