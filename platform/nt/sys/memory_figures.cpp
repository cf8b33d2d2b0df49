// The memory figures ZwQuerySystemInformation reports: totals fixed at boot, available pages
// as Linux has them less what the kernel holds. The engine asks for every chunk it takes, and
// reading /proc/meminfo costs more than a new chunk's page tables, so Linux's figure is read
// at most every kLinuxRefresh; in between, the pages the kernel took or gave back since that
// read are reckoned in, so the kernel's own use shows at once and only other processes' waits
// for the next read.
#include <algorithm>
#include <chrono>
#include <mutex>

#include "mm/physical_memory.h"
#include "sys/topology.h"

namespace tvnt::internal {
namespace {

constexpr auto kLinuxRefresh = std::chrono::milliseconds(100);

struct LinuxSample {
    std::chrono::steady_clock::time_point At;
    ULONGLONG Available = 0; // Linux's available pages then
    ULONGLONG InUse = 0;     // the kernel's pages then
    bool Taken = false;
};

MemoryFigures gBootMemory;
bool gMemoryFromLinux = true;
std::mutex gSampleLock;
LinuxSample gSample;

// Linux's available pages now, with the kernel holding inUse pages.
ULONGLONG LinuxAvailable(ULONGLONG inUse) {
    auto now = std::chrono::steady_clock::now();
    std::lock_guard guard(gSampleLock);
    if (!gSample.Taken || now - gSample.At >= kLinuxRefresh) {
        gSample.Available = SysReadLinuxAvailablePages();
        gSample.InUse = inUse;
        gSample.At = now;
        gSample.Taken = true;
    }
    LONGLONG taken = static_cast<LONGLONG>(inUse - gSample.InUse);
    if (taken >= 0)
        return gSample.Available > ULONGLONG(taken) ? gSample.Available - ULONGLONG(taken) : 0;
    return gSample.Available + ULONGLONG(-taken);
}

} // namespace

void SysSetBootMemory(const MemoryFigures &figures, bool fromLinux) {
    std::lock_guard guard(gSampleLock);
    gBootMemory = figures;
    gMemoryFromLinux = fromLinux;
    gSample = LinuxSample{};
}

MemoryFigures SysMemoryFigures() {
    MemoryFigures figures = gBootMemory;
    ULONGLONG inUse = MmPagesInUse();
    // The model's own limit: what was available at boot, less what the kernel holds.
    ULONGLONG model = gBootMemory.AvailablePages > inUse ? gBootMemory.AvailablePages - inUse : 0;
    figures.AvailablePages = gMemoryFromLinux ? std::min(LinuxAvailable(inUse), model) : model;
    return figures;
}

} // namespace tvnt::internal
