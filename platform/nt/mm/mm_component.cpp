// Start and stop of the memory manager: the physical memory model and the mapping windows.
#include <algorithm>

#include "internal/components.h"
#include "mm/address_space.h"
#include "mm/mapping.h"
#include "mm/physical_memory.h"
#include "sys/topology.h"

namespace tvnt::internal {

NTSTATUS MmStart(const BootOptions &options) {
    MemoryFigures figures = SysMemoryFigures();
    ULONG nodes = SysGetTopology().NodeCount;
    // Real NUMA placement only when the nodes are the machine's own.
    NTSTATUS status = MmPhysStart(figures, nodes, !options.Memory && !options.Processors && nodes > 1);
    if (!NT_SUCCESS(status))
        return status;
    // Each window can map all of memory twice over; reserving costs no memory.
    ULONGLONG total = figures.TotalPhysicalPages * PAGE_SIZE;
    SIZE_T window = static_cast<SIZE_T>(std::clamp<ULONGLONG>(2 * total, 64ull << 30, 16ull << 40));
    status = MmVaStart(window);
    if (!NT_SUCCESS(status))
        MmPhysStop();
    return status;
}

void MmStop() {
    MmMappingStop();
    MmVaStop();
    MmPhysStop();
    MmSetSystemMappingFailure(false);
}

} // namespace tvnt::internal
