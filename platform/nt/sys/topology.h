// The machine's processors and memory as the kernel reports them, fixed at boot from Linux
// or from the boot options. Private to the kernel library (threads use it for affinity).
#pragma once

#include <vector>

#include "nt/kernel.h"
#include "nt/sysinfo.h"

namespace tvnt::internal {

struct SysProcessor {
    ProcessorInfo Info;
    int LinuxCpu = -1; // -1 for a processor the boot options made up
};

struct SysTopology {
    std::vector<SysProcessor> Processors; // by processor index: group, then number
    std::vector<ULONG> GroupBase;         // index of the first processor of each group
    USHORT NodeCount = 1;                 // nodes 0 .. NodeCount-1, some maybe without processors
};

// Valid between SysStart and SysStop.
const SysTopology &SysGetTopology();

// Index of the processor the calling thread runs on (0 when Linux reports one we do not know).
ULONG SysCurrentProcessorIndex();

// Memory figures now: totals fixed at boot, available pages less what the kernel holds.
MemoryFigures SysMemoryFigures();
// At boot: the figures from Linux (fromLinux) or from the boot options.
void SysSetBootMemory(const MemoryFigures &figures, bool fromLinux);

// Read from Linux; used at boot when no override is given, and by tests.
std::vector<SysProcessor> SysReadLinuxProcessors();
MemoryFigures SysReadLinuxMemory();
// MemAvailable of /proc/meminfo (MemFree on kernels without it) in pages, at most MemTotal.
ULONGLONG SysReadLinuxAvailablePages();

// Checks a topology given in the boot options; fills the table or fails.
NTSTATUS SysBuildTopology(std::vector<SysProcessor> processors, USHORT nodeCount, SysTopology &topology);

} // namespace tvnt::internal
