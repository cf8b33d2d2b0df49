// MDLs over buffers: sizes, partial MDLs, pool MDLs, probing and locking, address validity.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "nt/kernel.h"
#include "mm_test_support.h"
#include "ntddk.h"

namespace {

// Checks the MDL routines on a kernel booted anew for each test. The usual path is to describe a
// buffer or allocated pages with an MDL, fill in its page numbers by building or probing, map it,
// and compare what the addresses show. The steps are then undone in turn: mappings and locks go
// before the pages, and the pages before the MDL that lists them. Teardown expects a shutdown
// result of zero. Two tests stand apart, on address validity and on nested process attachment.
class MmMdl : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(tvnt::Boot(tvnt::BootOptions{}), STATUS_SUCCESS); }
    void TearDown() override { EXPECT_EQ(tvnt::Shutdown(), 0u); }
};

TEST_F(MmMdl, SizesAndSpans) {
    // The page count depends on the offset within the first page as well as on the length. For
    // 0x10ffe and 4 bytes the offset is 4094, and 4094 + 4 = 4098 bytes reach into a second page.
    // The largest length, 0xFFFFE000, is a whole number of pages and still fits in 32 bits.
    struct Case {
        const char *name;
        ULONG_PTR base;
        SIZE_T length;
        ULONG pages;
    } cases[] = {
        {"one_page_aligned", 0x10000, 4096, 1},    {"one_byte_over", 0x10000, 4097, 2},
        {"crosses_a_boundary", 0x10ffe, 4, 2},     {"empty", 0x10000, 0, 0},
        {"largest_piece", 0, 0xFFFFE000, 0xFFFFE},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        PVOID base = reinterpret_cast<PVOID>(c.base);
        EXPECT_EQ(ADDRESS_AND_SIZE_TO_SPAN_PAGES(base, c.length), c.pages);
        // One page number per page follows the MDL header, so the empty case needs the header
        // alone.
        EXPECT_EQ(MmSizeOfMdl(base, c.length), sizeof(MDL) + c.pages * sizeof(PFN_NUMBER));
    }
}

TEST_F(MmMdl, PartialMdlMapsItsPartOfTheSource) {
    PMDL source = MmAllocatePagesForMdl(kLow, kHigh, kSkip, 16 * PAGE_SIZE);
    ASSERT_NE(source, nullptr);
    // This mapping has to exist before the partial MDL is built, since the test later expects the
    // part to take its system address from it.
    auto whole = static_cast<char *>(MmGetSystemAddressForMdlSafe(source, NormalPagePriority));
    ASSERT_NE(whole, nullptr);
    // Each page gets a letter of its own, so a byte read later tells which page it came from: page
    // 5 holds 'f' and page 6 holds 'g'.
    for (int i = 0; i < 16; ++i)
        std::memset(whole + i * PAGE_SIZE, 'a' + i, PAGE_SIZE);

    // Pages 5 and 6, from 100 bytes into page 5.
    // The pages have no virtual address of their own (it is 0): the offset is reckoned as a number.
    PCHAR at =
        reinterpret_cast<PCHAR>(reinterpret_cast<ULONG_PTR>(MmGetMdlVirtualAddress(source)) + 5 * PAGE_SIZE + 100);
    // One page of length from offset 100 covers 3996 bytes of page 5 and the first 100 of page 6,
    // hence two page numbers.
    PMDL part = IoAllocateMdl(at, PAGE_SIZE, FALSE, FALSE, nullptr);
    ASSERT_NE(part, nullptr);
    IoBuildPartialMdl(source, part, at, PAGE_SIZE);
    EXPECT_TRUE(part->MdlFlags & MDL_PARTIAL);
    EXPECT_EQ(MmGetMdlByteOffset(part), 100u);
    EXPECT_EQ(MmGetMdlByteCount(part), static_cast<ULONG>(PAGE_SIZE));
    EXPECT_EQ(MmGetMdlPfnArray(part)[0], MmGetMdlPfnArray(source)[5]);
    EXPECT_EQ(MmGetMdlPfnArray(part)[1], MmGetMdlPfnArray(source)[6]);
    EXPECT_EQ(part->MappedSystemVa, whole + 5 * PAGE_SIZE + 100); // the parent's mapping

    // Mapped on its own, it shows the same bytes.
    auto user = static_cast<char *>(MmMapLockedPagesSpecifyCache(part, UserMode, MmCached, nullptr, FALSE, 0));
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user[0], 'f');
    EXPECT_EQ(user[PAGE_SIZE - 1], 'g');
    MmUnmapLockedPages(user, part);
    // This releases only the partial descriptor; the pages still belong to the source.
    IoFreeMdl(part);

    MmUnmapLockedPages(whole, source);
    // Freeing the pages leaves the MDL itself allocated, so it takes a separate ExFreePool
    // afterwards.
    MmFreePagesFromMdl(source);
    ExFreePool(source);
}

TEST_F(MmMdl, PoolMdlAndProbedBuffers) {
    std::vector<char> buffer(3 * PAGE_SIZE, 'x');
    PMDL mdl = IoAllocateMdl(buffer.data() + 10, 2 * PAGE_SIZE, FALSE, FALSE, nullptr);
    ASSERT_NE(mdl, nullptr);
    EXPECT_EQ(MmGetMdlVirtualAddress(mdl), buffer.data() + 10);
    MmBuildMdlForNonPagedPool(mdl);
    EXPECT_TRUE(mdl->MdlFlags & MDL_SOURCE_IS_NONPAGED_POOL);
    // The address equals the buffer's own, so there is no separate mapping to undo before the MDL
    // is freed.
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), buffer.data() + 10);
    IoFreeMdl(mdl);

    mdl = IoAllocateMdl(buffer.data(), 3 * PAGE_SIZE, FALSE, FALSE, nullptr);
    ASSERT_NE(mdl, nullptr);
    MmProbeAndLockPages(mdl, KernelMode, IoWriteAccess);
    EXPECT_TRUE(mdl->MdlFlags & MDL_PAGES_LOCKED);
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), buffer.data());
    MmUnlockPages(mdl);
    EXPECT_FALSE(mdl->MdlFlags & (MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA));
    IoFreeMdl(mdl);
}

TEST_F(MmMdl, ProbingAMappingFindsItsPages) {
    PMDL pages = MmAllocatePagesForMdl(kLow, kHigh, kSkip, 2 * PAGE_SIZE);
    ASSERT_NE(pages, nullptr);
    auto user = static_cast<char *>(MmMapLockedPagesSpecifyCache(pages, UserMode, MmCached, nullptr, FALSE, 0));
    ASSERT_NE(user, nullptr);
    PMDL probe = IoAllocateMdl(user, 2 * PAGE_SIZE, FALSE, FALSE, nullptr);
    MmProbeAndLockPages(probe, KernelMode, IoReadAccess);
    // Comparing the second entry shows that the probe followed the mapping past its first page.
    EXPECT_EQ(MmGetMdlPfnArray(probe)[1], MmGetMdlPfnArray(pages)[1]);
    // A system mapping of the probed MDL is a second view of the same pages.
    auto system = static_cast<char *>(MmGetSystemAddressForMdlSafe(probe, NormalPagePriority));
    ASSERT_NE(system, nullptr);
    system[PAGE_SIZE] = 'p';
    EXPECT_EQ(user[PAGE_SIZE], 'p');
    MmUnlockPages(probe); // also drops the system mapping
    IoFreeMdl(probe);
    // The probed MDL describes this user range, so it is unlocked and freed before the range goes
    // away.
    MmUnmapLockedPages(user, pages);
    MmFreePagesFromMdl(pages);
    ExFreePool(pages);
}

TEST_F(MmMdl, AddressValidity) {
    int local = 0;
    auto *inaccessible =
        static_cast<char *>(mmap(nullptr, 2 * PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(inaccessible, MAP_FAILED);
    ASSERT_EQ(mprotect(inaccessible, PAGE_SIZE, PROT_NONE), 0);
    // The pointer to the second page is kept as a plain address to probe, and must not be
    // dereferenced from here on.
    ASSERT_EQ(munmap(inaccessible + PAGE_SIZE, PAGE_SIZE), 0);
    const struct {
        const char *Name;
        const void *Address;
        bool Valid;
    } cases[] = {
        {"stack", &local, true},
        {"null", nullptr, false},
        {"reserved window", MmSystemRangeStart, false},
        {"no access", inaccessible, false},
        {"unmapped", inaccessible + PAGE_SIZE, false},
    };
    // Another thread of the process may map something into the unmapped page meanwhile:
    // a probe counts only while the page stayed as the case made it.
    auto unchanged = [&](const void *address) {
        unsigned char resident;
        void *page = const_cast<void *>(address);
        // mincore fails with ENOMEM for an unmapped range. Every other address counts as unchanged
        // without a query.
        return page != inaccessible + PAGE_SIZE || (mincore(page, PAGE_SIZE, &resident) != 0 && errno == ENOMEM);
    };
    for (const auto &c : cases) {
        bool valid = MmIsAddressValid(const_cast<void *>(c.Address)) != FALSE;
        // The page is checked after the probe, so a mapping that appeared before the probe and is
        // still there makes the result not count.
        if (unchanged(c.Address)) {
            EXPECT_EQ(valid, c.Valid) << c.Name;
        }
        // Every thread probes on its own.
        valid = !c.Valid;
        // The result starts as the opposite of what is expected, so it passes only if the thread
        // really wrote it. Joining at once makes that write visible here and keeps the captured
        // locals alive.
        std::thread([&] { valid = MmIsAddressValid(const_cast<void *>(c.Address)) != FALSE; }).join();
        if (unchanged(c.Address)) {
            EXPECT_EQ(valid, c.Valid) << c.Name << " from another thread";
        }
    }
    munmap(inaccessible, PAGE_SIZE);
}

TEST_F(MmMdl, ProbingABadBufferIsABugCheckAndRealFaultsStillCrash) {
    // In this style the child process runs the test again from its start, so the mappings below
    // are set up in the child too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto *pages =
        static_cast<char *>(mmap(nullptr, 2 * PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + PAGE_SIZE, PAGE_SIZE, PROT_NONE), 0);
    PMDL mdl = IoAllocateMdl(pages + 100, PAGE_SIZE, FALSE, FALSE, nullptr); // second page unreadable
    ASSERT_NE(mdl, nullptr);
    EXPECT_DEATH(MmProbeAndLockPages(mdl, KernelMode, IoReadAccess), "STOP: 0x00000050");
    EXPECT_FALSE(MmIsAddressValid(pages + PAGE_SIZE));
    // A fault outside any probe is not swallowed.
    EXPECT_DEATH(pages[PAGE_SIZE] = 1, "");
    // The probe died in a child process, so this process never locked the pages and can free the
    // MDL directly.
    IoFreeMdl(mdl);
    munmap(pages, 2 * PAGE_SIZE);
}

TEST_F(MmMdl, StackAttachNests) {
    // These are made-up values that the test only passes on and compares; it never reads through
    // them.
    auto a = reinterpret_cast<PRKPROCESS>(0x1000);
    auto b = reinterpret_cast<PRKPROCESS>(0x2000);
    KAPC_STATE outer, inner;
    KeStackAttachProcess(a, &outer);
    KeStackAttachProcess(b, &inner);
    // Each attach saves the process that was current before it, so the inner state holds the first
    // one. Detaching runs in the opposite order to restore them step by step.
    EXPECT_EQ(inner.Process, a);
    KeUnstackDetachProcess(&inner);
    KeUnstackDetachProcess(&outer);
    EXPECT_EQ(outer.Process, nullptr);
}

} // namespace
