// What the window benchmarks share: the display they run on, and a frame painted as the toolkit
// paints one.
#pragma once

#include <gtk/gtk.h>

#include <cstdio>

// Opens the default display; false, having said so under the benchmark's name, when there is none.
inline bool BenchOpenDisplay(const char *bench) {
    if (gdk_display_open(nullptr))
        return true;
    std::fprintf(stderr, "%s: no display (scripts/bench starts one)\n", bench);
    return false;
}

// Paints the window's whole area once, as a frame of the toolkit does, and waits for the server.
inline void BenchPaintFrame(GtkWidget *window) {
    GdkWindow *gdkWindow = gtk_widget_get_window(window);
    cairo_rectangle_int_t all{0, 0, gdk_window_get_width(gdkWindow), gdk_window_get_height(gdkWindow)};
    cairo_region_t *region = cairo_region_create_rectangle(&all);
    GdkDrawingContext *context = gdk_window_begin_draw_frame(gdkWindow, region);
    gtk_widget_draw(window, gdk_drawing_context_get_cairo_context(context));
    gdk_window_end_draw_frame(gdkWindow, context);
    cairo_region_destroy(region);
    gdk_display_sync(gdk_display_get_default());
}
