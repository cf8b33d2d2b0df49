// The host's memory figures.
#pragma once

#include "minwindef.h"

typedef struct _MEMORYSTATUSEX {
    DWORD dwLength; // must be sizeof(MEMORYSTATUSEX)
    DWORD dwMemoryLoad;
    ULONGLONG ullTotalPhys;
    ULONGLONG ullAvailPhys;
    ULONGLONG ullTotalPageFile;
    ULONGLONG ullAvailPageFile;
    ULONGLONG ullTotalVirtual;
    ULONGLONG ullAvailVirtual;
    ULONGLONG ullAvailExtendedVirtual;
} MEMORYSTATUSEX, *LPMEMORYSTATUSEX;
static_assert(sizeof(MEMORYSTATUSEX) == 64);

extern "C" {
// Physical memory from /proc/meminfo (MemTotal, MemAvailable); the page file is the swap.
BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX lpBuffer);
}
