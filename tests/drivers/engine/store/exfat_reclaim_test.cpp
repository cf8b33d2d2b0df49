// exFAT reclaim over volumes the formatter lays out: files are "deleted" by clearing their
// bitmap bits; after the two reads the chunks that hold only free clusters go back, and
// clusters the bitmap marks used keep their data. A fast kernel clock makes the waits short.
// The thread's progress is followed through its stage; its counters, which only it
// writes, are read once it has ended.
#include "engine_fixture.h"

#include "store/exfat_reclaim.h"
#include "formatting/format_store.h"
#include "store/store_internal.h"

#include <chrono>
#include <initializer_list>
#include <thread>

namespace {

constexpr ULONGLONG kVolume = 64 * kMiB;

class ExfatReclaimTest : public EngineTest {
protected:
    void Boot(double rate) {
        tvnt::BootOptions options;
        options.ClockRate = rate;
        ASSERT_EQ(tvnt::Boot(options), STATUS_SUCCESS);
        ASSERT_EQ(PxLookasideCreateAll(), STATUS_SUCCESS);
    }
    void SetUp() override { Boot(1000); } // a 30 s pass takes 30 ms

    // exFAT with default (4 KiB) clusters over the whole volume, or behind a partition
    // table at sector 1.
    static void Format(TvBackend *b, bool partitioned) {
        ULONGLONG offset = 0;
        if (partitioned) {
            ASSERT_EQ(ImgWritePartitionTable(b), STATUS_SUCCESS);
            offset = 512;
        }
        ASSERT_EQ(FormattingFormatStore(b->store, 0, TvMakeFormatSpec(TV_FS_EXFAT, 0), "RECLAIM", offset, 0),
                  STATUS_SUCCESS);
    }
    static ULONGLONG Cluster(const StoreReclaimExfatLayout &l, ULONGLONG index) {
        return (ULONGLONG)l.heapOffset * l.bytesPerSector + index * l.clusterSize + l.partitionOffset;
    }
    // First cluster index starting at or after a byte offset.
    static ULONGLONG ClusterAtOrAfter(const StoreReclaimExfatLayout &l, ULONGLONG offset) {
        ULONGLONG heap = Cluster(l, 0);
        return (offset - heap + l.clusterSize - 1) / l.clusterSize;
    }
    // Sets or clears the bitmap bits of clusters [first, first + count), as a file system does.
    static void MarkClusters(TvBackend *b, const StoreReclaimExfatLayout &l, ULONGLONG first, ULONGLONG count,
                             bool used) {
        ULONGLONG from = first / 8, to = (first + count + 7) / 8;
        std::vector<UCHAR> bytes;
        ASSERT_EQ(Read(b, l.bitmapOffset + from, (ULONG)(to - from), &bytes), STATUS_SUCCESS);
        for (ULONGLONG c = first; c < first + count; c++) {
            UCHAR bit = (UCHAR)(1u << (c % 8));
            bytes[c / 8 - from] = used ? bytes[c / 8 - from] | bit : bytes[c / 8 - from] & ~bit;
        }
        ASSERT_EQ(Write(b, l.bitmapOffset + from, bytes), STATUS_SUCCESS);
    }
    // A "file": its clusters marked used and filled with a pattern.
    static std::vector<UCHAR> MakeFile(TvBackend *b, const StoreReclaimExfatLayout &l, ULONGLONG first, ULONGLONG count,
                                       UCHAR seed) {
        MarkClusters(b, l, first, count, true);
        auto data = Pattern(count * l.clusterSize, seed);
        EXPECT_EQ(Write(b, Cluster(l, first), data), STATUS_SUCCESS);
        return data;
    }
    // The reclaim thread holds the busy flag while it discards; senders retry then.
    static NTSTATUS Read(TvBackend *b, ULONGLONG offset, ULONG length, std::vector<UCHAR> *data) {
        NTSTATUS status;
        while ((status = EngineTest::Read(b, offset, length, data)) == STATUS_DEVICE_BUSY) {
            std::this_thread::yield();
        }
        return status;
    }
    static NTSTATUS Write(TvBackend *b, ULONGLONG offset, const std::vector<UCHAR> &data) {
        NTSTATUS status;
        while ((status = EngineTest::Write(b, offset, data)) == STATUS_DEVICE_BUSY) {
            std::this_thread::yield();
        }
        return status;
    }
    static NTSTATUS Layout(TvBackend *b, StoreReclaimExfatLayout *l) {
        NTSTATUS status;
        while ((status = StoreReclaimReadExfatLayout(b->store, l)) == STATUS_DEVICE_BUSY) {
            std::this_thread::yield();
        }
        return status;
    }
    template <typename F> static bool Within(std::chrono::milliseconds limit, F condition) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    static bool Holds(TvBackend *b, ULONGLONG offset, const std::vector<UCHAR> &data) {
        std::vector<UCHAR> got;
        return Read(b, offset, (ULONG)data.size(), &got) == STATUS_SUCCESS && got == data;
    }
    static bool ReadsZero(TvBackend *b, ULONGLONG offset, ULONG length) {
        std::vector<UCHAR> got;
        return Read(b, offset, length, &got) == STATUS_SUCCESS &&
               std::all_of(got.begin(), got.end(), [](UCHAR c) { return c == 0; });
    }
    // The chunk count as the statistics query takes it, under the store's lock.
    static ULONG Allocated(TvBackend *b) {
        ULONGLONG chunks = 0;
        ImgGetStatistics(b, nullptr, &chunks, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        return (ULONG)chunks;
    }
    // Chunks freed by the release thread come off it meanwhile.
    static LONG64 StoreMemory() { return ReadNoFence64(&StatsAllocatedMemory); }
    static LONG Stage(StoreReclaimContext *context) { return ReadAcquire(&context->stage); }
    // Waits until the thread has been seen in each stage in turn. A pass that read the
    // bitmap twice goes from RECLAIM_WAITING_TO_REREAD back to RECLAIM_WAITING.
    static bool Through(StoreReclaimContext *context, std::initializer_list<LONG> stages) {
        for (LONG stage : stages) {
            if (!Within(std::chrono::seconds(30), [&] { return Stage(context) == stage; })) {
                return false;
            }
        }
        return true;
    }
    // Ends the thread as StoreReclaimStop does, but keeps the context, whose figures are then
    // settled; the backend's release frees it.
    static bool EndThread(StoreReclaimContext *context) {
        InterlockedExchange(&context->stop, 1);
        KeSetEvent(&context->stopEvent, 0, FALSE);
        return Within(std::chrono::seconds(30), [&] { return Stage(context) == RECLAIM_ENDED; });
    }
};

TEST_F(ExfatReclaimTest, LayoutFoundPlainAndBehindPartitionTable) {
    for (bool partitioned : {false, true}) {
        SCOPED_TRACE(partitioned ? "partitioned" : "plain");
        TvBackend *b = Make(kDynamic, kVolume);
        Format(b, partitioned);
        StoreReclaimExfatLayout l = {};
        ASSERT_EQ(Layout(b, &l), STATUS_SUCCESS);
        EXPECT_EQ(l.bytesPerSector, 512u);
        EXPECT_EQ(l.sectorsPerCluster, 8u);
        EXPECT_EQ(l.clusterSize, 4096u);
        EXPECT_EQ(l.partitionOffset, partitioned ? 512u : 0u);
        EXPECT_EQ(l.heapOffset, 257u);
        EXPECT_EQ(l.clusterCount, 16351u); // (N - 257) div 8 either way
        EXPECT_EQ(l.volumeLength, (kVolume - l.partitionOffset) / 512);
        EXPECT_EQ(l.bitmapFirstCluster, 2u);
        EXPECT_EQ(l.bitmapLength, 2048u);
        EXPECT_EQ(l.bitmapOffset, 257u * 512 + l.partitionOffset);
    }
}

// Each row damages one field of a good layout; none may be taken for exFAT.
TEST_F(ExfatReclaimTest, DamagedLayoutsAreRefused) {
    struct Row {
        const char *name;
        ULONGLONG offset; // in the volume; root entries from 0x10000 + (root cluster - 2) * 4096
        std::vector<UCHAR> bytes;
        NTSTATUS expected;
    };
    const ULONGLONG root = 257 * 512 + 3 * 4096; // root directory at cluster 5
    const Row rows[] = {
        {"name", 3, {'N', 'T', 'F', 'S'}, STATUS_UNRECOGNIZED_VOLUME},
        {"must-be-zero area", 40, {1}, STATUS_UNRECOGNIZED_VOLUME},
        {"sector shift 13", 108, {13}, STATUS_UNRECOGNIZED_VOLUME},
        {"cluster shift 26", 109, {26}, STATUS_UNRECOGNIZED_VOLUME},
        {"cluster count 0", 92, {0, 0, 0, 0}, STATUS_UNRECOGNIZED_VOLUME},
        {"root cluster 1", 96, {1, 0, 0, 0}, STATUS_UNRECOGNIZED_VOLUME},
        {"heap over the FAT", 88, {130, 0, 0, 0}, STATUS_UNRECOGNIZED_VOLUME},
        {"FAT in the boot region", 80, {12, 0, 0, 0}, STATUS_UNRECOGNIZED_VOLUME},
        {"volume past the store", 72, {0, 0, 0, 0, 1, 0, 0, 0}, STATUS_UNRECOGNIZED_VOLUME},
        {"clusters past the volume", 92, {0x00, 0x50, 0, 0}, STATUS_UNRECOGNIZED_VOLUME},
        {"no bitmap entry", root + 32, {0}, STATUS_UNRECOGNIZED_VOLUME},
        {"bitmap past the heap", root + 32 + 20, {0xFF, 0x3F, 0, 0}, STATUS_UNRECOGNIZED_VOLUME},
        {"bitmap too short", root + 32 + 24, {0x10, 0, 0, 0, 0, 0, 0, 0}, STATUS_UNRECOGNIZED_VOLUME},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TvBackend *b = Make(kDynamic, kVolume);
        Format(b, false);
        ASSERT_EQ(StoreWriteBuffer(b->store, row.bytes.data(), row.offset, (ULONG)row.bytes.size()), STATUS_SUCCESS);
        StoreReclaimExfatLayout l = {};
        EXPECT_EQ(StoreReclaimReadExfatLayout(b->store, &l), row.expected);
    }
    TvBackend *empty = Make(kDynamic, kVolume);
    StoreReclaimExfatLayout l = {};
    EXPECT_EQ(StoreReclaimReadExfatLayout(empty->store, &l), STATUS_UNRECOGNIZED_VOLUME);
    EXPECT_EQ(StoreReclaimReadExfatLayout(nullptr, &l), STATUS_INVALID_PARAMETER);
}

TEST_F(ExfatReclaimTest, DeletedFilesGoBackUsedClustersStay) {
    for (bool partitioned : {false, true}) {
        SCOPED_TRACE(partitioned ? "partitioned" : "plain");
        TvBackend *b = Make(kDiscard, kVolume);
        ASSERT_NE(b->store->reclaim, nullptr);
        // The volume is laid out with no reclaim thread reading it; the one started
        // afterwards finds the files deleted from its first read on.
        StoreReclaimStop(b->store);
        Format(b, partitioned);
        StoreReclaimExfatLayout l = {};
        ASSERT_EQ(Layout(b, &l), STATUS_SUCCESS);

        // A kept file across the chunk 2/3 border, a deleted one from mid chunk 4 to mid
        // chunk 8, a deleted one just after the first, a kept one in chunk 8 after that.
        ULONGLONG a = ClusterAtOrAfter(l, 3 * kChunk) - 8;
        auto fileA = MakeFile(b, l, a, 16, 1);
        ULONGLONG c = a + 16;
        MakeFile(b, l, c, 32, 2);
        ULONGLONG bFirst = ClusterAtOrAfter(l, 4 * kChunk + kChunk / 2);
        ULONGLONG bCount = ClusterAtOrAfter(l, 8 * kChunk + kChunk / 2) - bFirst;
        MakeFile(b, l, bFirst, bCount, 3);
        ULONGLONG d = bFirst + bCount;
        auto fileD = MakeFile(b, l, d, 4, 4);
        ASSERT_EQ(Allocated(b), 8u); // 0, 2, 3, 4, 5, 6, 7, 8
        MarkClusters(b, l, c, 32, false);
        MarkClusters(b, l, bFirst, bCount, false);

        ASSERT_EQ(StoreReclaimStart(b->store), STATUS_SUCCESS);
        auto *context = b->store->reclaim;
        ASSERT_TRUE(
            Through(context, {RECLAIM_WAITING_TO_REREAD, RECLAIM_WAITING, RECLAIM_WAITING_TO_REREAD, RECLAIM_WAITING}));
        ASSERT_TRUE(Within(std::chrono::seconds(30),
                           [&] { return Allocated(b) == 4u && StoreMemory() == (LONG64)(4 * kChunk); }))
            << "chunks " << Allocated(b);
        ASSERT_TRUE(EndThread(context));
        EXPECT_GE(context->completedPasses, 2u);
        EXPECT_GT(context->clustersReleased, 0u);
        EXPECT_TRUE(Holds(b, Cluster(l, a), fileA));
        EXPECT_TRUE(Holds(b, Cluster(l, d), fileD));
        EXPECT_TRUE(ReadsZero(b, Cluster(l, c), 32 * 4096));
        EXPECT_TRUE(ReadsZero(b, Cluster(l, bFirst), (ULONG)(bCount * 4096)));
        // The file system's own structures are untouched.
        StoreReclaimExfatLayout again = {};
        ASSERT_EQ(Layout(b, &again), STATUS_SUCCESS);
        EXPECT_EQ(memcmp(&again, &l, sizeof l), 0);
        ImgReleaseBackend(&b);
        backends_.clear();
    }
}

class ExfatReclaimSlowTest : public ExfatReclaimTest {
protected:
    void SetUp() override { Boot(100); } // the 10 s between the reads take 100 ms
};

TEST_F(ExfatReclaimSlowTest, ClusterAllocatedBetweenReadsIsKept) {
    TvBackend *b = Make(kDiscard, kVolume);
    StoreReclaimStop(b->store); // started again once the volume is formatted
    Format(b, false);
    StoreReclaimExfatLayout l = {};
    ASSERT_EQ(Layout(b, &l), STATUS_SUCCESS);
    ASSERT_EQ(StoreReclaimStart(b->store), STATUS_SUCCESS);
    auto *context = b->store->reclaim;
    ASSERT_TRUE(Within(std::chrono::seconds(30), [&] { return Stage(context) == RECLAIM_WAITING_TO_REREAD; }));
    // Allocated after the first read saw it free.
    ULONGLONG e = ClusterAtOrAfter(l, 10 * kChunk);
    auto file = MakeFile(b, l, e, 64, 7);
    // The pass under way ends, and one more goes by whole.
    ASSERT_TRUE(Through(context, {RECLAIM_WAITING, RECLAIM_WAITING_TO_REREAD, RECLAIM_WAITING}));
    EXPECT_TRUE(Holds(b, Cluster(l, e), file));
    // Deleted, it goes back.
    MarkClusters(b, l, e, 64, false);
    ASSERT_TRUE(Within(std::chrono::seconds(30), [&] { return Allocated(b) == 1u; }));
    EXPECT_TRUE(ReadsZero(b, Cluster(l, e), 64 * 4096));
    ASSERT_TRUE(EndThread(context));
    EXPECT_GE(context->completedPasses, 2u); // the passes seen went through the release
}

TEST_F(ExfatReclaimTest, NoFileSystemNothingDiscarded) {
    TvBackend *b = Make(kDiscard, kVolume);
    auto data = Pattern(3 * kChunk, 5);
    ASSERT_EQ(Write(b, kChunk, data), STATUS_SUCCESS);
    auto *context = b->store->reclaim;
    // Ten first waits go by: the thread has looked for a file system again and again.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(EndThread(context));
    EXPECT_EQ(context->layoutValid, 0);
    EXPECT_EQ(context->completedPasses, 0u);
    EXPECT_EQ(Allocated(b), 3u);
    EXPECT_TRUE(Holds(b, kChunk, data));
}

} // namespace
