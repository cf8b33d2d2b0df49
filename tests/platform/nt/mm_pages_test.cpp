// Physical pages for MDLs: node placement, partial and failed allocations, mapping the
// same pages at two addresses, and memory given back when pages are freed.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "nt/kernel.h"
#include "mm_test_support.h"
#include "nt/mm_file_write.h"
#include "ntddk.h"

namespace {

// Model PFNs carry their node in bits 32..39.
ULONG NodeOf(PFN_NUMBER pfn) {
    return static_cast<ULONG>((pfn >> 32) & 0xff);
}

void FreeMdl(PMDL mdl) {
    MmFreePagesFromMdl(mdl);
    ExFreePool(mdl);
}

// A kernel booted with this many pages over two nodes; every page given back at the end.
template <ULONGLONG Pages> class MmPagesOf : public ::testing::Test {
protected:
    void SetUp() override {
        tvnt::BootOptions options;
        options.Memory = tvnt::MemoryFigures{Pages, Pages, 4096, 2};
        ASSERT_EQ(tvnt::Boot(options), STATUS_SUCCESS);
    }
    void TearDown() override {
        EXPECT_EQ(tvnt::MmQueryPagesInUse(), 0u);
        EXPECT_EQ(tvnt::Shutdown(), 0u);
    }
};
using MmPages = MmPagesOf<4096>; // 16 MiB

TEST_F(MmPages, NodesPartialAndRequiredAllocations) {
    struct Case {
        const char *name;
        ULONG node;
        SIZE_T bytes;
        ULONG flags;
        SIZE_T expectBytes; // 0: no MDL
        ULONG expectNode;   // node of the first page
    } cases[] = {
        {"node_0", 0, 1 << 20, MM_DONT_ZERO_ALLOCATION, 1 << 20, 0},
        {"node_1", 1, 1 << 20, 0, 1 << 20, 1},
        {"odd_size_kept", 1, 5000, 0, 5000, 1},
        {"more_than_a_node_spills_over", 0, 12 << 20, 0, 12 << 20, 0},
        {"local_only_gets_one_node", 1, 12 << 20, MM_ALLOCATE_FROM_LOCAL_NODE_ONLY, 8 << 20, 1},
        {"more_than_memory_is_partial", 0, 32 << 20, 0, 16 << 20, 0},
        {"fully_required_refused", 0, 32 << 20, MM_ALLOCATE_FULLY_REQUIRED, 0, 0},
        {"no_such_node", 2, 1 << 20, 0, 0, 0},
        {"unknown_flag", 0, 1 << 20, 0x10000, 0, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        PMDL mdl = MmAllocateNodePagesForMdlEx(kLow, kHigh, kSkip, c.bytes, MmCached, c.node, c.flags);
        if (!c.expectBytes) {
            EXPECT_EQ(mdl, nullptr);
            continue;
        }
        ASSERT_NE(mdl, nullptr);
        EXPECT_EQ(MmGetMdlByteCount(mdl), c.expectBytes);
        EXPECT_EQ(MmGetMdlByteOffset(mdl), 0u);
        EXPECT_TRUE(mdl->MdlFlags & MDL_PAGES_LOCKED);
        EXPECT_EQ(NodeOf(MmGetMdlPfnArray(mdl)[0]), c.expectNode);
        EXPECT_EQ(tvnt::MmQueryPagesInUse(), BYTES_TO_PAGES(c.expectBytes));
        FreeMdl(mdl);
    }
}

TEST_F(MmPages, PageLimitMakesAllocationsPartialOrFail) {
    tvnt::MmSetPageLimit(100);
    PMDL partial = MmAllocatePagesForMdl(kLow, kHigh, kSkip, 1 << 20);
    ASSERT_NE(partial, nullptr);
    EXPECT_EQ(MmGetMdlByteCount(partial), 100u * PAGE_SIZE);
    EXPECT_EQ(MmAllocatePagesForMdl(kLow, kHigh, kSkip, PAGE_SIZE), nullptr);
    FreeMdl(partial);
    tvnt::MmSetPageLimit(~0ull);
}

TEST_F(MmPages, SamePagesAtTwoAddresses) {
    PMDL mdl = MmAllocatePagesForMdlEx(kLow, kHigh, kSkip, 3 * PAGE_SIZE, MmCached, MM_DONT_ZERO_ALLOCATION);
    ASSERT_NE(mdl, nullptr);
    auto system = static_cast<char *>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority | MdlMappingNoExecute));
    ASSERT_NE(system, nullptr);
    EXPECT_TRUE(mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA);
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), system); // already mapped
    EXPECT_GE(system, static_cast<char *>(MmSystemRangeStart));

    auto user = static_cast<char *>(MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE,
                                                                 NormalPagePriority | MdlMappingNoExecute));
    ASSERT_NE(user, nullptr);
    EXPECT_LT(user, static_cast<char *>(MmSystemRangeStart));
    EXPECT_NE(user, system);

    for (int i = 0; i < 3 * PAGE_SIZE; ++i)
        EXPECT_EQ(system[i], 0) << "new pages read as zeros";
    std::memcpy(system + PAGE_SIZE - 3, "across a page", 14);
    EXPECT_STREQ(user + PAGE_SIZE - 3, "across a page");
    user[2 * PAGE_SIZE] = 'u';
    EXPECT_EQ(system[2 * PAGE_SIZE], 'u');

    MmUnmapLockedPages(user, mdl);
    EXPECT_FALSE(MmIsAddressValid(user));
    MmUnmapLockedPages(system, mdl);
    EXPECT_FALSE(mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA);
    EXPECT_FALSE(MmIsAddressValid(system));

    // A user mapping at a requested address.
    auto again = static_cast<char *>(MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, user, FALSE, 0));
    EXPECT_EQ(again, user);
    EXPECT_STREQ(again + PAGE_SIZE - 3, "across a page");
    MmUnmapLockedPages(again, mdl);
    FreeMdl(mdl);
}

// Whole 2 MiB blocks come consecutive and map on a 2 MiB boundary (so Linux can back them
// with huge pages); the bytes are the same at every address, and freeing gives it all back.
TEST_F(MmPages, WholeBlocksMapAlignedAndShowAtEveryAddress) {
    constexpr SIZE_T kBytes = (4 << 20) + 2 * PAGE_SIZE;
    ULONGLONG before = tvnt::MmQueryBackingBytes();
    PMDL mdl = MmAllocateNodePagesForMdlEx(kLow, kHigh, kSkip, kBytes, MmCached, 0, MM_DONT_ZERO_ALLOCATION);
    ASSERT_NE(mdl, nullptr);
    PPFN_NUMBER pfns = MmGetMdlPfnArray(mdl);
    for (ULONG i = 1; i < (4 << 20) / PAGE_SIZE; ++i)
        ASSERT_EQ(pfns[i], pfns[i - 1] + 1) << "page " << i;
    auto system = static_cast<char *>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(system) % (2 << 20), 0u);
    auto user = static_cast<char *>(MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, 0));
    ASSERT_NE(user, nullptr);
    for (SIZE_T at : {SIZE_T(0), SIZE_T(2 << 20) - 1, SIZE_T(4 << 20), kBytes - 1}) {
        EXPECT_EQ(system[at], 0) << at;
        system[at] = 'x';
        EXPECT_EQ(user[at], 'x') << at;
    }
    MmUnmapLockedPages(user, mdl);
    MmUnmapLockedPages(system, mdl);
    FreeMdl(mdl);
    EXPECT_EQ(tvnt::MmQueryBackingBytes(), before);
}

// Copies into mapped pages land whole at every address the pages show, whether the run is
// of huge pages written through their file or of small pages copied through memory, starting
// and ending inside a page; a destination outside any mapping is copied as memcpy would.
TEST_F(MmPages, CopiesToMappedPagesShowAtEveryAddress) {
    constexpr SIZE_T kBytes = (4 << 20) + 2 * PAGE_SIZE; // two huge pages, then two small ones
    PMDL mdl = MmAllocateNodePagesForMdlEx(kLow, kHigh, kSkip, kBytes, MmCached, 0, MM_DONT_ZERO_ALLOCATION);
    ASSERT_NE(mdl, nullptr);
    auto system = static_cast<UCHAR *>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
    auto user = static_cast<UCHAR *>(MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, 0));
    ASSERT_NE(system, nullptr);
    ASSERT_NE(user, nullptr);
    std::vector<UCHAR> data(kBytes);
    for (SIZE_T i = 0; i < data.size(); ++i)
        data[i] = static_cast<UCHAR>(i * 7 + i / 4096 + 1);
    struct Case {
        const char *name;
        SIZE_T at, bytes;
    } const cases[] = {
        {"one_whole_huge_page", 0, 2 << 20},
        {"across_both_huge_pages_and_into_small", 100, (4 << 20) + 5000},
        {"inside_one_page", (2 << 20) + 17, 300},
        {"small_pages_only", 4 << 20, 2 * PAGE_SIZE},
        {"everything", 0, kBytes},
    };
    for (const Case &c : cases) {
        std::memset(system, 0, kBytes);
        MmCopyToMappedPages(system + c.at, data.data() + c.at, c.bytes);
        for (SIZE_T i = 0; i < kBytes; i += 509) {
            UCHAR want = i >= c.at && i < c.at + c.bytes ? data[i] : 0;
            ASSERT_EQ(system[i], want) << c.name << " at " << i;
            ASSERT_EQ(user[i], want) << c.name << " at " << i;
        }
        EXPECT_EQ(std::memcmp(user + c.at, data.data() + c.at, c.bytes), 0) << c.name;
    }
    MmUnmapLockedPages(user, mdl);
    MmUnmapLockedPages(system, mdl);
    FreeMdl(mdl);

    std::vector<UCHAR> plain(1000, 0);
    MmCopyToMappedPages(plain.data() + 1, data.data(), 998);
    EXPECT_EQ(plain[0], 0);
    EXPECT_EQ(std::memcmp(plain.data() + 1, data.data(), 998), 0);
    EXPECT_EQ(plain[999], 0);
}

TEST_F(MmPages, SystemMappingFailureLeavesUserMapping) {
    PMDL mdl = MmAllocatePagesForMdl(kLow, kHigh, kSkip, PAGE_SIZE);
    ASSERT_NE(mdl, nullptr);
    tvnt::MmSetSystemMappingFailure(true);
    EXPECT_EQ(MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, FALSE, NormalPagePriority), nullptr);
    PVOID user = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority);
    EXPECT_NE(user, nullptr);
    tvnt::MmSetSystemMappingFailure(false);
    MmUnmapLockedPages(user, mdl);
    FreeMdl(mdl);
}

TEST_F(MmPages, FreedPagesGiveMemoryBackAndComeBackZeroed) {
    ULONGLONG before = tvnt::MmQueryBackingBytes();
    PMDL mdl = MmAllocateNodePagesForMdlEx(kLow, kHigh, kSkip, 4 << 20, MmCached, 0, MM_DONT_ZERO_ALLOCATION);
    ASSERT_NE(mdl, nullptr);
    auto p = static_cast<char *>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x5A, 4 << 20);
    EXPECT_GE(tvnt::MmQueryBackingBytes(), before + (4 << 20));
    MmUnmapLockedPages(p, mdl);
    FreeMdl(mdl);
    EXPECT_EQ(tvnt::MmQueryBackingBytes(), before);

    // The same pages, handed out again, hold nothing of the old data.
    mdl = MmAllocateNodePagesForMdlEx(kLow, kHigh, kSkip, 4 << 20, MmCached, 0, MM_DONT_ZERO_ALLOCATION);
    ASSERT_NE(mdl, nullptr);
    p = static_cast<char *>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < (4 << 20); i += 4093)
        ASSERT_EQ(p[i], 0);
    MmUnmapLockedPages(p, mdl);
    FreeMdl(mdl);
}

// Requests of 64 MiB and more get their memory from Linux on a thread of their own while
// the page numbers are filled in: they come whole (across nodes, or as far as a limit
// lets them), backed, mapped and zero like any other.
using MmLargePages = MmPagesOf<32768>; // 128 MiB

TEST_F(MmLargePages, LargeRequestsComeWholeBackedAndZero) {
    struct Case {
        const char *name;
        ULONG pageLimit;
        ULONG flags;
        SIZE_T expectBytes;
    } const cases[] = {
        {"across_both_nodes", ~0u, MM_ALLOCATE_FULLY_REQUIRED, SIZE_T(96) << 20},
        {"cut_at_the_limit", 20000, 0, SIZE_T(20000) * PAGE_SIZE},
        {"refused_at_the_limit", 20000, MM_ALLOCATE_FULLY_REQUIRED, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ULONGLONG before = tvnt::MmQueryBackingBytes();
        tvnt::MmSetPageLimit(c.pageLimit);
        PMDL mdl = MmAllocateNodePagesForMdlEx(kLow, kHigh, kSkip, SIZE_T(96) << 20, MmCached, 0, c.flags);
        if (c.expectBytes == 0) {
            EXPECT_EQ(mdl, nullptr);
            EXPECT_EQ(tvnt::MmQueryPagesInUse(), 0u);
            continue;
        }
        ASSERT_NE(mdl, nullptr);
        ASSERT_EQ(MmGetMdlByteCount(mdl), c.expectBytes);
        EXPECT_EQ(tvnt::MmQueryPagesInUse(), c.expectBytes / PAGE_SIZE);
        EXPECT_GE(tvnt::MmQueryBackingBytes(), before + c.expectBytes) << "every page has its memory";
        PPFN_NUMBER pfns = MmGetMdlPfnArray(mdl);
        EXPECT_EQ(NodeOf(pfns[0]), 0u);
        auto p = static_cast<UCHAR *>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
        ASSERT_NE(p, nullptr);
        for (SIZE_T at : {SIZE_T(0), c.expectBytes / 2 + 1, c.expectBytes - 1}) {
            EXPECT_EQ(p[at], 0) << at;
            p[at] = 0x5A;
        }
        // A partial MDL over the second half has its own copy of the page numbers, mapped
        // by walking them: it shows the same pages.
        SIZE_T half = c.expectBytes / 2;
        // An MDL of allocated pages has no address of its own (0): the offset is plain arithmetic.
        PVOID va = reinterpret_cast<PVOID>(reinterpret_cast<ULONG_PTR>(MmGetMdlVirtualAddress(mdl)) + half);
        PMDL partial = IoAllocateMdl(va, static_cast<ULONG>(half), FALSE, FALSE, nullptr);
        ASSERT_NE(partial, nullptr);
        IoBuildPartialMdl(mdl, partial, va, static_cast<ULONG>(half));
        auto q = static_cast<UCHAR *>(MmGetSystemAddressForMdlSafe(partial, NormalPagePriority));
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q[1], 0x5A);
        EXPECT_EQ(q[half - 1], 0x5A);
        EXPECT_EQ(q[2], 0);
        MmUnmapLockedPages(q, partial);
        IoFreeMdl(partial);
        MmUnmapLockedPages(p, mdl);
        FreeMdl(mdl);
        EXPECT_EQ(tvnt::MmQueryBackingBytes(), before);
    }
}

} // namespace
