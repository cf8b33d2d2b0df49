// Booting and stopping the user-mode kernel. This header is the platform's own: it has
// no Windows counterpart. The host daemon and the tests call it; drivers never do.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "nt/types.h"

namespace tvnt {

// One logical processor as the topology queries report it.
struct ProcessorInfo {
    USHORT Group = 0;
    UCHAR Number = 0;          // number within the group
    ULONG CoreIndex = 0;       // logical processors of one physical core share it
    UCHAR EfficiencyClass = 0; // higher is faster, as Windows reports it
    USHORT NumaNode = 0;
};

// Memory figures as ZwQuerySystemInformation reports them.
struct MemoryFigures {
    ULONGLONG TotalPhysicalPages = 0;
    ULONGLONG AvailablePages = 0;
    ULONG PageSize = 4096;
    ULONG NumaNodeCount = 1;
};

struct BootOptions {
    // Where non-volatile registry keys persist; empty keeps the registry in memory only.
    std::string StateFolder;
    // Kernel clock rate: 1.0 is real time; 100.0 makes a 1 s wait take 10 ms.
    double ClockRate = 1.0;
    // Replace what Linux reports (tests describe, say, 4 performance and 4 efficiency cores).
    std::optional<std::vector<ProcessorInfo>> Processors;
    std::optional<MemoryFigures> Memory;
};

// Starts every kernel component in a fixed order. Booting twice without Shutdown fails.
NTSTATUS Boot(const BootOptions &options);

// Stops the kernel: flushes the registry, stops system threads and reports pool blocks
// still allocated, by tag. Returns the number of leaked blocks.
SIZE_T Shutdown();

} // namespace tvnt
