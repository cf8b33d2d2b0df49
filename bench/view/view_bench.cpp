// The view core on Debian's HTML documentation (the largest page of a few known ones, else the
// largest .html under /usr/share/doc): the page is laid out once, then scrolled down one screen at a
// time for up to 200 screens, each frame painting the whole exposed view. The baseline draws the
// same rectangles with the engine's own DrawDocument on the same canvas, the least any view does.
// Then the wake-ups of the page at rest during 10 s of the layer's clock. Last, whole processes on
// the display scripts/bench starts: html-view from exec to its first frame in a window of the same
// size against headless Chromium taking a screenshot of the page, taking turns, best of kStarts.
#include "bench_report.h"
#include "doc_corpus.h"
#include "html_view_core.h"

#include "cairo_canvas.h"
#include "document_layout.h"
#include "forms_startup.h"
#include "layout_startup.h"

#include "components/loop/timer_source.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr int32_t kWidth = 1024, kHeight = 768, kScreens = 200;
constexpr int kStarts = 5;
// Headless Chromium keeps this much of its window for a toolbar it does not show.
constexpr int kChromiumChrome = 87;

// Counts the ticks of every timer it runs.
class TCountingTimerSource : public tvui::TManualTimerSource {
public:
    tvui::TTimerHandle Start(uint32_t interval, std::function<void()> tick) override {
        return TManualTimerSource::Start(interval, [this, tick = std::move(tick)] {
            ++Ticks;
            tick();
        });
    }
    int Ticks = 0;
};

std::filesystem::path PickPage() {
    for (const char *known : {"/usr/share/doc/bash/bashref.html", "/usr/share/doc/nettle-dev/nettle.html",
                              "/usr/share/doc/cmake-data/html/genindex.html"})
        if (std::filesystem::exists(known))
            return known;
    auto files = ListHtmlFiles("/usr/share/doc");
    auto largest = std::max_element(files.begin(), files.end(), [](auto &a, auto &b) { return a.Size < b.Size; });
    return largest == files.end() ? std::filesystem::path() : largest->Path;
}

// Seconds from exec of ARGS to the end of the process, or, given LINE, to the moment it prints
// that line on its standard output (the process is then waited for untimed); -1 when it fails.
double TimeProcess(std::vector<std::string> args, const char *line = nullptr) {
    int out[2];
    if (pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return -1;
    }
    FILE *output = fdopen(out[0], "r");
    char text[256];
    double seconds = -1;
    while (output && std::fgets(text, sizeof text, output))
        if (line && std::strncmp(text, line, std::strlen(line)) == 0) {
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            break;
        }
    while (output && std::fgets(text, sizeof text, output)) {
    }
    if (output)
        std::fclose(output);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    if (!line)
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return seconds;
}

// html-view's first frame of the page against Chromium's headless screenshot of it, best of each.
void FirstFrame(const std::filesystem::path &page) {
    if (!std::getenv("DISPLAY")) {
        std::printf("# view: no display for the first frame\n");
        return;
    }
    const std::string shot = (std::filesystem::temp_directory_path() / "tv-bench-view.png").string();
    double ours = 1e30, theirs = 1e30;
    for (int round = 0; round < kStarts; ++round) {
        const double a = TimeProcess({HTML_VIEW, page.string(), "--width", std::to_string(kWidth), "--height",
                                      std::to_string(kHeight), "--exit-after-first-frame"},
                                     "first frame");
        const double b =
            TimeProcess({"chromium", "--headless", "--disable-gpu", "--no-sandbox", "--hide-scrollbars",
                         "--window-size=" + std::to_string(kWidth) + "," + std::to_string(kHeight + kChromiumChrome),
                         "--screenshot=" + shot, "file://" + page.string()});
        if (a < 0 || b < 0) {
            std::printf("# view: %s failed to start on %s\n", a < 0 ? "html-view" : "chromium", page.c_str());
            return;
        }
        ours = std::min(ours, a);
        theirs = std::min(theirs, b);
    }
    std::filesystem::remove(shot);
    BenchReport("view-first-frame", ours * 1000, "ms", theirs * 1000, "chromium-headless");
}

} // namespace

int main() {
    const std::filesystem::path path = PickPage();
    const std::string html = ReadWholeFile(path);
    if (html.empty()) {
        std::printf("# view: no documentation page to read\n");
        return 0;
    }
    zendra::ZendraFormsStartup();
    zendra::ZendraLayoutStartup();
    TCountingTimerSource clock;
    tvui::SetTimerSource(&clock);
    zendra::TZendraCairoCanvas canvas;
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    zendra::TZendraPixelTarget target{pixels.data(), kWidth, kHeight, kWidth * 4};
    canvas.SetSize(kWidth, kHeight, 1);
    zendra::TZendraPosition all;
    all.Init(0, 0, kWidth, kHeight);
    double ours = 0, theirs = 0;
    int frames = 0;
    {
        zendra::TZendraHtmlViewCore core(&canvas);
        core.Owner.ClientWidth = [] { return kWidth; };
        core.Owner.ClientHeight = [] { return kHeight; };
        core.GetScrollbar().SetMode(zendra::TZendraScrollbarSettings::kAlwaysShown);
        core.LoadHtml(html, path.parent_path().string() + "/");
        core.Resize();
        core.Paint(&target, all); // the layout, once
        const float content = core.GetContentHeight();
        std::printf("# view: %s, %.0f px (%.0f screens of %d)\n", path.c_str(), content, content / kHeight, kHeight);
        using clock_t = std::chrono::steady_clock;
        for (frames = 0; frames < kScreens && (frames + 1) * kHeight < content; ++frames) {
            const float y = float((frames + 1) * kHeight);
            auto start = clock_t::now();
            core.SetScrollY(y);
            core.Paint(&target, all);
            ours += std::chrono::duration<double>(clock_t::now() - start).count();
            start = clock_t::now();
            canvas.BeginPaint(&target);
            canvas.FillRect(0, 0, kWidth, kHeight, zendra::TZendraWebColor::White());
            zendra::TZendraPosition clip;
            clip.Init(0, 0, kWidth, kHeight);
            zendra::DrawDocument(*core.GetDocument(), &canvas, 0, -y, clip);
            canvas.EndPaint();
            theirs += std::chrono::duration<double>(clock_t::now() - start).count();
        }
        if (frames > 0)
            BenchReport("view-scroll-frame", ours / frames * 1000, "ms", theirs / frames * 1000, "draw-document");
        core.GetScrollbar().SetMode(zendra::TZendraScrollbarSettings::kFading);
        clock.Advance(2000); // a fade that was under way ends
        clock.Ticks = 0;
        clock.Advance(10000);
        BenchReport("view-rest-wakeups", clock.Ticks, "ticks/10s", 0, "none-at-rest");
    }
    tvui::SetTimerSource(nullptr);
    FirstFrame(path);
    return 0;
}
