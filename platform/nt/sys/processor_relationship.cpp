// KeQueryLogicalProcessorRelationship: cores, NUMA nodes and groups as variable-size
// SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX records, built fresh for each query.
#include <cstring>
#include <map>
#include <vector>

#include "nt/sysinfo.h"
#include "sys/topology.h"

using tvnt::internal::SysGetTopology;
using tvnt::internal::SysProcessor;

namespace {

// Record size with n group masks or n group infos after the fixed part.
ULONG RecordSize(size_t fixedPart, size_t elementSize, size_t n) {
    // An empty set still gets room for one element, which AddNodes needs for a node without
    // processors.
    size_t size = offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Processor) + fixedPart + elementSize * (n ? n : 1);
    // Rounds up to a multiple of 8, so 44 becomes 48. Records are laid end to end, and this keeps
    // the 64-bit masks of the next one aligned.
    return static_cast<ULONG>((size + 7) & ~size_t(7));
}

// Collects records back to back in one buffer, which the query copies out whole once its size is
// known.
class RecordWriter {
public:
    // The returned pointer holds until the next Add, which may move the buffer, so a record must
    // be filled before another is added. The new bytes start as zero, so whatever the caller
    // leaves unset reads as 0.
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX *Add(LOGICAL_PROCESSOR_RELATIONSHIP relation, ULONG size) {
        size_t at = bytes_.size();
        bytes_.resize(at + size, 0);
        auto *r = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX *>(bytes_.data() + at);
        r->Relationship = relation;
        r->Size = size;
        return r;
    }
    const std::vector<unsigned char> &Bytes() const { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
};

// Masks by group of a set of processors.
std::map<USHORT, KAFFINITY> MasksOf(const std::vector<const SysProcessor *> &set) {
    // The map keeps groups in ascending order, which is the order the masks take in a record and
    // what lets AddNodes pick the lowest group first.
    std::map<USHORT, KAFFINITY> masks;
    for (auto *p : set)
        masks[p->Info.Group] |= KAFFINITY(1) << p->Info.Number;
    return masks;
}

// Writes one element per group without a bounds check; the record must have been sized for
// masks.size() elements. An empty map leaves the zeroed slot as it is.
void PutMasks(GROUP_AFFINITY *out, const std::map<USHORT, KAFFINITY> &masks) {
    size_t i = 0;
    for (auto &[group, mask] : masks) {
        out[i].Group = group;
        out[i].Mask = mask;
        ++i;
    }
}

// With a processor given, reports the one core it belongs to, still with all of that core's
// processors in the mask; with null, reports every core in order of core index.
void AddCores(RecordWriter &w, const SysProcessor *only) {
    std::map<ULONG, std::vector<const SysProcessor *>> cores;
    for (const auto &p : SysGetTopology().Processors)
        if (!only || p.Info.CoreIndex == only->Info.CoreIndex)
            cores[p.Info.CoreIndex].push_back(&p);
    for (auto &[core, set] : cores) {
        auto masks = MasksOf(set);
        auto *r = w.Add(RelationProcessorCore,
                        RecordSize(offsetof(PROCESSOR_RELATIONSHIP, GroupMask), sizeof(GROUP_AFFINITY), masks.size()));
        // Two or more logical processors on one core mark it as SMT.
        r->Processor.Flags = set.size() > 1 ? LTP_PC_SMT : 0;
        UCHAR cls = 0;
        // The core takes the highest efficiency class among its processors.
        for (auto *p : set)
            cls = p->Info.EfficiencyClass > cls ? p->Info.EfficiencyClass : cls;
        r->Processor.EfficiencyClass = cls;
        // This comes to 1, since SysBuildTopology refuses a core whose processors lie in different
        // groups.
        r->Processor.GroupCount = static_cast<WORD>(masks.size());
        PutMasks(r->Processor.GroupMask, masks);
    }
}

void AddNodes(RecordWriter &w, const SysProcessor *only, bool allGroups) {
    const auto &t = SysGetTopology();
    // Walks node numbers rather than processors, so a node without processors gets a record too.
    for (USHORT node = 0; node < t.NodeCount; ++node) {
        if (only && only->Info.NumaNode != node)
            continue;
        std::vector<const SysProcessor *> set;
        for (const auto &p : t.Processors)
            if (p.Info.NumaNode == node)
                set.push_back(&p);
        auto masks = MasksOf(set);
        // The plain form describes a node by one group: a node with processors in groups 0 and 1
        // keeps the mask of group 0. The Ex form keeps both.
        if (!allGroups && masks.size() > 1)
            masks.erase(std::next(masks.begin()), masks.end());
        auto *r = w.Add(allGroups ? RelationNumaNodeEx : RelationNumaNode,
                        RecordSize(offsetof(NUMA_NODE_RELATIONSHIP, GroupMask), sizeof(GROUP_AFFINITY), masks.size()));
        r->NumaNode.NodeNumber = node;
        // A node without processors claims one group, matching the single zeroed mask RecordSize
        // made room for.
        r->NumaNode.GroupCount = static_cast<WORD>(masks.empty() ? 1 : masks.size());
        PutMasks(r->NumaNode.GroupMasks, masks);
    }
}

// Puts all groups in a single record, whatever processor the caller asked about.
void AddGroups(RecordWriter &w) {
    const auto &t = SysGetTopology();
    size_t groups = t.GroupBase.size();
    auto *r =
        w.Add(RelationGroup, RecordSize(offsetof(GROUP_RELATIONSHIP, GroupInfo), sizeof(PROCESSOR_GROUP_INFO), groups));
    r->Group.MaximumGroupCount = static_cast<WORD>(groups);
    r->Group.ActiveGroupCount = static_cast<WORD>(groups);
    for (USHORT g = 0; g < groups; ++g) {
        ULONG count = KeQueryActiveProcessorCountEx(g);
        r->Group.GroupInfo[g].MaximumProcessorCount = static_cast<BYTE>(count);
        r->Group.GroupInfo[g].ActiveProcessorCount = static_cast<BYTE>(count);
        // A full group of 64 is set apart because a shift by the type's width is undefined.
        r->Group.GroupInfo[g].ActiveProcessorMask = count >= 64 ? ~KAFFINITY(0) : (KAFFINITY(1) << count) - 1;
    }
}

} // namespace

// Builds the whole answer first, then compares its size with the caller's buffer. A caller can
// pass a null buffer to learn the size, allocate, and call again.
extern "C" NTSTATUS KeQueryLogicalProcessorRelationship(PPROCESSOR_NUMBER ProcessorNumber,
                                                        LOGICAL_PROCESSOR_RELATIONSHIP RelationshipType,
                                                        PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX Information,
                                                        PULONG Length) {
    if (!Length)
        return STATUS_INVALID_PARAMETER;
    const SysProcessor *only = nullptr;
    if (ProcessorNumber) {
        // The processor is checked for every relationship, so a number the table lacks fails even
        // a group query that would not use it.
        ULONG index = KeGetProcessorIndexFromNumber(ProcessorNumber);
        if (index == INVALID_PROCESSOR_INDEX)
            return STATUS_INVALID_PARAMETER;
        only = &SysGetTopology().Processors[index];
    }
    RecordWriter w;
    switch (RelationshipType) {
    case RelationProcessorCore:
        AddCores(w, only);
        break;
    case RelationNumaNode:
    case RelationNumaNodeEx:
        AddNodes(w, only, RelationshipType == RelationNumaNodeEx);
        break;
    case RelationGroup:
        AddGroups(w);
        break;
    case RelationAll:
        AddCores(w, only);
        // The combined answer uses the plain node form, with one group per node.
        AddNodes(w, only, false);
        AddGroups(w);
        break;
    case RelationCache:
    case RelationProcessorPackage:
    case RelationProcessorDie:
    case RelationProcessorModule:
        return STATUS_NOT_SUPPORTED;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    ULONG needed = static_cast<ULONG>(w.Bytes().size());
    // On this path the length tells the caller what to allocate, and nothing is copied.
    if (!Information || *Length < needed) {
        *Length = needed;
        return STATUS_INFO_LENGTH_MISMATCH;
    }
    std::memcpy(Information, w.Bytes().data(), needed);
    *Length = needed;
    return STATUS_SUCCESS;
}
