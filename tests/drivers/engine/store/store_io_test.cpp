// Reads and writes of both store shapes, along the store's edge cases.
#include "engine_fixture.h"
#include "nt/mm_stale_pages.h"
#include "store/store_internal.h"

namespace {

// Checks that what goes into a dynamic or a full store comes back byte for byte, that ranges
// nobody wrote read as zeros, and that requests outside the volume or with missing arguments get
// the right status. Volumes come from Make, and most transfers go through the fixture's Write and
// Read. StoreRead and StoreWrite are called directly where a null argument or the copy routine is
// what varies. Besides the data, the tests look at the store's own counters: allocated chunks,
// requests in flight and the dirty map.
class StoreIoTest : public EngineTest {};

std::vector<UCHAR> Zeros(size_t n) {
    return std::vector<UCHAR>(n, 0);
}

// Writes 0 to 2 MiB and 4 to 6 MiB and leaves the chunk between them alone, so the single 6 MiB
// read has to cross from stored data to a hole and back.
TEST_F(StoreIoTest, SpansOfWrittenAndNeverWrittenChunks) {
    for (ULONG flags : {kDynamic, kFull}) {
        TvBackend *b = Make(flags, 64 * kMiB);
        ASSERT_NE(b, nullptr);
        auto first = Pattern(2 * kMiB, 1);
        auto third = Pattern(2 * kMiB, 2);
        ASSERT_EQ(Write(b, 0, first), STATUS_SUCCESS);
        ASSERT_EQ(Write(b, 4 * kMiB, third), STATUS_SUCCESS);
        std::vector<UCHAR> got;
        ASSERT_EQ(Read(b, 0, 6 * kMiB, &got), STATUS_SUCCESS);
        ASSERT_EQ(got.size(), 6 * kMiB);
        EXPECT_TRUE(std::equal(first.begin(), first.end(), got.begin())) << flags;
        EXPECT_EQ(std::vector<UCHAR>(got.begin() + 2 * kMiB, got.begin() + 4 * kMiB), Zeros(2 * kMiB)) << flags;
        EXPECT_TRUE(std::equal(third.begin(), third.end(), got.begin() + 4 * kMiB)) << flags;
    }
}

TEST_F(StoreIoTest, PartlyWrittenChunkAndUnalignedSpans) {
    TvBackend *b = Make(kDynamic, 16 * kMiB);
    auto data = Pattern(5000, 3);
    ASSERT_EQ(Write(b, 2 * kMiB - 1000, data), STATUS_SUCCESS); // straddles chunks 0 and 1
    std::vector<UCHAR> got;
    // The read covers 2 MiB - 3000 to 2 MiB + 6000 and the data 2 MiB - 1000 to 2 MiB + 4000,
    // which leaves 2000 zeros on either side of the 5000 bytes.
    ASSERT_EQ(Read(b, 2 * kMiB - 3000, 9000, &got), STATUS_SUCCESS);
    std::vector<UCHAR> expected(9000, 0);
    std::copy(data.begin(), data.end(), expected.begin() + 2000);
    EXPECT_EQ(got, expected);
}

TEST_F(StoreIoTest, ZerosAllocateNothingAndOneByteOneChunk) {
    TvBackend *b = Make(kDynamic, 64 * kMiB);
    ASSERT_EQ(Write(b, 0, Zeros(2 * kMiB)), STATUS_SUCCESS);
    EXPECT_EQ(b->store->allocatedChunks, 0u);
    // This counter is not a field of the store, so the exact values here hold only while no other
    // store has memory allocated.
    EXPECT_EQ(StatsAllocatedMemory, 0);
    // 3 MiB + 17 lies in the chunk from 2 to 4 MiB, so this one byte costs a whole 2 MiB chunk. It
    // has to be nonzero, since the zeros above allocated nothing.
    ASSERT_EQ(Write(b, 3 * kMiB + 17, {0x5A}), STATUS_SUCCESS);
    EXPECT_EQ(b->store->allocatedChunks, 1u);
    EXPECT_EQ(b->store->allocatedBytes, 2 * kMiB);
    EXPECT_EQ(StatsAllocatedMemory, (LONG64)(2 * kMiB));
    std::vector<UCHAR> got;
    ASSERT_EQ(Read(b, 2 * kMiB, 2 * kMiB, &got), STATUS_SUCCESS);
    auto expected = Zeros(2 * kMiB);
    expected[kMiB + 17] = 0x5A;
    EXPECT_EQ(got, expected);
}

// New store memory reads as zeros even where the kernel hands out recycled pages that
// still hold old data: a new chunk around its first data, a full store, its grown range.
TEST_F(StoreIoTest, NewMemoryReadsZerosWhateverThePagesHeld) {
    // A guard object, because a failed ASSERT returns from the test body at once: the destructor
    // still turns stale pages off, and later tests do not inherit them. It must exist before the
    // first Make.
    struct StalePages {
        StalePages() { tvnt::MmSetStalePages(true); }
        ~StalePages() { tvnt::MmSetStalePages(false); }
    } stale;
    struct Case {
        const char *name;
        ULONG flags;
        ULONGLONG grownTo; // 0: not grown
        // Start of the 2 MiB window that is compared. For the grown store it is the old end, 4
        // MiB, so the whole window lies in the added range.
        ULONGLONG readFrom;
    } cases[] = {
        {"new chunk", kDynamic, 0, 0},
        {"full store", kFull, 0, 0},
        {"grown full store", kFull, 8 * kMiB, 4 * kMiB},
    };
    for (const Case &c : cases) {
        TvBackend *b = Make(c.flags, 4 * kMiB);
        ASSERT_NE(b, nullptr) << c.name;
        if (c.grownTo != 0) {
            ASSERT_EQ(StoreResize(b->store, c.grownTo), STATUS_SUCCESS) << c.name;
        }
        // One byte in the middle of the window leaves 1 MiB of new memory before it and almost as
        // much after it, where old page contents would show.
        ASSERT_EQ(Write(b, c.readFrom + kMiB, {0x5A}), STATUS_SUCCESS) << c.name;
        std::vector<UCHAR> got;
        ASSERT_EQ(Read(b, c.readFrom, (ULONG)(2 * kMiB), &got), STATUS_SUCCESS) << c.name;
        auto expected = Zeros(2 * kMiB);
        expected[kMiB] = 0x5A;
        EXPECT_EQ(got, expected) << c.name;
    }
}

// A full store's memory is filled through the memory file where no write reached it yet
// and through the mapping after: writes of every shape over fresh and touched blocks,
// with a caller's own copy routine among them, read back as one model of the volume.
TEST_F(StoreIoTest, FullStoreFirstWritesAndRewritesReadBack) {
    const ULONGLONG size = 16 * kMiB;
    TvBackend *b = Make(kFull, size);
    ASSERT_NE(b, nullptr);
    std::vector<UCHAR> model(size, 0);
    std::vector<UCHAR> got;
    // This has to come before the writes: the later one from 9 to 11 MiB then runs into memory
    // that a read has met but no write has.
    ASSERT_EQ(Read(b, 10 * kMiB, 4096, &got), STATUS_SUCCESS); // a block first met by a read
    // Static, so that the lambda can count without capturing anything; it is set to zero by hand
    // because a static keeps its value if the test runs again in the same process.
    static ULONG customCopies;
    customCopies = 0;
    StoreCopyRoutine custom = [](PVOID to, const VOID *from, SIZE_T n) {
        customCopies++;
        std::memcpy(to, from, n);
    };
    // The order matters, since a block counts as fresh or touched by what ran earlier: the 200
    // bytes at 6 MiB - 100 are a rewrite only because the 3 MiB from 5 MiB went in just before.
    const struct {
        ULONGLONG offset;
        ULONG length;
        bool custom;
    } writes[] = {
        {0, 4096, false},                     // fresh block
        {8192, 4096, false},                  // same block, touched
        {2 * kMiB - 4096, 4096, false},       // straddles the header shift into the next block
        {3 * kMiB + 512, (ULONG)kMiB, false}, // fresh, unaligned
        {5 * kMiB, (ULONG)(3 * kMiB), false}, // several blocks whole
        {6 * kMiB - 100, 200, false},         // inside written blocks
        {9 * kMiB, (ULONG)(2 * kMiB), false}, // into the block the read met
        {12 * kMiB, (ULONG)kMiB, true},       // fresh, the caller's copy
        {size - 4096, 4096, false},           // the last page
    };
    UCHAR seed = 1;
    for (const auto &w : writes) {
        // A new seed for each write lets an overlapping rewrite differ from the data beneath it.
        auto data = Pattern(w.length, seed++);
        StoreStatusBlock block = {};
        ASSERT_EQ(StoreWrite(b->store, 0, data.data(), w.offset, w.length, &block, w.custom ? custom : StoreCopyPlain),
                  STATUS_SUCCESS)
            << w.offset;
        ASSERT_EQ(block.Information, w.length);
        // The model takes the writes in the same order as the store, so the later data wins in
        // both where they overlap.
        std::copy(data.begin(), data.end(), model.begin() + (ptrdiff_t)w.offset);
    }
    // Exactly one call shows two things: the 1 MiB at 12 MiB moved in one piece, and the other
    // eight writes did not use this routine.
    EXPECT_EQ(customCopies, 1u) << "the caller's copy routine moves its data";
    ASSERT_EQ(Read(b, 0, (ULONG)size, &got), STATUS_SUCCESS);
    EXPECT_TRUE(got == model);
}

// Reads and writes treat the end differently: a read of 4096 bytes starting 512 before it succeeds
// with 512 bytes, while a write of the same span is refused whole and moves nothing.
TEST_F(StoreIoTest, BoundsOfTheVolume) {
    const ULONGLONG size = 8 * kMiB;
    struct Case {
        const char *name;
        ULONG flags;
        bool write;
        // May be so large that adding the length wraps: ~0ull - 100 plus 4096 is 3995 in 64 bits,
        // which would seem to lie well inside the volume.
        ULONGLONG offset;
        ULONG length;
        NTSTATUS status;
        ULONGLONG bytes;
    } cases[] = {
        {"read at size", kDynamic, false, size, 512, STATUS_END_OF_FILE, 0},
        {"read past the end is cut", kDynamic, false, size - 512, 4096, STATUS_SUCCESS, 512},
        {"read of 0 bytes", kDynamic, false, 4096, 0, STATUS_SUCCESS, 0},
        {"read at size, full", kFull, false, size, 512, STATUS_END_OF_FILE, 0},
        {"read past the end is cut, full", kFull, false, size - 512, 4096, STATUS_SUCCESS, 512},
        {"write at size", kDynamic, true, size, 512, STATUS_END_OF_FILE, 0},
        {"write reaching past the end", kDynamic, true, size - 512, 4096, STATUS_END_OF_FILE, 0},
        {"write reaching past the end, full", kFull, true, size - 512, 4096, STATUS_END_OF_FILE, 0},
        {"write wrapping 64 bits", kFull, true, ~0ull - 100, 4096, STATUS_END_OF_FILE, 0},
        {"write of the last sector", kFull, true, size - 512, 512, STATUS_SUCCESS, 512},
    };
    // Both stores serve all cases. The only write expected to succeed goes to the full one, so the
    // dynamic store must still be without chunks at the end.
    TvBackend *dynamic = Make(kDynamic, size);
    TvBackend *full = Make(kFull, size);
    for (const Case &c : cases) {
        TvBackend *b = c.flags == kDynamic ? dynamic : full;
        std::vector<UCHAR> data = Pattern(c.length, 9);
        // No case expects 99, so a refused write passes only if the count is really set to 0.
        ULONGLONG bytes = 99;
        NTSTATUS status;
        if (c.write) {
            status = Write(b, c.offset, data, &bytes);
        } else {
            // The read's byte count is taken from the vector's size, so the pattern put there
            // beforehand must be gone after a read that returns nothing.
            status = Read(b, c.offset, c.length, &data);
            bytes = data.size();
        }
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(bytes, c.bytes) << c.name;
    }
    EXPECT_EQ(dynamic->store->allocatedChunks, 0u) << "a refused write allocated a chunk";
}

TEST_F(StoreIoTest, RefusedRequests) {
    TvBackend *b = Make(kDynamic, 8 * kMiB);
    StoreStatusBlock block = {};
    UCHAR byte = 1;
    EXPECT_EQ(StoreRead(nullptr, &byte, 0, 1, &block, StoreCopyPlain), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(StoreRead(b->store, &byte, 0, 1, nullptr, StoreCopyPlain), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(StoreWrite(b->store, 0, nullptr, 0, 1, &block, StoreCopyPlain), STATUS_INVALID_PARAMETER);
    StoreSetWriteProtected(b->store, TRUE);
    EXPECT_EQ(StoreWrite(b->store, 0, &byte, 0, 1, &block, StoreCopyPlain), STATUS_MEDIA_WRITE_PROTECTED);
    EXPECT_EQ(StoreWriteBuffer(b->store, &byte, 0, 1), STATUS_SUCCESS) << "internal writes pass the protection";
    StoreSetWriteProtected(b->store, FALSE);
    // Neither the refused requests nor the one that succeeded may leave a count behind.
    EXPECT_EQ(StoreFlightCount(&b->store->inFlight), 0);
}

TEST_F(StoreIoTest, WritesMarkTheDirtyMap) {
    TvBackend *b = Make(kDynamic, 1 * kTiB);
    ASSERT_EQ(Write(b, 700 * kGiB + 100, Pattern(1000, 1)), STATUS_SUCCESS);
    ULONGLONG start = 0, length = 0;
    ASSERT_EQ(StoreDirtyMapFindSet(StoreGetDirtyMap(b->store), 0, &start, &length), STATUS_SUCCESS);
    // The map counts in sectors of 512 bytes, so the run starts at 1,468,006,400. Searching from
    // sector 0 also shows that nothing lower was marked.
    EXPECT_EQ(start, 700 * kGiB / 512);
    EXPECT_EQ(length, 3u); // bytes 100..1099 of the run touch three sectors
    EXPECT_EQ(b->store->dirtyMapLost, 0);
}

} // namespace
