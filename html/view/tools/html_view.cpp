// html-view PAGE.html|PICTURE.svg [--width W] [--height H] [--exit-after-first-frame]: a window
// holding one HTML view that shows the file, for trying pages by hand and for the window tests.
// Links the page does not follow itself are printed as "anchor: URL" on the standard output;
// closing the window ends the program. With --exit-after-first-frame it prints "first frame" once
// the view has painted its first frame and ends as that frame reaches the window, so that a
// benchmark can time a start.
#include "html_view_control.h"

#include "canvas_files.h"
#include "forms_startup.h"
#include "layout_startup.h"

#include "components/forms/form.h"
#include "components/loop/application.h"
#include "components/loop/component_error.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char *kUsage =
    "usage: html-view PAGE.html|PICTURE.svg [--width W] [--height H] [--exit-after-first-frame]\n";

int Fail(const std::string &message) {
    std::fprintf(stderr, "html-view: %s\n", message.c_str());
    return 1;
}

// A size in window pixels, 50..10000.
bool ParseSize(const char *text, int32_t &size) {
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (!end || *end || end == text || value < 50 || value > 10000)
        return false;
    size = int32_t(value);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    std::string path;
    int32_t width = 800, height = 600;
    bool exitAfterFirstFrame = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--width" || arg == "--height") {
            if (i + 1 >= argc || !ParseSize(argv[i + 1], arg == "--width" ? width : height))
                return Fail(std::string(arg) + " takes a size in pixels from 50 to 10000");
            ++i;
        } else if (arg == "--exit-after-first-frame") {
            exitAfterFirstFrame = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            return Fail("unknown option " + std::string(arg) + "\n" + kUsage);
        } else if (path.empty()) {
            path = arg;
        } else {
            return Fail("one file at a time\n" + std::string(kUsage));
        }
    }
    if (path.empty()) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    std::vector<uint8_t> bytes;
    if (!zendra::ReadWholeFile(path, bytes))
        return Fail("cannot read " + path);
    const std::string text(bytes.begin(), bytes.end());
    try {
        tvui::Application.Initialize(&argc, &argv);
    } catch (const tvui::EDisplayError &e) {
        return Fail(e.what());
    }
    zendra::ZendraFormsStartup();
    zendra::ZendraLayoutStartup();
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "./" : path.substr(0, slash + 1);

    tvui::TForm form;
    form.SetCaption(path.substr(slash == std::string::npos ? 0 : slash + 1) + " - html-view");
    form.SetClientSize(width, height);
    form.OnClose = [](tvui::TCloseAction &) { tvui::Application.Terminate(); };
    zendra::TZendraHtmlView view;
    view.Align = tvui::TAlign::alClient;
    view.SetBorderStyle(tvui::TBorderStyle::bsNone);
    view.SetParent(&form);
    view.Core().OnAnchorClick = [](zendra::TZendraElement &, std::string_view url) {
        std::printf("anchor: %.*s\n", int(url.size()), url.data());
        std::fflush(stdout);
    };
    if (exitAfterFirstFrame)
        view.Core().OnAfterPaint = [] {
            // The loop ends once the paint in progress has been copied to the window.
            std::puts("first frame");
            std::fflush(stdout);
            tvui::Application.Terminate();
        };
    try {
        view.LoadHtml(text, folder);
    } catch (const std::exception &e) {
        return Fail(path + ": " + e.what());
    }
    form.Show();
    view.SetFocus();
    tvui::Application.Run();
    return 0;
}
