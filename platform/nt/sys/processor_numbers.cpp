// Processor counts, numbers and NUMA nodes of the processor-group routines.
#include "nt/sysinfo.h"
#include "sys/topology.h"

using tvnt::internal::SysGetTopology;

namespace {

// Builds the mask from the count alone, which works because numbers in a group run from 0 without
// gaps. A group the table lacks gives an empty mask.
KAFFINITY GroupMask(USHORT group) {
    const auto &t = SysGetTopology();
    if (group >= t.GroupBase.size())
        return 0;
    ULONG count = KeQueryActiveProcessorCountEx(group);
    // Shifting a 64-bit value by 64 is undefined in C++, so a full group is answered apart. A
    // group of 4 gives (1 << 4) - 1 = 0xf.
    return count >= 64 ? ~KAFFINITY(0) : (KAFFINITY(1) << count) - 1;
}

} // namespace

extern "C" {

// A group's size is the distance from its base to the next one. With bases 0 and 64 and 100
// processors, group 0 has 64 and group 1 has 100 - 64 = 36.
ULONG KeQueryActiveProcessorCountEx(USHORT GroupNumber) {
    const auto &t = SysGetTopology();
    if (GroupNumber == ALL_PROCESSOR_GROUPS)
        return static_cast<ULONG>(t.Processors.size());
    if (GroupNumber >= t.GroupBase.size())
        return 0;
    // The last group has no following base, so it ends where the table ends.
    ULONG end =
        GroupNumber + 1u < t.GroupBase.size() ? t.GroupBase[GroupNumber + 1] : static_cast<ULONG>(t.Processors.size());
    return end - t.GroupBase[GroupNumber];
}

// Every processor is present from boot, so the maximum is the active count.
ULONG KeQueryMaximumProcessorCountEx(USHORT GroupNumber) {
    return KeQueryActiveProcessorCountEx(GroupNumber);
}

// Counts group 0, not the whole machine: with groups of 64 and 36 it answers 64.
ULONG KeQueryMaximumProcessorCount() {
    return KeQueryActiveProcessorCountEx(0);
}

// The legacy routines see group 0 only.
ULONG KeQueryActiveProcessorCount(KAFFINITY *ActiveProcessors) {
    if (ActiveProcessors)
        *ActiveProcessors = GroupMask(0);
    return KeQueryActiveProcessorCountEx(0);
}

KAFFINITY KeQueryActiveProcessors() {
    return GroupMask(0);
}

USHORT KeQueryActiveGroupCount() {
    return static_cast<USHORT>(SysGetTopology().GroupBase.size());
}

USHORT KeQueryMaximumGroupCount() {
    return KeQueryActiveGroupCount();
}

// Base plus number is the index because SysBuildTopology refuses gaps: with group 1 based at 64,
// its number 5 is index 69.
ULONG KeGetProcessorIndexFromNumber(PPROCESSOR_NUMBER ProcNumber) {
    const auto &t = SysGetTopology();
    // The group is tested before it is used to look up a base.
    if (!ProcNumber || ProcNumber->Group >= t.GroupBase.size() ||
        ProcNumber->Number >= KeQueryActiveProcessorCountEx(ProcNumber->Group))
        return INVALID_PROCESSOR_INDEX;
    return t.GroupBase[ProcNumber->Group] + ProcNumber->Number;
}

NTSTATUS KeGetProcessorNumberFromIndex(ULONG ProcIndex, PPROCESSOR_NUMBER ProcNumber) {
    const auto &t = SysGetTopology();
    if (!ProcNumber || ProcIndex >= t.Processors.size())
        return STATUS_INVALID_PARAMETER;
    ProcNumber->Group = t.Processors[ProcIndex].Info.Group;
    ProcNumber->Number = t.Processors[ProcIndex].Info.Number;
    ProcNumber->Reserved = 0;
    return STATUS_SUCCESS;
}

ULONG KeGetCurrentProcessorNumberEx(PPROCESSOR_NUMBER ProcNumber) {
    ULONG index = tvnt::internal::SysCurrentProcessorIndex();
    // The lookup fails while the table is empty; the caller then gets zeros rather than an unset
    // structure. The index is read once, so the number and the return value describe the same
    // processor.
    if (ProcNumber && !NT_SUCCESS(KeGetProcessorNumberFromIndex(index, ProcNumber)))
        *ProcNumber = PROCESSOR_NUMBER{};
    return index;
}

// The number within the current group, as on a machine with groups.
ULONG KeGetCurrentProcessorNumber() {
    PROCESSOR_NUMBER number{};
    KeGetCurrentProcessorNumberEx(&number);
    return number.Number;
}

// SysBuildTopology keeps NodeCount at 1 or more, so the subtraction cannot wrap.
USHORT KeQueryHighestNodeNumber() {
    return static_cast<USHORT>(SysGetTopology().NodeCount - 1);
}

USHORT KeGetCurrentNodeNumber() {
    const auto &t = SysGetTopology();
    ULONG index = tvnt::internal::SysCurrentProcessorIndex();
    return index < t.Processors.size() ? t.Processors[index].Info.NumaNode : 0;
}

// The node's processors in its first group; a node without processors reports none.
VOID KeQueryNodeActiveAffinity(USHORT NodeNumber, PGROUP_AFFINITY Affinity, PUSHORT Count) {
    GROUP_AFFINITY result{};
    USHORT count = 0;
    bool haveGroup = false;
    for (const auto &p : SysGetTopology().Processors) {
        if (p.Info.NumaNode != NodeNumber)
            continue;
        ++count;
        // The table is sorted by group, so the first match fixes the lowest group with a processor
        // in this node.
        if (!haveGroup)
            result.Group = p.Info.Group, haveGroup = true;
        if (p.Info.Group == result.Group)
            result.Mask |= KAFFINITY(1) << p.Info.Number;
    }
    if (Affinity)
        *Affinity = result;
    if (Count)
        *Count = count;
}

} // extern "C"
