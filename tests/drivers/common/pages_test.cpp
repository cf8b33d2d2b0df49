/*
 * Checks page sets, which are groups of MDLs that together describe an allocation: how a size is
 * split, whether pages are zeroed, and what happens when memory is short. Each test that gets a
 * set hands it to Release, and the in-use page count and the fixture's pool check show whether
 * anything stayed behind.
 */
#include "pages.h"

#include "kernel_fixture.h"
#include "nt/mm_stale_pages.h"

namespace {

class PagesTest : public KernelTest {
protected:
    // The MDLs go first because they are reached through the set. The set itself then returns to
    // its lookaside list, and the caller's pointer is cleared.
    void Release(PxPageSet *&set) {
        PxFreePageMdls(&set->mdls, set->mdlCount);
        EXPECT_EQ(set->mdls, nullptr);
        PVOID entry = set;
        PxLookasideFree(PxLookasideMdh, &entry);
        set = nullptr;
    }
};

TEST_F(PagesTest, PiecesOfAtMostOneMdl) {
    struct Case {
        const char *name;
        ULONG64 size;
        ULONG mdls;
    };
    const Case cases[] = {
        {"one page", 4096, 1},
        {"largest piece", PX_MAX_MDL_BYTES, 1},
        {"one byte more", PX_MAX_MDL_BYTES + 1, 2},
    };
    for (const Case &c : cases) {
        PxPageSet *set = PxAllocatePages(c.size, PX_PAGES_ALL_OR_NOTHING, 0);
        ASSERT_NE(set, nullptr) << c.name;
        EXPECT_EQ(set->mdlCount, c.mdls) << c.name;
        EXPECT_GE(set->totalBytes, c.size) << c.name;
        // The first MDL is filled up to the limit before a second is used, so for the limit plus
        // one byte it holds exactly PX_MAX_MDL_BYTES.
        EXPECT_EQ(MmGetMdlByteCount(set->mdls[0]), c.size < PX_MAX_MDL_BYTES ? c.size : PX_MAX_MDL_BYTES) << c.name;
        Release(set);
    }
    EXPECT_EQ(PxAllocatePages(0, 0, 0), nullptr);
    EXPECT_EQ(tvnt::MmQueryPagesInUse(), 0u);
}

// Sets asked for zeroed read as zeros even where recycled pages would hold old data; other
// sets take whatever the pages held.
TEST_F(PagesTest, ZeroedSetsOnlyWhenAskedFor) {
    // The destructor switches stale pages off even when an ASSERT leaves the test early.
    struct StalePages {
        StalePages() { tvnt::MmSetStalePages(true); }
        ~StalePages() { tvnt::MmSetStalePages(false); }
    } stale;
    const struct {
        ULONG flags;
        UCHAR expected;
    } cases[] = {{PX_PAGES_ALL_OR_NOTHING | PX_PAGES_ZEROED, 0}, {PX_PAGES_ALL_OR_NOTHING, 0xA5}};
    for (const auto &c : cases) {
        PxPageSet *set = PxAllocatePages(3 * 4096, c.flags, 0);
        ASSERT_NE(set, nullptr) << c.flags;
        auto *bytes = static_cast<UCHAR *>(MmGetSystemAddressForMdlSafe(set->mdls[0], NormalPagePriority));
        ASSERT_NE(bytes, nullptr) << c.flags;
        // Looks at the first byte, the end of the first page and the last byte of the third page,
        // 12287.
        for (ULONG at : {0u, 4095u, 3u * 4096 - 1}) {
            EXPECT_EQ(bytes[at], c.expected) << c.flags << " at " << at;
        }
        MmUnmapLockedPages(bytes, set->mdls[0]);
        Release(set);
    }
}

TEST_F(PagesTest, ShortMemory) {
    // The request of 64 pages is four times this limit.
    tvnt::MmSetPageLimit(16);
    // All or nothing: nothing is left behind.
    EXPECT_EQ(PxAllocatePages(64 * 4096, PX_PAGES_ALL_OR_NOTHING, 0), nullptr);
    EXPECT_EQ(tvnt::MmQueryPagesInUse(), 0u);
    // Otherwise the set holds what could be had, and says how much.
    PxPageSet *set = PxAllocatePages(64 * 4096, 0, 0);
    // Getting no set at all is accepted too, but a set that is returned must not be empty.
    if (set != nullptr) {
        EXPECT_LE(set->totalBytes, 16u * 4096);
        EXPECT_GT(set->totalBytes, 0u);
        Release(set);
    }
    tvnt::MmSetPageLimit(~0ULL);
}

TEST_F(PagesTest, FallsBackWithoutTheNodeRoutine) {
    tvnt::MmHideSystemRoutine("MmAllocateNodePagesForMdlEx", true);
    PxPageSet *set = PxAllocatePages(8192, PX_PAGES_ALL_OR_NOTHING, 0);
    // The routine is made visible again before the ASSERT, so a failure cannot leave it hidden
    // from later tests.
    tvnt::MmHideSystemRoutine("MmAllocateNodePagesForMdlEx", false);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->totalBytes, 8192u);
    Release(set);
}

// Null chains are ignored by the unlock, while locking and mapping report a null MDL as an invalid
// parameter.
TEST_F(PagesTest, SmallWrappers) {
    PMDL none = nullptr;
    PxUnlockMdlChain(&none);
    PxUnlockMdlChain(nullptr);
    EXPECT_EQ(PxLockPages(nullptr), STATUS_INVALID_PARAMETER);
    PVOID address = nullptr;
    EXPECT_EQ(PxMapMdl(nullptr, &address), STATUS_INVALID_PARAMETER);
    EXPECT_GT(PxGetAvailablePages(), 0u);
}

} // namespace
