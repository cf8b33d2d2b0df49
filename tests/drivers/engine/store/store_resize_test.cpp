// Growing both store shapes.
#include "engine_fixture.h"
#include "store/store_internal.h"

namespace {

// Grows dynamic and full stores and checks the resulting size, the old and new data, and the dirty
// map. Sizes round up to whole 2 MiB chunks, and a resize that is refused or runs out of memory
// must leave the store as it was. Each test makes its own volumes through the fixture and calls
// StoreResize on them directly.
class StoreResizeTest : public EngineTest {};

TEST_F(StoreResizeTest, GrowthRoundsToWholeChunks) {
    struct Case {
        const char *name;
        ULONG flags;
        ULONGLONG from;
        ULONGLONG to;
        NTSTATUS status;
        // Size after the call, equal to the starting size when the resize is refused. 8 MiB + 1
        // needs a fifth chunk and so becomes 10 MiB.
        ULONGLONG size;
    } cases[] = {
        {"1 GiB + 1 byte", kDynamic, kGiB, kGiB + 1, STATUS_SUCCESS, kGiB + 2 * kMiB},
        {"not larger", kDynamic, kGiB, kGiB, STATUS_INVALID_PARAMETER, kGiB},
        {"smaller", kDynamic, kGiB, kMiB, STATUS_INVALID_PARAMETER, kGiB},
        {"past 256 TiB", kDynamic, kGiB, 300 * kTiB, STATUS_INVALID_PARAMETER, kGiB},
        {"full, 8 MiB + 1", kFull, 8 * kMiB, 8 * kMiB + 1, STATUS_SUCCESS, 10 * kMiB},
    };
    for (const Case &c : cases) {
        TvBackend *b = Make(c.flags, c.from);
        EXPECT_EQ(StoreResize(b->store, c.to), c.status) << c.name;
        EXPECT_EQ(StoreGetSize(b->store), c.size) << c.name;
    }
    EXPECT_EQ(StoreResize(nullptr, kGiB), STATUS_INVALID_PARAMETER);
}

TEST_F(StoreResizeTest, GrownRangeIsUsableAndOldDataStays) {
    for (ULONG flags : {kDynamic, kFull}) {
        TvBackend *b = Make(flags, 4 * kMiB);
        auto head = Pattern(4 * kMiB, 1);
        ASSERT_EQ(Write(b, 0, head), STATUS_SUCCESS);
        // 9 MiB rounds up to 10 MiB, which is why the 6 MiB written from 4 MiB below fits exactly.
        ASSERT_EQ(StoreResize(b->store, 9 * kMiB), STATUS_SUCCESS);
        // Only the dynamic shape has chunk slots: 10 MiB / 2 MiB is 5.
        EXPECT_EQ(b->store->chunkCapacity, flags == kDynamic ? 5u : 0u);
        auto tail = Pattern(6 * kMiB, 2);
        ASSERT_EQ(Write(b, 4 * kMiB, tail), STATUS_SUCCESS);
        std::vector<UCHAR> got;
        ASSERT_EQ(Read(b, 0, 10 * kMiB, &got), STATUS_SUCCESS);
        ASSERT_EQ(got.size(), 10 * kMiB);
        EXPECT_TRUE(std::equal(head.begin(), head.end(), got.begin())) << flags;
        EXPECT_TRUE(std::equal(tail.begin(), tail.end(), got.begin() + 4 * kMiB)) << flags;
        ULONGLONG start = 0, length = 0;
        ASSERT_EQ(StoreDirtyMapFindSet(StoreGetDirtyMap(b->store), 0, &start, &length), STATUS_SUCCESS);
        // The two writes meet at 4 MiB, so the map must show them as one run of 20480 sectors.
        EXPECT_EQ(length, 10 * kMiB / 512) << "the dirty map grew with the volume";
    }
}

TEST_F(StoreResizeTest, WriteProtectedStoreDoesNotGrow) {
    TvBackend *b = Make(kDynamic, 4 * kMiB);
    StoreSetWriteProtected(b->store, TRUE);
    EXPECT_EQ(StoreResize(b->store, 8 * kMiB), STATUS_MEDIA_WRITE_PROTECTED);
}

TEST_F(StoreResizeTest, FailedTreeGrowthLeavesTheStore) {
    TvBackend *b = Make(kFull, 4 * kMiB);
    LONG64 before = StatsAllocatedMemory;
    // Armed only after Make, so that the creation's own tree allocations are not the ones to fail.
    tvnt::FailPoolAllocationAfter(1, STORE_TAG_TREE);
    EXPECT_EQ(StoreResize(b->store, 8 * kMiB), STATUS_INSUFFICIENT_RESOURCES);
    tvnt::FailPoolAllocationAfter(0);
    EXPECT_EQ(StoreGetSize(b->store), 4 * kMiB);
    EXPECT_EQ(StatsAllocatedMemory, before);
    // An extent added for the growth must be gone again once the tree allocation has failed.
    EXPECT_EQ(b->store->extentCount, 1u);
}

} // namespace
