// The status view: memory segments and the statistics line, rendered every second and loaded
// only when the page changed.
#include "components/loop/main_thread.h"
#include "components/loop/queued_calls.h"
#include "components/loop/timer_source.h"
#include "form_html_view.h"
#include "main_view.h"
#include "status_page.h"

namespace mgr {

namespace {

// Turns the engine's counters into a statistics line, of totals or of the change since the last
// tick, and shows it on the status page. UpdateStatus refreshes the line and the previous samples,
// then RenderStatusPage decides whether the view is touched. A click on the statistics link flips
// the mode and goes through the same rendering.
constexpr uint32_t kHoldMs = 2000;

} // namespace

void TfmMainView::UpdateStatus() {
    if (FStartupOk) {
        TEngineCounters now;
        if (ReadEngineCounters(now)) {
            if (FSettings.StatSpeed) {
                TEngineCounters tick{TickFigure(FPrevDiskRead, now.DiskRead), TickFigure(FPrevDiskWrite, now.DiskWrite),
                                     TickFigure(FPrevMemoryRead, now.MemoryRead),
                                     TickFigure(FPrevMemoryWrite, now.MemoryWrite)};
                FStatusLine = BuildStatusLine(FSpeedSvg, tick, true);
            } else {
                FStatusLine = BuildStatusLine(FTotalsSvg, now, false);
            }
            // Stored in both modes, so a switch to speed starts from the latest sample.
            FPrevDiskRead = now.DiskRead;
            FPrevDiskWrite = now.DiskWrite;
            FPrevMemoryRead = now.MemoryRead;
            FPrevMemoryWrite = now.MemoryWrite;
            FInitError.clear();
        }
    }
    RenderStatusPage();
}

void TfmMainView::ClearStatisticsSamples() {
    FPrevDiskRead = FPrevDiskWrite = FPrevMemoryRead = FPrevMemoryWrite = 0;
}

void TfmMainView::RenderStatusPage() {
    if (!tvui::IsMainThread() || !IsShowing())
        return;
    // The unsigned difference survives a wrap of the tick count: pressed at 0xFFFFFF00 and now
    // 0x100 gives 512 ms, still inside the hold.
    if (FMouseDownTick != 0 && static_cast<uint32_t>(tvui::GetTickCount() - FMouseDownTick) < kHoldMs)
        return;
    const std::string page = BuildStatusPage(BuildSegmentsBar(), FInitError, FStatusLine);
    const std::string style = DefaultFontCss(hvStatus);
    if (page + style == FLastStatusPage)
        return;
    FLastStatusPage = page + style;
    LoadHtmlPage(hvStatus, page, kStatusPageCss);
}

void TfmMainView::StatusAnchorClick(std::string_view url) {
    if (url != "ardeno:stats")
        return;
    FSettings.StatSpeed = !FSettings.StatSpeed;
    FStatusLine = FSettings.StatSpeed ? FSpeedSvg : FTotalsSvg;
    SaveSettings();
    // Queued so the page is not replaced while its own click is still being handled.
    tvui::QueueAsyncCall(this, [this] { RenderStatusPage(); });
}

} // namespace mgr
