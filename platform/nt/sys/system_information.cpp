// ZwQuerySystemInformation for the classes drivers ask: basic and performance information.
#include <cstring>

#include "nt/mm.h"
#include "nt/sysinfo.h"
#include "sys/topology.h"

namespace {

// Clamps instead of truncating: 0x100000000 pages would otherwise be reported as 0.
ULONG Saturate(ULONGLONG value) {
    return value > 0xffffffffull ? 0xffffffffu : static_cast<ULONG>(value);
}

// Stores the needed size before any check, so a call that fails for length still learns it. The
// length is tested before the buffer: null with length 0 gives a length mismatch, null with enough
// length an access violation.
template <typename T> NTSTATUS Reply(const T &info, PVOID buffer, ULONG length, PULONG returnLength) {
    if (returnLength)
        *returnLength = sizeof(T);
    if (length < sizeof(T))
        return STATUS_INFO_LENGTH_MISMATCH;
    if (!buffer)
        return STATUS_ACCESS_VIOLATION;
    std::memcpy(buffer, &info, sizeof(T));
    return STATUS_SUCCESS;
}

} // namespace

extern "C" NTSTATUS ZwQuerySystemInformation(SYSTEM_INFORMATION_CLASS SystemInformationClass, PVOID SystemInformation,
                                             ULONG SystemInformationLength, PULONG ReturnLength) {
    // Taken once, so the fields of one answer come from the same reading.
    tvnt::MemoryFigures figures = tvnt::internal::SysMemoryFigures();
    switch (SystemInformationClass) {
    case SystemBasicInformation: {
        SYSTEM_BASIC_INFORMATION info{};
        info.TimerResolution = 156250; // 15.625 ms in 100 ns units, the usual clock tick
        info.PageSize = figures.PageSize;
        info.NumberOfPhysicalPages = Saturate(figures.TotalPhysicalPages);
        info.LowestPhysicalPageNumber = 1;
        // Pages are numbered from 1, so the highest number equals the total.
        info.HighestPhysicalPageNumber = Saturate(figures.TotalPhysicalPages);
        info.AllocationGranularity = 65536;
        info.MinimumUserModeAddress = 0x10000;
        info.MaximumUserModeAddress = reinterpret_cast<ULONG_PTR>(MmHighestUserAddress);
        info.ActiveProcessorsAffinityMask = KeQueryActiveProcessors();
        // Counts group 0, in step with the affinity mask above; at most 64, so it fits a CCHAR.
        info.NumberOfProcessors = static_cast<CCHAR>(KeQueryActiveProcessorCount(nullptr));
        return Reply(info, SystemInformation, SystemInformationLength, ReturnLength);
    }
    case SystemPerformanceInformation: {
        SYSTEM_PERFORMANCE_INFORMATION info{};
        info.AvailablePages = Saturate(figures.AvailablePages);
        info.CommitLimit = Saturate(figures.TotalPhysicalPages);
        // Does not wrap: SysStart refuses more available pages than total, and the current figure
        // never exceeds the one at boot. With 1000 total and 400 available it gives 600.
        info.CommittedPages = Saturate(figures.TotalPhysicalPages - figures.AvailablePages);
        return Reply(info, SystemInformation, SystemInformationLength, ReturnLength);
    }
    default:
        return STATUS_INVALID_INFO_CLASS;
    }
}
