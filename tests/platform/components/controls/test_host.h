// A bare top-level window for the control tests (the forms have their own tests), with what a
// test needs to drive it from outside: its X window id, xdotool and a screenshot.
#pragma once

#include "components/controls/control.h"
#include "components/controls/native.h"
#include "display_test_support.h"

#include <gdk/gdkx.h>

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

} // namespace tvui::testing
