// What the manager's window tests share: the pinned theme and fonts, a watcher that acts on a
// form once it shows (boxes and dialogs run their own modal loops), xdotool on a form's window,
// and reading the clipboard with xclip while the main loop serves it.
#pragma once

#include "components/controls/custom_control.h"
#include "components/controls/native.h"
#include "components/controls/window_services.h"
#include "components/forms/form.h"
#include "components/forms/screen.h"
#include "components/loop/timer.h"
#include "display_test_support.h"
#include "test_host.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mgr::testing {

using tvui::testing::PumpUntil;
using tvui::testing::XDoTool;

// The display with the tests' theme and fonts.
inline void PinLook() {
    setenv("FONTCONFIG_FILE", TV_SOURCE_DIR "/tests/platform/components/fonts.conf", 0);
    tvui::UseTheme("Adwaita");
    tvui::SetDarkTheme(std::getenv("TV_TEST_DARK") != nullptr);
}

#define MGR_NEED_DISPLAY()                                                                                             \
    do {                                                                                                               \
        TVUI_NEED_DISPLAY();                                                                                           \
        ::mgr::testing::PinLook();                                                                                     \
    } while (0)

inline unsigned long FormXid(tvui::TForm &form) {
    return gdk_x11_window_get_xid(gtk_widget_get_window(form.Native().Outer));
}

// Runs action once on the first shown form of type T, from inside whatever loop is running.
template <typename T> class TWhenShown {
public:
    explicit TWhenShown(std::function<void(T &)> action) : Action(std::move(action)) {
        Timer.SetInterval(20);
        Timer.SetOnTimer([this] {
            for (tvui::TForm *form : tvui::Screen.GetForms())
                if (auto *shown = dynamic_cast<T *>(form);
                    shown && shown->IsShowing() && gtk_widget_get_mapped(shown->Native().Outer)) {
                    Timer.SetEnabled(false);
                    Ran = true;
                    Action(*shown);
                    return;
                }
        });
        Timer.SetEnabled(true);
    }
    bool Ran = false;

private:
    std::function<void(T &)> Action;
    tvui::TTimer Timer;
};

// Focuses the form's window and sends it keys ("Escape", "ctrl+c", ...) as a person would.
inline bool SendKeys(tvui::TForm &form, const std::string &keys) {
    const unsigned long xid = FormXid(form);
    if (!tvui::testing::FocusWindow(xid))
        return false;
    const bool sent = XDoTool("key --clearmodifiers " + keys);
    tvui::Application.ProcessMessages();
    return sent;
}

// Types text into the focused control of the form.
inline bool TypeText(tvui::TForm &form, const std::string &text) {
    if (!tvui::testing::FocusWindow(FormXid(form)))
        return false;
    return XDoTool("type --delay 5 '" + text + "'");
}

// Clicks the middle of a control with the mouse. The pointer first goes one pixel off: a move
// with --sync to where the pointer already is waits for a motion that never comes.
inline bool ClickControl(tvui::TControl &control) {
    const tvui::TRect r = control.GetBoundsRect();
    const tvui::TPoint p = control.GetParent()->ClientToScreen({r.Left + r.Width() / 2, r.Top + r.Height() / 2});
    const std::string near = std::to_string(p.X + 1) + " " + std::to_string(p.Y + 1);
    const std::string at = std::to_string(p.X) + " " + std::to_string(p.Y);
    return XDoTool("mousemove --sync " + near + " mousemove --sync " + at + " click 1");
}

// The clipboard as xclip reads it, the main loop serving the selection meanwhile.
inline std::string ReadClipboard() {
    std::string text;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        if (FILE *pipe = popen("timeout 10 xclip -o -selection clipboard 2>/dev/null", "r")) {
            char buffer[4096];
            for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
                text.append(buffer, n);
            pclose(pipe);
        }
        done = true;
    });
    PumpUntil([&] { return done.load(); });
    reader.join();
    return text;
}

// A screenshot of the form's window under the build tree's tests/manager-gui/ folder.
inline std::string ShotPath(const std::string &name) {
    const std::string folder = std::string(TV_BINARY_DIR) + "/tests/manager-gui";
    std::system(("mkdir -p '" + folder + "'").c_str());
    return folder + "/" + name + ".png";
}

inline bool Shoot(tvui::TForm &form, const std::string &name) {
    PumpUntil([] { return false; }, std::chrono::milliseconds(150)); // the first frames drawn
    return tvui::testing::Screenshot(FormXid(form), ShotPath(name));
}

// The colours (0xRRGGBB) along a line of a control's client area in a screenshot of its form.
inline std::vector<uint32_t> ShotLine(tvui::TForm &form, tvui::TControl &control, const std::string &path, int32_t y) {
    gint originX = 0, originY = 0;
    gdk_window_get_origin(gtk_widget_get_window(form.Native().Outer), &originX, &originY);
    std::vector<uint32_t> line;
    GdkPixbuf *picture = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    if (!picture)
        return line;
    for (int32_t x = 0; x < control.GetClientWidth(); ++x) {
        const tvui::TPoint p = control.ClientToScreen({x, y});
        const int px = p.X - originX, py = p.Y - originY;
        if (px < 0 || py < 0 || px >= gdk_pixbuf_get_width(picture) || py >= gdk_pixbuf_get_height(picture))
            break;
        const guchar *at = gdk_pixbuf_get_pixels(picture) + py * gdk_pixbuf_get_rowstride(picture) +
                           px * gdk_pixbuf_get_n_channels(picture);
        line.push_back((uint32_t{at[0]} << 16) | (uint32_t{at[1]} << 8) | at[2]);
    }
    g_object_unref(picture);
    return line;
}

// The pixels along a line of a control that a full repaint of it changes on the screen: a part
// left unpainted (black where a card lay) or drawn from a stale layout. A band of black is given
// time to go first: the repaint of an uncovered part may still be on its way. The screenshots go
// to path and to path's name with "-repainted".
inline size_t PixelsARepaintChanges(tvui::TForm &form, tvui::TCustomControl &control, const std::string &path,
                                    int32_t y) {
    std::vector<uint32_t> shown;
    PumpUntil(
        [&] {
            tvui::Application.ProcessMessages();
            tvui::testing::Screenshot(FormXid(form), path);
            shown = ShotLine(form, control, path, y);
            return std::search_n(shown.begin(), shown.end(), 16, 0u) == shown.end();
        },
        std::chrono::seconds(3));
    control.Invalidate();
    control.Update();
    const std::string again = path.substr(0, path.size() - 4) + "-repainted.png";
    tvui::Application.ProcessMessages();
    tvui::testing::Screenshot(FormXid(form), again);
    const std::vector<uint32_t> repainted = ShotLine(form, control, again, y);
    if (shown.empty() || shown.size() != repainted.size())
        return std::max<size_t>(1, std::max(shown.size(), repainted.size()));
    size_t differ = 0;
    for (size_t x = 0; x < shown.size(); ++x)
        differ += shown[x] != repainted[x];
    return differ;
}

} // namespace mgr::testing
