// The status view: memory segments and the statistics line, rendered every second and loaded
// only when the page changed.
#include <cstdio>

#include "components/controls/window_services.h"
#include "components/loop/main_thread.h"
#include "components/loop/queued_calls.h"
#include "components/loop/timer_source.h"
#include "main_view.h"
#include "status_page.h"

namespace mgr {

namespace {

constexpr uint32_t kHoldMs = 2000;

std::string CssColor(tvui::TColor color) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
    return text;
}

// The window's font and text colour, and the fills the segments use, for the page's sheet.
std::string StatusDefaultStyle() {
    const tvui::TGuiFont font = tvui::GetDefaultGuiFont();
    const bool dark = tvui::IsDarkButtonFace();
    return ":root{--fill-info:" + std::string(dark ? "#2f6db0" : "#2f7fd8") +
           ";--fill-good:" + (dark ? "#3d8b40" : "#4caf50") + ";--fill-bad:" + (dark ? "#b23b3b" : "#e04848") +
           ";--fill-dim:" + (dark ? "#5c5c5c" : "#9e9e9e") + ";--orange-ink:" + (dark ? "#ffb14a" : "#b35c00") +
           "}body{font-family:'" + font.Family + "';font-size:" + std::to_string(font.PixelHeight) +
           "px;color:" + CssColor(tvui::GetSysColor(tvui::COLOR_BTNTEXT)) +
           ";background:" + CssColor(tvui::GetSysColor(tvui::COLOR_BTNFACE)) + "}";
}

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
    if (FMouseDownTick != 0 && static_cast<uint32_t>(tvui::GetTickCount() - FMouseDownTick) < kHoldMs)
        return;
    const std::string page = BuildStatusPage(BuildSegmentsBar(), FInitError, FStatusLine);
    const std::string style = StatusDefaultStyle();
    if (page + style == FLastStatusPage)
        return;
    FLastStatusPage = page + style;
    hvStatus.LoadHtml("<style>" + style + kStatusPageCss + "</style>" + page, "");
}

void TfmMainView::StatusAnchorClick(std::string_view url) {
    if (url != "ardeno:stats")
        return;
    FSettings.StatSpeed = !FSettings.StatSpeed;
    FStatusLine = FSettings.StatSpeed ? FSpeedSvg : FTotalsSvg;
    SaveSettings();
    tvui::QueueAsyncCall(this, [this] { RenderStatusPage(); });
}

} // namespace mgr
