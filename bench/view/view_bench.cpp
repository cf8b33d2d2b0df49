// The view core on Debian's HTML documentation (the largest page of a few known ones, else the
// largest .html under /usr/share/doc): the page is laid out once, then scrolled down one screen at a
// time for up to 200 screens, each frame painting the whole exposed view. The baseline draws the
// same rectangles with the engine's own DrawDocument on the same canvas, the least any view does.
// Then the wake-ups of the page at rest during 10 s of the layer's clock.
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
#include <vector>

namespace {

constexpr int32_t kWidth = 1024, kHeight = 768, kScreens = 200;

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
    for (const char *known : {"/usr/share/doc/nettle-dev/nettle.html", "/usr/share/doc/cmake-data/html/genindex.html"})
        if (std::filesystem::exists(known))
            return known;
    auto files = ListHtmlFiles("/usr/share/doc");
    auto largest = std::max_element(files.begin(), files.end(), [](auto &a, auto &b) { return a.Size < b.Size; });
    return largest == files.end() ? std::filesystem::path() : largest->Path;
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
    return 0;
}
