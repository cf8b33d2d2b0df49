/*
 * Turns memory figures and the engine's registry statistics into the HTML of the status view.
 * Counters are read as a set, TickFigure turns two samples of one counter into a difference, and
 * BuildStatusLine formats such figures as speeds or totals. BuildStatusPage then joins the memory
 * bar with that line or with an error. The builders pass finished HTML to each other, so plain
 * text is escaped once, where it enters, and must not be escaped again further on.
 */
#include "status_page.h"

#include <cstdio>
#include <vector>

#include <windows.h>

#include "disk_limits.h"
#include "language.h"
#include "os_util.h"
#include "shared_style.h"
#include "wide_text.h"

namespace mgr {

// Segments have a flex basis of 0, so the flex-grow that BuildSegment writes inline decides their
// share of the width. The .low rule must stay after .free: a nearly full memory gets both classes,
// and with equal specificity the later background wins.
const char *const kStatusPageCss =
    "body{margin:0}.bar{padding:5px}.seg{display:flex;gap:4px;height:22px;overflow:hidden}.seg "
    "i{display:flex;align-items:center;justify-content:center;flex:1 1 0;padding:0 "
    "10px;color:#ffffff;font-style:normal;border-radius:4px;white-space:nowrap}.disk{background:var(--fill-info)}"
    ".free{background:var(--fill-good)}.low{background:var(--fill-bad)}.used{background:var(--fill-dim)}"
    ".line{display:flex;align-items:center;min-height:18px;margin-top:6px;white-space:nowrap;overflow:hidden}"
    ".act{flex:1;align-self:stretch;display:flex;align-items:center;gap:6px;color:inherit;text-decoration:none;"
    "cursor:pointer}.act svg{display:block;flex:none;width:16px;height:16px}.io{display:flex;gap:14px}"
    ".tag{opacity:.7;margin-right:4px}.notice{color:var(--orange-ink)}";

namespace {

constexpr const char *kStatisticsKey = "SYSTEM\\CurrentControlSet\\Services\\TvEngine\\VolatileStatistics";

// Owns the open registry key for the length of one reading. Copying is deleted because two owners
// would close the same handle twice.
class TStatisticsKey {
public:
    TStatisticsKey() {
        // A failed open is remembered as a null Key, which makes each Read return false, so
        // callers need no separate check.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(kStatisticsKey).c_str(), 0, KEY_READ, &Key) != ERROR_SUCCESS)
            Key = nullptr;
    }
    ~TStatisticsKey() {
        if (Key)
            RegCloseKey(Key);
    }
    TStatisticsKey(const TStatisticsKey &) = delete;
    TStatisticsKey &operator=(const TStatisticsKey &) = delete;

    bool Read(const char *name, uint64_t &value) const {
        if (!Key)
            return false;
        DWORD type = 0, size = sizeof value;
        uint64_t data = 0;
        // Type and size are checked as well as the result, since a value of another type could
        // also fit into eight bytes. Reading into data first leaves value unchanged on failure.
        if (RegQueryValueExW(Key, Wide(name).c_str(), nullptr, &type, reinterpret_cast<BYTE *>(&data), &size) !=
                ERROR_SUCCESS ||
            type != REG_QWORD || size != sizeof data)
            return false;
        value = data;
        return true;
    }

private:
    HKEY Key = nullptr;
};

// The translated format with its one "%.1f" replaced by the figure.
std::string FormatGigabytes(const std::string &format, uint64_t bytes) {
    char number[32];
    std::snprintf(number, sizeof number, "%.1f", static_cast<double>(bytes) / static_cast<double>(kGiB));
    // The figure is put in by text replacement, so the translation is never used as a printf
    // format. A translation without "%.1f" comes out as it is.
    std::string text = Tr(format);
    size_t at = text.find("%.1f");
    if (at != std::string::npos)
        text.replace(at, 4, number);
    return text;
}

} // namespace

bool ReadEngineCounters(TEngineCounters &counters) {
    TStatisticsKey key;
    // Filled locally and copied only when all four values were read, so on failure the caller's
    // counters keep their former contents.
    TEngineCounters read;
    if (!key.Read("DiskRead", read.DiskRead) || !key.Read("DiskWrite", read.DiskWrite) ||
        !key.Read("MemoryRead", read.MemoryRead) || !key.Read("MemoryWrite", read.MemoryWrite))
        return false;
    counters = read;
    return true;
}

uint64_t ReadAllocatedMemory() {
    uint64_t allocated = 0;
    return TStatisticsKey().Read("AllocatedMemory", allocated) ? allocated : 0;
}

// A previous 0 counts as no sample yet, which keeps the first reading from showing the whole total
// as one tick. From 5000 to 7000 gives 2000; from 7000 to 100, as after a counter restart, gives
// 0.
uint64_t TickFigure(uint64_t previous, uint64_t now) {
    return previous != 0 && previous < now ? now - previous : 0;
}

// The tag goes in unescaped, so it must already be valid HTML.
std::string FormatIoPair(const std::string &tag, uint64_t read, uint64_t write, bool asSpeed) {
    std::string result;
    if (asSpeed) {
        // 0xFFFFF is 1 MiB less one byte: 1048576 is shown, 1048575 is not. Each direction is
        // judged on its own, whereas totals show both as soon as one is not 0.
        if (read > 0xFFFFF)
            result += "\xE2\x96\xB2<b>" + EscapeHtml(FormatSpeed(read)) + "</b>";
        if (write > 0xFFFFF)
            result.append(result.empty() ? "" : " ")
                .append("\xE2\x96\xBC<b>")
                .append(EscapeHtml(FormatSpeed(write)))
                .append("</b>");
    } else if (read != 0 || write != 0) {
        result = "\xE2\x96\xB2<b>" + EscapeHtml(FormatSize(read)) + "</b> \xE2\x96\xBC<b>" +
                 EscapeHtml(FormatSize(write)) + "</b>";
    }
    return result.empty() ? result : "<span><span class=\"tag\">" + tag + "</span>" + result + "</span>";
}

// total must not be 0, as it is the divisor. The added 1 keeps a segment with a tiny share from
// getting a grow factor of 0.
std::string BuildSegment(const std::string &cls, const std::string &title, uint64_t value, uint64_t total) {
    return "<i class=\"" + cls + "\" style=\"flex-grow:" + std::to_string(value * 100 / total + 1) + "\">" +
           EscapeHtml(title) + "</i>";
}

std::string BuildSegmentsBar(uint64_t total, uint64_t available, uint64_t allocated) {
    // Compared before subtracting, because the unsigned difference would wrap when the two parts
    // reach or exceed the total. With 16 GiB in total, 4 available and 2 allocated, 10 are in use
    // and the grow factors are 13, 26 and 63.
    uint64_t used = available + allocated < total ? total - available - allocated : 0;
    // Done after used is computed; it keeps the division in BuildSegment valid when the total is
    // unknown.
    if (total < 2)
        total = 1;
    std::string bar = "<div class=\"seg\">";
    if (allocated != 0)
        bar += BuildSegment("disk", FormatGigabytes("%.1f GB", allocated), allocated, total);
    bar += BuildSegment(available < kGiB ? "free low" : "free", FormatGigabytes("Free: %.1f GB", available), available,
                        total);
    bar += BuildSegment("used", FormatGigabytes("In Use: %.1f GB", used), used, total);
    return bar + "</div>";
}

std::string BuildSegmentsBar() {
    uint64_t available = 0, total = 0;
    // Resets both figures, so a failed query cannot leave one of them half filled.
    if (!GetOSUtil().GetMemoryStatus(available, total))
        available = total = 0;
    return BuildSegmentsBar(total, available, ReadAllocatedMemory());
}

std::string BuildStatusLine(const std::string &icon, const TEngineCounters &figures, bool asSpeed) {
    return icon + "<span class=\"io\">" + FormatIoPair("SSD", figures.DiskRead, figures.DiskWrite, asSpeed) +
           FormatIoPair("RAM", figures.MemoryRead, figures.MemoryWrite, asSpeed) + "</span>";
}

std::string BuildStatusPage(const std::string &segmentsBar, const std::string &initError,
                            const std::string &statusLine) {
    std::string line;
    // An error takes precedence over the statistics and is not a link. With neither, the line
    // stays empty but its div is still written.
    if (!initError.empty())
        line = "<span class=\"notice\">" + EscapeHtml(initError) + "</span>";
    else if (!statusLine.empty())
        line = "<a class=\"act\" href=\"ardeno:stats\">" + statusLine + "</a>";
    return "<div class=\"bar\">" + segmentsBar + "<div class=\"line\">" + line + "</div></div>";
}

} // namespace mgr
