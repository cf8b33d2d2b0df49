// The topology table: built once at boot, read without locks afterwards.
#include "sys/topology.h"

#include <sched.h>

#include <algorithm>
#include <map>

#include "internal/components.h"

namespace tvnt::internal {
namespace {

SysTopology gTopology;
// Processor index by Linux CPU number; empty when no processor is tied to a Linux CPU.
std::vector<ULONG> gIndexOfLinuxCpu;

} // namespace

// Writes to topology only after every check has passed, so a failure leaves it as it was. The
// nodeCount passed in is a minimum that the processors' own nodes can raise.
NTSTATUS SysBuildTopology(std::vector<SysProcessor> processors, USHORT nodeCount, SysTopology &topology) {
    if (processors.empty() || processors.size() > 64 * 0xffff)
        return STATUS_INVALID_PARAMETER;
    // After sorting, a processor's position is its index, and gaps or duplicates show up as a
    // mismatch between position and number.
    std::sort(processors.begin(), processors.end(), [](const SysProcessor &a, const SysProcessor &b) {
        return a.Info.Group != b.Info.Group ? a.Info.Group < b.Info.Group : a.Info.Number < b.Info.Number;
    });
    // Groups run from 0 without gaps, numbers within a group from 0 without gaps, and the
    // processors of one core share its group.
    std::map<ULONG, USHORT> coreGroup;
    std::vector<ULONG> groupBase;
    for (size_t i = 0; i < processors.size(); ++i) {
        const ProcessorInfo &p = processors[i].Info;
        if (p.Number >= MAXIMUM_PROC_PER_GROUP)
            return STATUS_INVALID_PARAMETER;
        // Number 0 opens a group, which must be the next one in turn; a second 0 in the same group
        // fails here. Other numbers must equal the distance from the group's base: 0, 1, 3 fails
        // at position 2.
        if (p.Number == 0) {
            if (p.Group != groupBase.size())
                return STATUS_INVALID_PARAMETER;
            groupBase.push_back(static_cast<ULONG>(i));
        } else if (groupBase.empty() || p.Group + 1u != groupBase.size() || i - groupBase.back() != p.Number) {
            return STATUS_INVALID_PARAMETER;
        }
        // The first processor of a core records its group, and later ones must agree.
        auto [it, fresh] = coreGroup.try_emplace(p.CoreIndex, p.Group);
        if (!fresh && it->second != p.Group)
            return STATUS_INVALID_PARAMETER;
        // A processor on node 3 raises a count of 2 to 4.
        nodeCount = std::max<USHORT>(nodeCount, static_cast<USHORT>(p.NumaNode + 1));
    }
    topology.Processors = std::move(processors);
    topology.GroupBase = std::move(groupBase);
    topology.NodeCount = std::max<USHORT>(nodeCount, 1);
    return STATUS_SUCCESS;
}

const SysTopology &SysGetTopology() {
    return gTopology;
}

// A snapshot: the thread may move to another processor as soon as this returns.
ULONG SysCurrentProcessorIndex() {
    int cpu = sched_getcpu();
    if (cpu < 0)
        return 0;
    if (!gIndexOfLinuxCpu.empty())
        return static_cast<size_t>(cpu) < gIndexOfLinuxCpu.size() ? gIndexOfLinuxCpu[cpu] : 0;
    // Made-up processors: spread the Linux processors over them.
    return static_cast<ULONG>(cpu % std::max<size_t>(gTopology.Processors.size(), 1));
}

// Checks everything before changing shared state, so a refused boot leaves the earlier table and
// memory figures in place.
NTSTATUS SysStart(const BootOptions &options) {
    std::vector<SysProcessor> processors;
    if (options.Processors) {
        for (const ProcessorInfo &info : *options.Processors)
            processors.push_back(SysProcessor{info, -1});
    } else {
        processors = SysReadLinuxProcessors();
    }
    MemoryFigures memory = options.Memory ? *options.Memory : SysReadLinuxMemory();
    if (memory.PageSize != 4096 || memory.NumaNodeCount == 0 || memory.NumaNodeCount > 64 ||
        memory.AvailablePages > memory.TotalPhysicalPages)
        return STATUS_INVALID_PARAMETER;
    SysTopology topology;
    NTSTATUS status = SysBuildTopology(std::move(processors), static_cast<USHORT>(memory.NumaNodeCount), topology);
    if (!NT_SUCCESS(status))
        return status;
    // Checked again because the processors' nodes may have raised the count past the figure tested
    // above.
    if (topology.NodeCount > 64)
        return STATUS_INVALID_PARAMETER;
    memory.NumaNodeCount = topology.NodeCount;
    SysSetBootMemory(memory, !options.Memory.has_value());
    gTopology = std::move(topology);
    gIndexOfLinuxCpu.clear();
    for (size_t i = 0; i < gTopology.Processors.size(); ++i) {
        int cpu = gTopology.Processors[i].LinuxCpu;
        if (cpu < 0)
            continue;
        // Linux CPU numbers may have holes, and skipped entries stay 0. CPU 5 as the first entry
        // makes six slots.
        if (gIndexOfLinuxCpu.size() <= static_cast<size_t>(cpu))
            gIndexOfLinuxCpu.resize(cpu + 1, 0);
        gIndexOfLinuxCpu[cpu] = static_cast<ULONG>(i);
    }
    return STATUS_SUCCESS;
}

// Leaves an empty table, for which the processor counts come out as 0; the boot memory figures are
// not reset.
void SysStop() {
    gTopology = SysTopology{};
    gIndexOfLinuxCpu.clear();
}

} // namespace tvnt::internal
