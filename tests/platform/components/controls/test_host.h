// A bare top-level window for the control tests (the forms have their own tests), with what a
// test needs to drive it from outside: its X window id, xdotool and a screenshot.
#pragma once

#include "components/controls/control.h"
#include "components/controls/native.h"
#include "display_test_support.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tvui::testing {

class TTestHost : public TWinControl {
public:
    TTestHost(int width, int height, int x = 0, int y = 0) {
        GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
        gtk_window_move(GTK_WINDOW(window), x, y);
        gtk_window_set_default_size(GTK_WINDOW(window), width, height);
        gtk_container_add(GTK_CONTAINER(window), static_cast<GtkWidget *>(CreateLayoutBox()));
        DesignClientSize = {width, height};
        AttachWidget(window);
    }
    void Show() {
        gtk_widget_show_all(Native().Outer);
        PumpUntil([&] { return gtk_widget_get_mapped(Native().Outer); });
        // The first frame: everything allocated and drawn once.
        Application.ProcessMessages();
    }
    unsigned long Xid() const { return gdk_x11_window_get_xid(gtk_widget_get_window(Native().Outer)); }
};

// Runs xdotool with the arguments; false when it failed.
inline bool XDoTool(const std::string &args) {
    return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0;
}

// Gives an X window the keyboard focus; the server refuses until it has mapped the window, which
// may come after the toolkit's map.
inline bool FocusWindow(unsigned long xid) {
    const std::string args = "windowfocus --sync " + std::to_string(xid);
    return PumpUntil([&] { return XDoTool(args); });
}

// A screenshot of an X window as the server shows it, written to path.
inline bool Screenshot(unsigned long xid, const std::string &path) {
    char command[512];
    std::snprintf(command, sizeof command, "import -window 0x%lx '%s' >/dev/null 2>&1", xid, path.c_str());
    return std::system(command) == 0;
}

// How far two pictures differ: the share of pixels whose channels differ by more than 24, and the
// largest difference; pictures of other sizes or that cannot be read differ wholly.
struct TPictureDifference {
    double Share = 1;
    int Largest = 255;
};

inline TPictureDifference ComparePictures(const std::string &a, const std::string &b) {
    GdkPixbuf *x = gdk_pixbuf_new_from_file(a.c_str(), nullptr), *y = gdk_pixbuf_new_from_file(b.c_str(), nullptr);
    TPictureDifference d;
    if (x && y && gdk_pixbuf_get_width(x) == gdk_pixbuf_get_width(y) &&
        gdk_pixbuf_get_height(x) == gdk_pixbuf_get_height(y) &&
        gdk_pixbuf_get_n_channels(x) == gdk_pixbuf_get_n_channels(y)) {
        const int w = gdk_pixbuf_get_width(x), h = gdk_pixbuf_get_height(x), n = gdk_pixbuf_get_n_channels(x);
        long differing = 0;
        d.Largest = 0;
        for (int r = 0; r < h; ++r) {
            const guchar *p = gdk_pixbuf_get_pixels(x) + r * gdk_pixbuf_get_rowstride(x);
            const guchar *q = gdk_pixbuf_get_pixels(y) + r * gdk_pixbuf_get_rowstride(y);
            for (int i = 0; i < w * n; i += n) {
                int largest = 0;
                for (int c = 0; c < n; ++c)
                    largest = std::max(largest, std::abs(p[i + c] - q[i + c]));
                d.Largest = std::max(d.Largest, largest);
                differing += largest > 24;
            }
        }
        d.Share = static_cast<double>(differing) / (static_cast<double>(w) * h);
    }
    if (x)
        g_object_unref(x);
    if (y)
        g_object_unref(y);
    return d;
}

} // namespace tvui::testing
