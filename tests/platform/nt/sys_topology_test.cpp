// Processor topology: made-up machines from the boot options, and the machine Linux reports.
#include <gtest/gtest.h>
#include <sched.h>

#include <map>
#include <set>
#include <vector>

#include "nt/kernel.h"
#include "nt/sysinfo.h"

namespace {

using tvnt::ProcessorInfo;

// `cores` physical cores of `threads` logical processors each, numbered on from `first`.
void AddCores(std::vector<ProcessorInfo> &out, int cores, int threads, UCHAR cls, USHORT node = 0) {
    // Continues from the last core already in the list, so several calls in a row describe one
    // machine with mixed core kinds. An empty list starts at core 0.
    ULONG core = out.empty() ? 0 : out.back().CoreIndex + 1;
    for (int c = 0; c < cores; ++c, ++core)
        for (int t = 0; t < threads; ++t) {
            // The position in the list gives group and number, 64 to a group: index 69 becomes
            // group 1, number 5.
            ULONG index = static_cast<ULONG>(out.size());
            out.push_back({static_cast<USHORT>(index / 64), static_cast<UCHAR>(index % 64), core, cls, node});
        }
}

// Returns the records for a relation, of the whole machine or of one processor, and checks the
// length protocol on the way: no buffer, a buffer one byte short, then the exact size.
std::vector<unsigned char> Query(LOGICAL_PROCESSOR_RELATIONSHIP relation, PPROCESSOR_NUMBER only = nullptr) {
    ULONG length = 0;
    EXPECT_EQ(KeQueryLogicalProcessorRelationship(only, relation, nullptr, &length), STATUS_INFO_LENGTH_MISMATCH);
    std::vector<unsigned char> buffer(length);
    // The short length is kept in its own variable so that length still holds the full size for
    // the last call.
    ULONG small = length - 1;
    EXPECT_EQ(KeQueryLogicalProcessorRelationship(
                  only, relation, reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buffer.data()), &small),
              STATUS_INFO_LENGTH_MISMATCH);
    EXPECT_EQ(KeQueryLogicalProcessorRelationship(
                  only, relation, reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buffer.data()), &length),
              STATUS_SUCCESS);
    return buffer;
}

// Records vary in size, so each one's Size leads to the next. The asserts end the walk on a zero
// Size, which would loop forever, and on a record that reaches past the buffer.
template <typename F> void ForEachRecord(const std::vector<unsigned char> &buffer, F f) {
    for (size_t at = 0; at < buffer.size();) {
        auto r = reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX *>(buffer.data() + at);
        ASSERT_GT(r->Size, 0u);
        ASSERT_LE(at + r->Size, buffer.size());
        f(*r);
        at += r->Size;
    }
}

// The I/O worker count rule drivers apply: one per core of the highest class in group 0.
ULONG WorkerCount() {
    auto cores = Query(RelationProcessorCore);
    // Takes two passes, because the highest class must be known before any core can be counted.
    // Four fast cores and four slow ones give 4; with equal cores each one in group 0 counts.
    UCHAR high = 0;
    ForEachRecord(cores, [&](auto &r) { high = std::max(high, r.Processor.EfficiencyClass); });
    ULONG count = 0;
    ForEachRecord(cores, [&](auto &r) {
        if (r.Processor.EfficiencyClass == high)
            for (WORD g = 0; g < r.Processor.GroupCount; ++g)
                count += r.Processor.GroupMask[g].Group == 0 && r.Processor.GroupMask[g].Mask;
    });
    return count;
}

// A made-up machine with the figures the kernel should report for it; workers is what WorkerCount
// should return.
struct MachineCase {
    const char *name;
    std::vector<ProcessorInfo> processors;
    ULONG logical, cores, workers, groups;
    USHORT highestNode;
};

std::vector<MachineCase> Machines() {
    std::vector<MachineCase> cases;
    {
        // 4 x 2 + 4 x 1 = 12 logical processors on 8 cores, of which the 4 of class 1 count as
        // workers.
        MachineCase c{"4P_with_SMT_plus_4E", {}, 12, 8, 4, 1, 0};
        AddCores(c.processors, 4, 2, 1);
        AddCores(c.processors, 4, 1, 0);
        cases.push_back(c);
    }
    {
        MachineCase c{"8_equal_cores", {}, 8, 8, 8, 1, 0};
        AddCores(c.processors, 8, 1, 0);
        cases.push_back(c);
    }
    {
        // Two cores of two threads on each node: 8 logical processors, 4 cores, and 1 as the
        // highest node number.
        MachineCase c{"two_nodes", {}, 8, 4, 4, 1, 1};
        AddCores(c.processors, 2, 2, 0, 0);
        AddCores(c.processors, 2, 2, 0, 1);
        cases.push_back(c);
    }
    {
        // 64 processors fill group 0 and the other 6 go to group 1, so there are 70 cores but only
        // 64 workers.
        MachineCase c{"70_processors_two_groups", {}, 70, 70, 64, 2, 0};
        AddCores(c.processors, 70, 1, 0);
        cases.push_back(c);
    }
    return cases;
}

TEST(SysTopology, MachinesFromBootOptions) {
    for (const MachineCase &c : Machines()) {
        SCOPED_TRACE(c.name);
        tvnt::BootOptions options;
        options.Processors = c.processors;
        // Each machine needs its own boot, paired with the shutdown at the end of the loop body.
        ASSERT_EQ(tvnt::Boot(options), STATUS_SUCCESS);
        EXPECT_EQ(KeQueryActiveProcessorCountEx(ALL_PROCESSOR_GROUPS), c.logical);
        EXPECT_EQ(KeQueryActiveGroupCount(), c.groups);
        EXPECT_EQ(KeQueryHighestNodeNumber(), c.highestNode);
        // This call covers a single group, so the 70-processor machine reports 64 here.
        EXPECT_EQ(KeQueryActiveProcessorCount(nullptr), std::min<ULONG>(c.logical, 64));
        ULONG cores = 0;
        ForEachRecord(Query(RelationProcessorCore), [&](auto &r) {
            EXPECT_EQ(r.Relationship, RelationProcessorCore);
            ++cores;
        });
        EXPECT_EQ(cores, c.cores);
        EXPECT_EQ(WorkerCount(), c.workers);

        // Every processor's number round-trips through its index.
        for (ULONG i = 0; i < c.logical; ++i) {
            PROCESSOR_NUMBER n{};
            ASSERT_EQ(KeGetProcessorNumberFromIndex(i, &n), STATUS_SUCCESS);
            EXPECT_EQ(KeGetProcessorIndexFromNumber(&n), i);
        }
        // The thread really runs on some Linux processor, yet its index must fall within the
        // made-up machine.
        PROCESSOR_NUMBER current{};
        EXPECT_LT(KeGetCurrentProcessorNumberEx(&current), c.logical);
        tvnt::Shutdown();
    }
}

TEST(SysTopology, RecordsOfOneProcessorAndGroups) {
    tvnt::BootOptions options;
    std::vector<ProcessorInfo> p;
    // Processors 0 to 7 are four two-thread cores on node 0, and 8 to 11 are four single-thread
    // cores on node 1. The masks below follow from this.
    AddCores(p, 4, 2, 1, 0);
    AddCores(p, 4, 1, 0, 1);
    options.Processors = p;
    ASSERT_EQ(tvnt::Boot(options), STATUS_SUCCESS);

    PROCESSOR_NUMBER eCore{0, 9, 0}; // the second efficiency core, on node 1
    auto core = Query(RelationProcessorCore, &eCore);
    ASSERT_EQ(core.size(), 48u); // one record with one group mask
    auto &r = *reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX *>(core.data());
    EXPECT_EQ(r.Processor.EfficiencyClass, 0);
    EXPECT_EQ(r.Processor.Flags, 0);
    EXPECT_EQ(r.Processor.GroupMask[0].Mask, KAFFINITY(1) << 9);

    // Number 1 is the second thread of core 0. Asking for either thread gives the whole core,
    // hence the mask 0x3.
    PROCESSOR_NUMBER pCore{0, 1, 0};
    auto smt = Query(RelationProcessorCore, &pCore);
    auto &s = *reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX *>(smt.data());
    EXPECT_EQ(s.Processor.Flags, LTP_PC_SMT);
    EXPECT_EQ(s.Processor.EfficiencyClass, 1);
    EXPECT_EQ(s.Processor.GroupMask[0].Mask, KAFFINITY(0x3));

    // Node 0 holds processors 0 to 7, mask 0xFF, and node 1 holds 8 to 11, mask 0xF00.
    std::map<DWORD, KAFFINITY> nodes;
    ForEachRecord(Query(RelationNumaNode), [&](auto &n) { nodes[n.NumaNode.NodeNumber] = n.NumaNode.GroupMask.Mask; });
    EXPECT_EQ(nodes, (std::map<DWORD, KAFFINITY>{{0, 0xFF}, {1, 0xF00}}));
    GROUP_AFFINITY affinity{};
    USHORT count = 0;
    KeQueryNodeActiveAffinity(1, &affinity, &count);
    EXPECT_EQ(affinity.Mask, KAFFINITY(0xF00));
    EXPECT_EQ(count, 4);

    auto groups = Query(RelationGroup);
    auto &g = *reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX *>(groups.data());
    EXPECT_EQ(g.Group.ActiveGroupCount, 1);
    EXPECT_EQ(g.Group.GroupInfo[0].ActiveProcessorCount, 12);
    EXPECT_EQ(g.Group.GroupInfo[0].ActiveProcessorMask, KAFFINITY(0xFFF));

    // 12 is the first number past the last processor; it is refused even when only the length is
    // asked for.
    PROCESSOR_NUMBER bad{0, 12, 0};
    ULONG length = 0;
    EXPECT_EQ(KeQueryLogicalProcessorRelationship(&bad, RelationProcessorCore, nullptr, &length),
              STATUS_INVALID_PARAMETER);
    tvnt::Shutdown();
}

TEST(SysTopology, BadOverridesAreRefused) {
    // The fields are group, number, core, class and node. An empty list that was set explicitly is
    // refused too, unlike default options, which boot with the machine Linux reports.
    struct Case {
        const char *name;
        std::vector<ProcessorInfo> processors;
    } cases[] = {
        {"none", {}},
        {"gap_in_numbers", {{0, 0, 0, 0, 0}, {0, 2, 1, 0, 0}}},
        {"group_1_without_group_0", {{1, 0, 0, 0, 0}}},
        {"number_beyond_63", {{0, 64, 0, 0, 0}}},
        {"core_across_groups", {{0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        tvnt::BootOptions options;
        options.Processors = c.processors;
        EXPECT_EQ(tvnt::Boot(options), STATUS_INVALID_PARAMETER);
    }
}

TEST(SysTopology, LinuxMachine) {
    // Read before any pinning, as both the expected processor count and the mask to restore at the
    // end.
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    ASSERT_EQ(tvnt::Boot(tvnt::BootOptions{}), STATUS_SUCCESS);
    // Counts the processors this thread may run on, which can be fewer than the machine has.
    EXPECT_EQ(KeQueryActiveProcessorCountEx(ALL_PROCESSOR_GROUPS), static_cast<ULONG>(CPU_COUNT(&allowed)));
    EXPECT_GE(WorkerCount(), 1u);

    // Pinned to each allowed processor in turn, the thread reports distinct indexes.
    std::set<ULONG> seen;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed))
            continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        // With the thread pinned, it cannot move between the two reads below, so both must name
        // the same processor.
        ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
        PROCESSOR_NUMBER n{};
        seen.insert(KeGetCurrentProcessorNumberEx(&n));
        EXPECT_EQ(KeGetCurrentProcessorNumber(), n.Number);
    }
    // Gives the thread its full mask back, or later code on it would stay on the last processor.
    sched_setaffinity(0, sizeof(allowed), &allowed);
    // A set drops repeats, so equal sizes mean that no two Linux processors share an index.
    EXPECT_EQ(seen.size(), static_cast<size_t>(CPU_COUNT(&allowed)));
    tvnt::Shutdown();
}

} // namespace
