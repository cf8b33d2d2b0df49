// The status view's page: a bar of physical memory (the disks', the free and the rest) and a line
// with the transfer speeds or the session totals from the engine's statistics, or the start-up
// error. Built as HTML text; the window loads it only when it changed.
#pragma once

#include <cstdint>
#include <string>

namespace mgr {

// The style sheet passed with every status page.
extern const char *const kStatusPageCss;

// The engine's transfer counters ("VolatileStatistics" of its service key).
struct TEngineCounters {
    uint64_t DiskRead = 0, DiskWrite = 0, MemoryRead = 0, MemoryWrite = 0;
};

// Reads the four counters; false when the key or any value cannot be read.
bool ReadEngineCounters(TEngineCounters &counters);
// "AllocatedMemory"; 0 when it cannot be read.
uint64_t ReadAllocatedMemory();

// The bytes of one tick: now less the previous sample when that is not 0 and below now, else 0.
uint64_t TickFigure(uint64_t previous, uint64_t now);

// HTML of one tag's figures: arrows and speeds (at least 1 MiB a second), or totals; empty when
// there is nothing to show.
std::string FormatIoPair(const std::string &tag, uint64_t read, uint64_t write, bool asSpeed);
// "<i class=... style=flex-grow:N>title</i>", N = value x 100 / total + 1.
std::string BuildSegment(const std::string &cls, const std::string &title, uint64_t value, uint64_t total);
// The memory bar from the system's total and available memory and the disks' allocation.
std::string BuildSegmentsBar(uint64_t total, uint64_t available, uint64_t allocated);
// The memory bar from the system and the engine.
std::string BuildSegmentsBar();
// The statistics line: icon, then the disks' and the memory's pairs.
std::string BuildStatusLine(const std::string &icon, const TEngineCounters &figures, bool asSpeed);
// The whole page: the bar, then the error in the notice style, else the line as the link that
// switches the mode.
std::string BuildStatusPage(const std::string &segmentsBar, const std::string &initError,
                            const std::string &statusLine);

} // namespace mgr
