// Discard into page bits: what is discarded reads as zeros, pages discarded whole are
// forgotten, and a chunk with nothing written left waits on the empty list.
#include "engine_fixture.h"

#include "store/discard.h"
#include "store/store_internal.h"

namespace {

// One bit in a chunk's writtenPages stands for one page of this size, and a fully written chunk
// has 512 of them.
constexpr ULONG kPage = 4096;

// Looks behind the read and write path at the chunk itself, to check the page bits and the empty
// list as well as the data.
class DiscardTest : public EngineTest {
protected:
    // The lookup needs storeLock, but the pointer is used after the lock is dropped, so it is good
    // only while the chunk stays in the store.
    StoreChunk *ChunkAt(TvBackend *b, ULONGLONG offset) {
        KIRQL irql = KeAcquireSpinLockRaiseToDpc(&b->store->storeLock);
        StoreChunk *chunk = StoreLookupChunkLocked(b->store, offset >> STORE_CHUNK_SHIFT);
        KeReleaseSpinLock(&b->store->storeLock, irql);
        return chunk;
    }
    // Adds up the set bits of each 64-bit word, so a fully written chunk gives 512.
    static ULONG PagesWritten(const StoreChunk *chunk) {
        ULONG n = 0;
        for (ULONGLONG word : chunk->writtenPages) {
            n += __builtin_popcountll(word);
        }
        return n;
    }
    static bool AllZero(const std::vector<UCHAR> &data) {
        return std::all_of(data.begin(), data.end(), [](UCHAR c) { return c == 0; });
    }
};

// Each row: a fully written chunk, one discard, then the page bits left, whether the chunk
// is empty, and the bytes that read as zero.
TEST_F(DiscardTest, PageBitsAndZerosPerRange) {
    // Only pages that lie wholly inside the range lose their bit; partly covered ones are zeroed
    // in place. Three pages' length from 5 * kPage + 1 covers pages 6 and 7 whole, but only parts
    // of 5 and 8, so 512 - 2 = 510 bits stay. For the same reason, a discard of all but the first
    // byte leaves one page.
    struct Row {
        const char *name;
        ULONGLONG offset;
        ULONGLONG length;
        ULONG pagesLeft;
        bool empty;
    };
    const Row rows[] = {
        {"one page inside", 8 * kPage, kPage, 511, false},
        {"100 bytes", 3 * kPage + 10, 100, 512, false},
        {"unaligned over three pages", 5 * kPage + 1, 3 * kPage, 510, false},
        {"whole chunk", 0, kChunk, 0, true},
        {"whole chunk and past the end", 0, 100 * kChunk, 0, true},
        {"all but the first byte", 1, kChunk - 1, 1, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Two chunks with only the first written, so the row that runs past the end also crosses a
        // chunk that was never allocated.
        TvBackend *b = Make(kDiscard, 2 * kChunk);
        ASSERT_EQ(b->store->discardEnabled, 1);
        auto data = Pattern(kChunk, 3);
        ASSERT_EQ(Write(b, 0, data), STATUS_SUCCESS);
        // The write marked its own sectors dirty. They are cleared here so that the run found
        // below comes from the discard alone.
        ASSERT_EQ(StoreDirtyMapClearAll(StoreGetDirtyMap(b->store)), STATUS_SUCCESS);
        StoreDataSetRange range = {row.offset, row.length};
        ASSERT_EQ(StoreDiscardRange(b->store, &range, 1), STATUS_SUCCESS);

        StoreChunk *chunk = ChunkAt(b, 0);
        ASSERT_NE(chunk, nullptr) << "the chunk stays until the release thread takes it";
        EXPECT_EQ(PagesWritten(chunk), row.pagesLeft);
        EXPECT_EQ(chunk->onEmptyList, row.empty);
        // The flag on the chunk, the store's count and the time stamp have to agree: all three are
        // set for an emptied chunk and none for one with a page left.
        EXPECT_EQ(b->store->emptyCount, row.empty ? 1u : 0u);
        EXPECT_EQ(chunk->emptySince != 0, row.empty);

        std::vector<UCHAR> got;
        ASSERT_EQ(Read(b, 0, (ULONG)kChunk, &got), STATUS_SUCCESS);
        // Only the first chunk was read back, so the expected zeros stop at its end even when the
        // range goes further.
        ULONGLONG end = std::min(row.offset + row.length, kChunk);
        for (ULONGLONG i = 0; i < kChunk; i++) {
            UCHAR expected = i >= row.offset && i < end ? 0 : data[i];
            // Stops at the first wrong byte; otherwise a bad row could report a failure for each
            // byte of the chunk.
            if (got[i] != expected) {
                ADD_FAILURE() << "byte " << i;
                break;
            }
        }
        // The discarded sectors are dirty, so that a save writes them.
        ULONGLONG start = 0, length = 0;
        ASSERT_EQ(StoreDirtyMapFindSet(StoreGetDirtyMap(b->store), 0, &start, &length), STATUS_SUCCESS);
        // The start is rounded down to a sector and the end rounded up. For 100 bytes at 12298
        // that is 12298 / 512 = 24 and (12398 + 511) / 512 = 25, so sector 24 alone. The end is
        // cut at the volume's end, not the chunk's: the row past the end is dirty up to sector
        // 8192, through the absent chunk as well.
        EXPECT_EQ(start, row.offset / 512);
        EXPECT_EQ(start + length, (std::min(row.offset + row.length, 2 * kChunk) + 511) / 512);
        // Each row releases its own backend, and the fixture's list is emptied so that it keeps no
        // pointer to one already released.
        ImgReleaseBackend(&b);
        backends_.clear();
    }
}

TEST_F(DiscardTest, WriteIntoEmptyChunkRevivesItWithItsData) {
    TvBackend *b = Make(kDiscard, 2 * kChunk);
    ASSERT_EQ(Write(b, 0, Pattern(kChunk, 5)), STATUS_SUCCESS);
    StoreDataSetRange range = {0, kChunk};
    ASSERT_EQ(StoreDiscardRange(b->store, &range, 1), STATUS_SUCCESS);
    StoreChunk *chunk = ChunkAt(b, 0);
    // Read before the write, to show that the revival raises it by exactly one on the same chunk
    // object.
    ULONG generation = chunk->generation;
    auto page = Pattern(kPage, 9);
    ASSERT_EQ(Write(b, 4 * kPage, page), STATUS_SUCCESS);
    EXPECT_EQ(chunk->onEmptyList, 0);
    EXPECT_EQ(b->store->emptyCount, 0u);
    EXPECT_EQ(chunk->generation, generation + 1);
    // Only the page just written counts. The 511 others must not get their bits back, or the data
    // from before the discard could show again.
    EXPECT_EQ(PagesWritten(chunk), 1u);
    std::vector<UCHAR> got;
    ASSERT_EQ(Read(b, 0, (ULONG)kChunk, &got), STATUS_SUCCESS);
    EXPECT_TRUE(std::equal(page.begin(), page.end(), got.begin() + 4 * kPage));
    // Cuts the written page out of the copy, so that one check covers all the pages around it.
    got.erase(got.begin() + 4 * kPage, got.begin() + 5 * kPage);
    EXPECT_TRUE(AllZero(got));
}

// A range over chunks that are missing or have nothing written left is known to read as zeros
// without a read; one written page anywhere under it is not.
TEST_F(DiscardTest, RangesOverEmptyChunksAreKnownZero) {
    TvBackend *b = Make(kDiscard, 4 * kChunk);
    EXPECT_TRUE(StoreRangeKnownZero(b->store, 0, 4 * kChunk));
    // Only page 3 of the second chunk is written.
    ASSERT_EQ(Write(b, kChunk + 3 * kPage, Pattern(512, 2)), STATUS_SUCCESS);
    EXPECT_TRUE(StoreRangeKnownZero(b->store, 0, kChunk));
    // Takes in just the first 512 bytes of the second chunk, which are in page 0 and were never
    // written. The answer is still no, because it is given for whole chunks, not for pages.
    EXPECT_FALSE(StoreRangeKnownZero(b->store, kChunk - 512, 1024));
    EXPECT_TRUE(StoreRangeKnownZero(b->store, 2 * kChunk, 2 * kChunk));
    StoreDataSetRange range = {kChunk, kChunk};
    ASSERT_EQ(StoreDiscardRange(b->store, &range, 1), STATUS_SUCCESS);
    // Holds whether the emptied chunk is still waiting on the list or has already been released.
    EXPECT_TRUE(StoreRangeKnownZero(b->store, 0, 4 * kChunk));
}

TEST_F(DiscardTest, ManyRangesOverAbsentAndPresentChunks) {
    TvBackend *b = Make(kDiscard, 8 * kChunk);
    // Fills chunks 2 and 3; the other six stay absent.
    ASSERT_EQ(Write(b, 2 * kChunk, Pattern(2 * kChunk, 1)), STATUS_SUCCESS);
    const StoreDataSetRange ranges[] = {
        {0, 2 * kChunk},                 // absent: nothing to do
        {2 * kChunk, kChunk},            // the first written chunk, whole
        {3 * kChunk + kPage, 2 * kPage}, // two pages of the second
        {0, 0},                          // empty: skipped
        {9 * kChunk, kChunk},            // past the end: skipped
    };
    // Ranges that are skipped don't fail the call or stop the ones after them.
    ASSERT_EQ(StoreDiscardRange(b->store, ranges, 5), STATUS_SUCCESS);
    // The chunk discarded whole still counts as allocated while it waits on the empty list.
    EXPECT_EQ(b->store->allocatedChunks, 2u);
    EXPECT_EQ(b->store->emptyCount, 1u);
    EXPECT_EQ(PagesWritten(ChunkAt(b, 3 * kChunk)), 510u);
    std::vector<UCHAR> got;
    ASSERT_EQ(Read(b, 2 * kChunk, (ULONG)kChunk, &got), STATUS_SUCCESS);
    EXPECT_TRUE(AllZero(got));
}

TEST_F(DiscardTest, ReadOnlyVolumesNeverDiscard) {
    TvBackend *b = Make(kDiscard | TV_MOUNT_READ_ONLY, kChunk);
    // With a read-only mount there is neither a reclaim context nor a release thread, although the
    // discard flag was given.
    EXPECT_EQ(b->store->reclaim, nullptr);
    EXPECT_EQ(b->store->releaseRunning, 0);
    EXPECT_FALSE(StoreDiscardEnabled(b->store));
    auto data = Pattern(kChunk, 3);
    // Puts the data straight into the store, so there is something that a wrongly accepted discard
    // would destroy.
    ASSERT_EQ(StoreWriteBuffer(b->store, data.data(), 0, (ULONG)kChunk), STATUS_SUCCESS);
    StoreDataSetRange range = {0, kChunk};
    EXPECT_EQ(StoreDiscardRange(b->store, &range, 1), STATUS_NOT_SUPPORTED);
    std::vector<UCHAR> got;
    ASSERT_EQ(Read(b, 0, (ULONG)kChunk, &got), STATUS_SUCCESS);
    EXPECT_EQ(got, data);
}

TEST_F(DiscardTest, RefusalsChangeNothing) {
    TvBackend *withDiscard = Make(kDiscard, kChunk);
    TvBackend *noDiscard = Make(kDynamic, kChunk);
    TvBackend *full = Make(kFull, kChunk);
    StoreDataSetRange range = {0, kChunk};
    EXPECT_EQ(StoreDiscardRange(nullptr, &range, 1), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(StoreDiscardRange(withDiscard->store, nullptr, 1), STATUS_INVALID_PARAMETER);
    // No ranges at all is a success with nothing done, unlike a null range array.
    EXPECT_EQ(StoreDiscardRange(withDiscard->store, &range, 0), STATUS_SUCCESS);
    EXPECT_EQ(StoreDiscardRange(noDiscard->store, &range, 1), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(StoreDiscardRange(full->store, &range, 1), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(noDiscard->store->reclaim, nullptr);
    EXPECT_EQ(noDiscard->store->releaseRunning, 0);

    auto data = Pattern(kChunk, 2);
    // Written before the refusals below, so that the read at the end can show the data came
    // through unchanged.
    ASSERT_EQ(Write(withDiscard, 0, data), STATUS_SUCCESS);
    // Busy (a range walk) and write-protected (the formatter at work) both refuse.
    InterlockedOr(&withDiscard->store->flags, STORE_BUSY);
    EXPECT_EQ(StoreDiscardRange(withDiscard->store, &range, 1), STATUS_DEVICE_BUSY);
    // The flag was set by hand with no walk behind it, so the test has to clear it before it goes
    // on.
    InterlockedAnd(&withDiscard->store->flags, ~(LONG)STORE_BUSY);
    StoreSetWriteProtected(withDiscard->store, TRUE);
    EXPECT_EQ(StoreDiscardRange(withDiscard->store, &range, 1), STATUS_MEDIA_WRITE_PROTECTED);
    StoreSetWriteProtected(withDiscard->store, FALSE);
    // A refused discard must not stay counted as in flight.
    EXPECT_EQ(StoreFlightCount(&withDiscard->store->inFlight), 0);
    std::vector<UCHAR> got;
    ASSERT_EQ(Read(withDiscard, 0, (ULONG)kChunk, &got), STATUS_SUCCESS);
    EXPECT_EQ(got, data);
}

} // namespace
