// ui: whole processes to the first frame (this program again, in two roles: a form of the layer and
// the same ten controls made with GTK alone), and repaint rates of
// a full-HD custom control from its back buffer against a plain GtkDrawingArea, in the same run.
#include "bench_process.h"
#include "bench_report.h"
#include "bench_window.h"

#include "components/controls/custom_control.h"
#include "components/controls/native.h"
#include "components/loop/application.h"
#include "components/forms/std_controls.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The same ten controls made with GTK alone, in a GtkFixed.
int PlainWindow(int argc, char **argv) {
    gtk_init(&argc, &argv);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    GtkWidget *fixed = gtk_fixed_new();
    GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(scrolled), gtk_text_view_new());
    GtkWidget *combo = gtk_combo_box_text_new();
    GtkWidget *widgets[] = {gtk_label_new("Control"),
                            gtk_entry_new(),
                            gtk_button_new_with_mnemonic("Control"),
                            gtk_button_new_with_mnemonic("Control"),
                            gtk_check_button_new_with_mnemonic("Control"),
                            gtk_radio_button_new_with_mnemonic(nullptr, "Control"),
                            combo,
                            gtk_spin_button_new_with_range(0, 100, 1),
                            scrolled,
                            gtk_frame_new("Control")};
    int y = 8;
    for (GtkWidget *w : widgets) {
        gtk_widget_set_size_request(w, 180, 23);
        gtk_fixed_put(GTK_FIXED(fixed), w, 8, y);
        y += 28;
    }
    gtk_container_add(GTK_CONTAINER(window), fixed);
    return BenchRunToFirstFrame(window);
}

int TenControls(int argc, char **argv) {
    using namespace tvui;
    Application.Initialize(&argc, &argv);
    TForm form;
    form.SetClientSize(400, 300);
    TLabel label;
    TEdit edit;
    TButton ok, cancel;
    TCheckBox check;
    TRadioButton radio;
    TComboBox combo;
    TSpinEdit spin;
    TMemo memo;
    TGroupBox group;
    TControl *controls[] = {&label, &edit, &ok, &cancel, &check, &radio, &combo, &spin, &memo, &group};
    int y = 8;
    for (TControl *c : controls) {
        c->SetBounds(8, y, 180, 23);
        c->SetCaption("Control");
        c->SetParent(&form);
        y += 28;
    }
    BenchQuitAfterFirstFrame(form.Native().Outer);
    form.Show();
    Application.Run();
    return 1;
}

void FirstFrame() {
    std::vector<double> plain, form;
    for (int i = 0; i < 15; ++i) {
        plain.push_back(BenchTimeProcess("/proc/self/exe", {"--plain"}));
        form.push_back(BenchTimeProcess("/proc/self/exe", {"--form"}));
    }
    BenchReport("ui_first_frame_ten_controls", BenchMedian(form) * 1000, "ms", BenchMedian(plain) * 1000, "gtk");
}

double FramesPerSecond(GtkWidget *window) {
    while (!gtk_widget_get_mapped(window) || gtk_widget_get_allocated_width(window) < 1920)
        gtk_main_iteration();
    while (gtk_events_pending())
        gtk_main_iteration();
    for (int i = 0; i < 5; ++i)
        BenchPaintFrame(window);
    int frames = 0;
    auto start = Clock::now();
    while (Clock::now() - start < std::chrono::milliseconds(700)) {
        BenchPaintFrame(window);
        ++frames;
    }
    return frames / std::chrono::duration<double>(Clock::now() - start).count();
}

GtkWidget *FullHdWindow(GtkWidget *child) {
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_widget_set_size_request(child, 1920, 1080);
    gtk_container_add(GTK_CONTAINER(window), child);
    gtk_widget_show_all(window);
    return window;
}

// The picture both paint: every pixel set, so that neither is a cleared surface cairo can skip.
void FillPattern(uint8_t *bits, int width, int height, int stride) {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            reinterpret_cast<uint32_t *>(bits + y * stride)[x] = 0xFF000000u | (x * 7 & 0xFF) << 8 | (y * 3 & 0xFF);
}

class TPattern : public tvui::TCustomControl {
protected:
    void Paint(const tvui::TPaintStruct &paint) override {
        const tvui::TPaintTarget &t = paint.Target;
        FillPattern(t.Bits, t.Width, t.Height, t.Stride);
    }
};

void Repaint() {
    using namespace tvui;
    Application.Initialize();
    // Ours: the control presents its back buffer, painted once.
    TPattern control;
    GtkWidget *ours = FullHdWindow(control.Native().Outer);
    // The baseline: a drawing area painting a prepared cairo surface of the same size.
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1080);
    cairo_surface_flush(surface);
    FillPattern(cairo_image_surface_get_data(surface), 1920, 1080, cairo_image_surface_get_stride(surface));
    cairo_surface_mark_dirty(surface);
    GtkWidget *area = gtk_drawing_area_new();
    g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget *, cairo_t *cr, gpointer data) -> gboolean {
                         cairo_set_source_surface(cr, static_cast<cairo_surface_t *>(data), 0, 0);
                         cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                         cairo_paint(cr);
                         return TRUE;
                     }),
                     surface);
    GtkWidget *plain = FullHdWindow(area);
    // Alternating rounds, so that both meet the same machine.
    double oursFps = 0, plainFps = 0;
    for (int round = 0; round < 3; ++round) {
        gdk_window_raise(gtk_widget_get_window(ours));
        oursFps += FramesPerSecond(ours);
        gdk_window_raise(gtk_widget_get_window(plain));
        plainFps += FramesPerSecond(plain);
    }
    BenchReport("ui_repaint_1920x1080", oursFps / 3, "fps", plainFps / 3, "gtkdrawingarea");
    // The control's widget goes with the control, not with the window holding it.
    gtk_container_remove(GTK_CONTAINER(ours), control.Native().Outer);
    gtk_widget_destroy(ours);
    gtk_widget_destroy(plain);
    cairo_surface_destroy(surface);
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "--plain") == 0)
        return PlainWindow(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--form") == 0)
        return TenControls(argc, argv);
    if (!BenchOpenDisplay("ui"))
        return 1;
    FirstFrame();
    Repaint();
    return 0;
}
