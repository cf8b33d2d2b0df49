// The hints of a tool bar's buttons as a person meets them: a hint shows after the pointer rests
// on a button, drawn; a click holds it back until the pointer has left and come back; a modal
// form hides one shown, and none shows or stays behind for the window under it, even while that
// window's buttons change (as a program's actions follow a wait card).
#include "components/controls/window_services.h"
#include "components/forms/actions.h"
#include "components/forms/form.h"
#include "components/forms/std_controls.h"
#include "components/forms/tool_bar.h"
#include "components/loop/queued_calls.h"
#include "components/loop/timer.h"
#include "test_host.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tvui {
namespace {

using testing::PumpUntil;
using testing::XDoTool;

// Whether the X server shows a window (xwininfo's map state).
bool Viewable(unsigned long xid) {
    bool viewable = false;
    if (FILE *pipe = ::popen(("xwininfo -id " + std::to_string(xid) + " 2>/dev/null").c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, pipe))
            viewable = viewable || std::strstr(line, "Map State: IsViewable") != nullptr;
        ::pclose(pipe);
    }
    return viewable;
}

// The program's hint windows that the X server shows now.
std::vector<GtkWidget *> ShownHintWindows() {
    std::vector<GtkWidget *> shown;
    GList *windows = gtk_window_list_toplevels();
    for (GList *w = windows; w; w = w->next) {
        GtkWidget *window = GTK_WIDGET(w->data);
        GdkWindow *native = gtk_widget_get_window(window);
        if (gtk_window_get_type_hint(GTK_WINDOW(window)) == GDK_WINDOW_TYPE_HINT_TOOLTIP && native &&
            Viewable(gdk_x11_window_get_xid(native)))
            shown.push_back(window);
    }
    g_list_free(windows);
    return shown;
}

// Handles events for a while: the time a hint would need to show, and more.
void PumpPastTheHintDelay() {
    PumpUntil([] { return false; }, std::chrono::milliseconds(1200));
}

// The pixels of a screenshot inside a rectangle of it that pass a test of their red, green and
// blue.
size_t PixelsWhere(const std::string &path, const TRect &r, bool (*test)(const guchar *)) {
    GdkPixbuf *picture = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    if (!picture)
        return static_cast<size_t>(r.Width()) * r.Height();
    size_t count = 0;
    const int channels = gdk_pixbuf_get_n_channels(picture);
    for (int y = std::max(0, r.Top); y < std::min(r.Bottom, gdk_pixbuf_get_height(picture)); ++y)
        for (int x = std::max(0, r.Left); x < std::min(r.Right, gdk_pixbuf_get_width(picture)); ++x) {
            const guchar *p = gdk_pixbuf_get_pixels(picture) + y * gdk_pixbuf_get_rowstride(picture) + x * channels;
            count += test(p);
        }
    g_object_unref(picture);
    return count;
}

// Pure black: what the X server shows of a window nobody drew (a hint's own background is near
// black, but its text is white).
bool Black(const guchar *p) {
    return p[0] == 0 && p[1] == 0 && p[2] == 0;
}
bool Light(const guchar *p) {
    return p[0] > 200 && p[1] > 200 && p[2] > 200;
}

unsigned long XidOf(TForm &form) {
    return gdk_x11_window_get_xid(gtk_widget_get_window(form.Native().Outer));
}

// A window with a tool bar of two buttons with hints, and a small form the first opens modal.
struct TBarWindow {
    TBarWindow() {
        Main.SetBounds(100, 100, 400, 220);
        Main.SetClientSize(400, 220);
        Open.SetCaption("&Open");
        Open.SetHint("Opens a small form");
        Other.SetCaption("&Other");
        Other.SetHint("Does nothing");
        Other.OnExecute = [](TAction &) {};
        OpenButton.SetAction(&Open);
        OtherButton.SetAction(&Other);
        Bar.SetParent(&Main);
        OpenButton.SetParent(&Bar);
        OtherButton.SetParent(&Bar);
        Card.SetBorderStyle(TFormBorderStyle::bsDialog);
        Card.SetClientSize(220, 60);
        Card.Position = TPosition::poOwnerFormCenter;
        Close.SetCaption("Close");
        Close.SetHint("Closes the form");
        Close.SetShowHint(true);
        Close.SetBounds(70, 15, 80, 30);
        Close.ModalResult = mrOk;
        Close.SetParent(&Card);
    }
    TForm Main, Card{&Main};
    TActionList Actions;
    TAction Open{&Actions}, Other{&Actions};
    TToolBar Bar;
    TToolButton OpenButton, OtherButton;
    TButton Close;
};

class Hints : public ::testing::Test {
protected:
    void SetUp() override {
        TVUI_NEED_DISPLAY();
        UseTheme("Adwaita");
        // The pointer starts away from where the window comes.
        ASSERT_TRUE(XDoTool("mousemove --sync 700 600"));
        W = std::make_unique<TBarWindow>();
        W->Main.Show();
        ASSERT_TRUE(
            PumpUntil([&] { return gtk_widget_get_mapped(W->Main.Native().Outer) && W->Bar.GetClientHeight() > 0; }));
        ASSERT_TRUE(testing::FocusWindow(XidOf(W->Main)));
    }
    void TearDown() override { W.reset(); }
    // The middle of a control on the screen.
    static TPoint Middle(TControl &control) {
        GtkWidget *widget = control.Native().Outer, *top = gtk_widget_get_toplevel(widget);
        GtkAllocation a;
        gtk_widget_get_allocation(widget, &a);
        gint x = 0, y = 0, ox = 0, oy = 0;
        gtk_widget_translate_coordinates(widget, top, a.width / 2, a.height / 2, &x, &y);
        gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
        return {ox + x, oy + y};
    }
    // The hint window's text shows in a screenshot of it: it was drawn.
    static bool HintDrawn(GtkWidget *hint, const std::string &name) {
        const std::string path = std::string(TV_BINARY_DIR) + "/tests/" + name + ".png";
        GtkAllocation a;
        gtk_widget_get_allocation(hint, &a);
        return PumpUntil([&] {
            return testing::Screenshot(gdk_x11_window_get_xid(gtk_widget_get_window(hint)), path) &&
                   PixelsWhere(path, TRect::Bounds(0, 0, a.width, a.height), Light) > 50;
        });
    }
    // Moves the pointer onto a point in two steps, as a hand does (a move with --sync to where
    // the pointer already is waits for a motion that never comes).
    static bool MoveTo(TPoint p, const std::string &then = "") {
        return XDoTool("mousemove --sync " + std::to_string(p.X + 2) + " " + std::to_string(p.Y + 1) +
                       " mousemove --sync " + std::to_string(p.X) + " " + std::to_string(p.Y) + " " + then);
    }
    // The area under the tool bar in a screenshot of the window, where a button's hint shows.
    TRect UnderTheBar() const { return TRect::Bounds(0, W->Bar.GetBoundsRect().Bottom, 300, 80); }

    std::unique_ptr<TBarWindow> W;
};

TEST_F(Hints, AHintShowsDrawnAfterThePointerRestsOnAButton) {
    ASSERT_TRUE(MoveTo(Middle(W->OpenButton)));
    ASSERT_TRUE(PumpUntil([] { return ShownHintWindows().size() == 1; }));
    EXPECT_TRUE(HintDrawn(ShownHintWindows().front(), "hint-shown"));
    // Away from the bar it goes.
    ASSERT_TRUE(MoveTo({Middle(W->OpenButton).X + 150, Middle(W->OpenButton).Y + 120}));
    EXPECT_TRUE(PumpUntil([] { return ShownHintWindows().empty(); }));
}

TEST_F(Hints, NoHintStaysBehindAModalFormAButtonOpened) {
    // The form stays up past the time the button's hint waits, then closes itself.
    TTimer closer;
    closer.SetInterval(1200);
    closer.SetEnabled(false);
    closer.SetOnTimer([&] {
        closer.SetEnabled(false);
        W->Card.SetModalResult(mrOk);
    });
    bool sawHint = false;
    TTimer watch;
    watch.SetInterval(20);
    watch.SetOnTimer([&] { sawHint = sawHint || !ShownHintWindows().empty(); });
    // The window's actions follow the form, as a program's do while it shows a wait card: the
    // buttons change while the form is up.
    W->Other.OnUpdate = [&](TAction &a) { a.SetEnabled(!W->Card.IsShowing()); };
    W->Open.OnUpdate = W->Other.OnUpdate;
    W->Open.OnExecute = [&](TAction &) {
        closer.SetEnabled(true);
        W->Card.ShowModal();
    };
    ASSERT_TRUE(MoveTo(Middle(W->OpenButton), "click 1"));
    ASSERT_TRUE(PumpUntil([&] { return W->Card.GetModalResult() == mrOk && !W->Card.IsShowing(); }));
    PumpPastTheHintDelay();
    EXPECT_FALSE(sawHint);
    EXPECT_TRUE(ShownHintWindows().empty());
    const std::string path = std::string(TV_BINARY_DIR) + "/tests/hint-after-modal.png";
    ASSERT_TRUE(testing::Screenshot(XidOf(W->Main), path));
    EXPECT_EQ(PixelsWhere(path, UnderTheBar(), Black), 0u);
}

TEST_F(Hints, TheModalFormsOwnControlsShowTheirHintsDrawn) {
    bool drawn = false;
    QueueAsyncCall(&W->Card, [&] {
        ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(W->Card.Native().Outer); }));
        ASSERT_TRUE(MoveTo(Middle(W->Close)));
        ASSERT_TRUE(PumpUntil([] { return ShownHintWindows().size() == 1; }));
        drawn = HintDrawn(ShownHintWindows().front(), "hint-in-modal-form");
        W->Card.SetModalResult(mrOk);
    });
    W->Card.ShowModal();
    EXPECT_TRUE(drawn);
}

TEST_F(Hints, AModalFormHidesAShownHint) {
    ASSERT_TRUE(MoveTo(Middle(W->OtherButton)));
    ASSERT_TRUE(PumpUntil([] { return ShownHintWindows().size() == 1; }));
    bool hiddenWhileUp = false;
    QueueAsyncCall(&W->Card, [&] {
        ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(W->Card.Native().Outer); }));
        hiddenWhileUp = ShownHintWindows().empty();
        PumpPastTheHintDelay(); // and nothing of the window behind shows again meanwhile
        hiddenWhileUp = hiddenWhileUp && ShownHintWindows().empty();
        W->Card.SetModalResult(mrOk);
    });
    W->Card.ShowModal();
    EXPECT_TRUE(hiddenWhileUp);
}

TEST_F(Hints, APressHoldsAHintBackUntilThePointerHasLeftAndComeBack) {
    // A click on the button before its hint showed, then the hand moving a little on it: no
    // hint while the pointer stays.
    const TPoint p = Middle(W->OtherButton);
    ASSERT_TRUE(MoveTo(p, "click 1 mousemove --sync " + std::to_string(p.X + 3) + " " + std::to_string(p.Y + 2)));
    PumpPastTheHintDelay();
    EXPECT_TRUE(ShownHintWindows().empty());
    // The pointer goes off and back: the hint shows again.
    ASSERT_TRUE(MoveTo({p.X, p.Y + 100}));
    ASSERT_TRUE(MoveTo(p));
    EXPECT_TRUE(PumpUntil([] { return ShownHintWindows().size() == 1; }));
}

} // namespace
} // namespace tvui
