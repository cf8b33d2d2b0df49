// Creating, measuring and releasing memory backends.
#include "engine_fixture.h"

#include "protocol/image_problem.h"
#include "store/dirty_map.h"

namespace {

class BackendTest : public EngineTest {};

// The reference to an array of five chars accepts only four-character tags plus the terminator;
// any other length fails to compile.
SIZE_T PoolBytes(const char (&tag)[5]) {
    return tvnt::QueryPoolTag(tvnt::MakePoolTag(tag)).Bytes;
}

TEST_F(BackendTest, RefusedCreations) {
    struct Case {
        const char *name;
        ULONG flags;
        ULONGLONG size;
        NTSTATUS status;
        ULONG problem;
    } cases[] = {
        {"size 0", kDynamic, 0, STATUS_INVALID_PARAMETER, TV_PROBLEM_EARLY},
        {"not a memory volume", TV_MOUNT_DYNAMIC, 64 * kMiB, STATUS_INVALID_PARAMETER, TV_PROBLEM_EARLY},
        {"largest chunk count, one more", kDynamic, 0x8000000ull * 2 * kMiB + 1, STATUS_INVALID_PARAMETER,
         TV_PROBLEM_EARLY},
        {"no backend object", kDynamic, 64 * kMiB, STATUS_INSUFFICIENT_RESOURCES, TV_PROBLEM_NO_BACKEND},
    };
    // The size limit is 0x8000000 chunks of 2 MiB, 2^27 * 2^21 = 2^48 bytes; the third case asks
    // for one byte more.
    for (const Case &c : cases) {
        if (c.problem == TV_PROBLEM_NO_BACKEND) {
            tvnt::FailPoolAllocationAfter(1, tvnt::MakePoolTag("TVib"));
        }
        // Starts as a non-null dummy, so a null afterwards shows that the failed creation cleared
        // it.
        TvBackend *backend = reinterpret_cast<TvBackend *>(1);
        ULONG problem = 0;
        EXPECT_EQ(ImgCreateBackend(c.flags, 0, c.size, nullptr, &backend, &problem), c.status) << c.name;
        EXPECT_EQ(backend, nullptr) << c.name;
        // Lifts the injected pool failure so that it cannot reach the next case or the call after
        // the loop.
        tvnt::FailPoolAllocationAfter(0);
    }
    EXPECT_EQ(ImgCreateBackend(kDynamic, 0, kMiB, nullptr, nullptr, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(BackendTest, LargestChunkCountAccepted) {
    TvBackend *b = Make(kDynamic, 0x8000000ull * 2 * kMiB); // 256 TiB
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Capacity(b), 0x8000000ull);
    // Touches the very last sector, which needs the highest chunk index; only that one chunk is
    // allocated.
    ASSERT_EQ(Write(b, StoreGetSize(b->store) - 512, Pattern(512, 4)), STATUS_SUCCESS);
    EXPECT_EQ(Chunks(b), 1u);
}

TEST_F(BackendTest, SizesThatRoundUp) {
    TvBackend *b = Make(kDynamic, 3 * kMiB + 512);
    // One full 2 MiB chunk and part of a second.
    EXPECT_EQ(Capacity(b), 2u);
    EXPECT_EQ(StoreGetSize(b->store), 3 * kMiB + 512) << "the volume keeps its size; only the chunk count rounds";
}

// An empty dynamic volume costs its directory and little else, whatever its size.
TEST_F(BackendTest, EmptyTerabyteVolumeCostsLittle) {
    TvBackend *b = Make(kDynamic, 1 * kTiB);
    ASSERT_NE(b, nullptr);
    ULONGLONG pool = PoolBytes("TVib") + PoolBytes("TVst") + PoolBytes("TVrd") + PoolBytes("TVrc") + PoolBytes("TVip") +
                     PoolBytes("TVdm");
    ULONGLONG pages = tvnt::MmQueryPagesInUse() * 4096;
    // 1 TiB is 524288 chunks of 2 MiB, so 16 MiB allows about 32 bytes of bookkeeping for each
    // chunk.
    EXPECT_LT(pool + pages, 16 * kMiB);
    EXPECT_LT(StoreDirtyMapFootprint(StoreGetDirtyMap(b->store)), 64 * 1024u);
    // Writing one sector at the far end adds one chunk and one dirty-map leaf.
    ASSERT_EQ(Write(b, kTiB - 512, Pattern(512, 1)), STATUS_SUCCESS);
    EXPECT_LT(StoreDirtyMapFootprint(StoreGetDirtyMap(b->store)), 256 * 1024u);
}

TEST_F(BackendTest, StatisticsOnlyForChunkTables) {
    TvBackend *dynamic = Make(kDynamic | TV_MOUNT_DISCARD, 64 * kMiB);
    TvBackend *full = Make(kFull, 8 * kMiB);
    ASSERT_EQ(Write(dynamic, 5 * kMiB, Pattern(100, 1)), STATUS_SUCCESS);
    // Every output starts at 1, so a value left alone can be told from one written as 0.
    ULONGLONG capacity = 1, chunks = 1, bytes = 1, empty = 1, released = 1, releasedBytes = 1, passes = 1;
    ULONG lastMs = 1;
    EXPECT_FALSE(
        ImgGetStatistics(full, &capacity, &chunks, &bytes, &empty, &released, &releasedBytes, &passes, &lastMs));
    EXPECT_EQ(capacity, 1u) << "nothing written for an extent-tree store";
    ASSERT_TRUE(
        ImgGetStatistics(dynamic, &capacity, &chunks, &bytes, &empty, &released, &releasedBytes, &passes, &lastMs));
    // 64 MiB in chunks of 2 MiB. The 100 bytes at 5 MiB fall inside the chunk from 4 to 6 MiB, so
    // one chunk is in use and its full 2 MiB are counted.
    EXPECT_EQ(capacity, 32u);
    EXPECT_EQ(chunks, 1u);
    EXPECT_EQ(bytes, 2 * kMiB);
    EXPECT_EQ(empty, 0u);
    // Each output pointer may be null; the return value alone tells whether the store has a chunk
    // table.
    EXPECT_TRUE(ImgGetStatistics(dynamic, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(StoreDiscardEnabled(dynamic->store));
}

TEST_F(BackendTest, ShapesAndCounters) {
    TvBackend *full = Make(kFull, 8 * kMiB);
    EXPECT_FALSE(ImgGetStatistics(full, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(full->dataOffset, 4096u);
    // 8 MiB of data plus the 4096 bytes in front of it. The counter is global, so it is read
    // before the second backend is made.
    EXPECT_EQ(StatsAllocatedMemory, (LONG64)(8 * kMiB + 4096));
    TvBackend *raw = Make(kFull | TV_MOUNT_RAW_IMAGE, 8 * kMiB);
    // A raw image has nothing in front of its data, so the volume starts at byte 0.
    EXPECT_EQ(raw->dataOffset, 0u);
    EXPECT_EQ(StoreGetSectorSize(raw->store), 512);
}

TEST_F(BackendTest, ReleaseWipesAndReturnsEverything) {
    TvBackend *b = nullptr;
    ULONG problem = 0;
    ASSERT_EQ(ImgCreateBackend(kDynamic, 0, 64 * kMiB, nullptr, &b, &problem), STATUS_SUCCESS);
    ASSERT_EQ(Write(b, 10 * kMiB, Pattern(3 * kMiB, 1)), STATUS_SUCCESS);
    // The 3 MiB written at 10 MiB end at 13 MiB and touch the chunks at 10 and 12 MiB, hence two
    // chunks, 4 MiB.
    EXPECT_EQ(StatsAllocatedMemory, (LONG64)(4 * kMiB));
    // Takes the address of the pointer and sets it to null.
    ImgReleaseBackend(&b);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(StatsAllocatedMemory, 0);
    // Zero is expected because this test has no other backend alive; one still open would keep its
    // pages.
    EXPECT_EQ(tvnt::MmQueryPagesInUse(), 0u);
}

} // namespace
