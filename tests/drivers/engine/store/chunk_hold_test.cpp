// Hold slots: a slot names one chunk until its holder drops it and is refused to a second
// holder meanwhile; a transfer nested inside another's copy falls back to a counted hold;
// more threads than processors share the slots while the release thread takes chunks, and
// every hold ends. Meant to run under the sanitizers.
#include "engine_fixture.h"

#include "store/discard.h"
#include "store/exfat_reclaim.h"
#include "store/store_internal.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

namespace {

constexpr ULONGLONG kChunk = 2 * kMiB;
constexpr ULONG kDiscard = TV_MOUNT_MEMORY | TV_MOUNT_DYNAMIC | TV_MOUNT_DISCARD;

class ChunkHoldTest : public EngineTest {
protected:
    static StoreChunk *ChunkOf(TvBackend *b, ULONGLONG number) { return StoreLookupChunkLocked(b->store, number); }
    // No hold of either kind names the chunk.
    static bool Free(StoreChunk *chunk) { return ReadNoFence(&chunk->users) == 0 && !StoreChunkInHoldSlot(chunk); }
};

// Keeps the calling thread on one processor, so that its slot stays the same.
class OnOneProcessor {
public:
    OnOneProcessor() {
        sched_getaffinity(0, sizeof before_, &before_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    ~OnOneProcessor() { sched_setaffinity(0, sizeof before_, &before_); }

private:
    cpu_set_t before_;
};

TEST_F(ChunkHoldTest, SlotNamesOneChunkUntilDropped) {
    StoreChunk a = {}, b = {};
    OnOneProcessor pinned;
    ULONG hold = StoreTakeHoldSlot(&a);
    ASSERT_NE(hold, 0u);
    EXPECT_TRUE(StoreChunkInHoldSlot(&a));
    EXPECT_FALSE(StoreChunkInHoldSlot(&b));
    EXPECT_EQ(StoreTakeHoldSlot(&b), 0u) << "a taken slot went to a second holder";
    EXPECT_FALSE(StoreChunkInHoldSlot(&b));
    StoreDropHoldSlot(hold);
    EXPECT_FALSE(StoreChunkInHoldSlot(&a));
    ULONG again = StoreTakeHoldSlot(&b);
    EXPECT_EQ(again, hold);
    StoreDropHoldSlot(again);
}

// The outer read's copy reads another chunk of the same store on the same thread: the
// inner hold cannot have the slot the outer one holds, and both end.
TvStore *gNestedStore;
std::vector<UCHAR> gNestedGot;
NTSTATUS gNestedStatus;

VOID NestedCopy(PVOID destination, const VOID *source, SIZE_T count) {
    std::memcpy(destination, source, count);
    gNestedGot.assign(4096, 0);
    StoreStatusBlock status = {};
    StoreRead(gNestedStore, gNestedGot.data(), kChunk + 8192, 4096, &status, StoreCopyPlain);
    gNestedStatus = status.Status;
}

TEST_F(ChunkHoldTest, TransferInsideACopyTakesACountedHold) {
    TvBackend *b = Make(kDynamic, 2 * kChunk);
    auto data = Pattern(2 * kChunk, 5);
    ASSERT_EQ(Write(b, 0, data), STATUS_SUCCESS);
    gNestedStore = b->store;
    OnOneProcessor pinned;
    std::vector<UCHAR> got(4096);
    StoreStatusBlock status = {};
    ASSERT_EQ(StoreRead(b->store, got.data(), 4096, 4096, &status, NestedCopy), STATUS_SUCCESS);
    EXPECT_EQ(status.Status, STATUS_SUCCESS);
    EXPECT_EQ(gNestedStatus, STATUS_SUCCESS);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + 4096));
    EXPECT_TRUE(std::equal(gNestedGot.begin(), gNestedGot.end(), data.begin() + kChunk + 8192));
    EXPECT_TRUE(Free(ChunkOf(b, 0)));
    EXPECT_TRUE(Free(ChunkOf(b, 1)));
}

// Transfers that leave no hold behind, whatever path they took: within one chunk (a slot),
// across two and over many (counted), reads and rewrites, a failed one.
TEST_F(ChunkHoldTest, EveryTransferEndsItsHolds) {
    TvBackend *b = Make(kDynamic, 4 * kChunk);
    ASSERT_EQ(Write(b, 0, Pattern(4 * kChunk, 9)), STATUS_SUCCESS);
    const struct {
        const char *name;
        ULONGLONG offset;
        ULONG length;
    } cases[] = {{"one page", 4096, 4096},
                 {"one chunk, whole", kChunk, (ULONG)kChunk},
                 {"across two chunks", kChunk - 4096, 8192},
                 {"over all of them", 0, (ULONG)(4 * kChunk)},
                 {"past the end", 4 * kChunk - 4096, 8192}};
    for (const auto &c : cases) {
        for (bool write : {false, true}) {
            std::vector<UCHAR> buffer(c.length, 3);
            StoreStatusBlock status = {};
            if (write) {
                StoreWrite(b->store, 0, buffer.data(), c.offset, c.length, &status, StoreCopyPlain);
            } else {
                StoreRead(b->store, buffer.data(), c.offset, c.length, &status, StoreCopyPlain);
            }
            for (ULONGLONG n = 0; n < 4; n++) {
                EXPECT_TRUE(Free(ChunkOf(b, n))) << c.name << (write ? ", write" : ", read") << ", chunk " << n;
            }
        }
    }
}

class ChunkHoldStressTest : public ChunkHoldTest {
protected:
    void SetUp() override {
        tvnt::BootOptions options;
        options.ClockRate = 2000; // release thread: minimum age 2.5 ms, delay 0.5 ms
        ASSERT_EQ(tvnt::Boot(options), STATUS_SUCCESS);
        ASSERT_EQ(PxLookasideCreateAll(), STATUS_SUCCESS);
    }
};

// Twice as many threads as processors read and rewrite pages, so that slots are often
// taken and holds fall back to counting; the chunks past the first are discarded while
// read, and the release thread takes them. Each thread's own page of chunk 0 keeps its
// data; at the end nothing is held and all memory goes back.
TEST_F(ChunkHoldStressTest, MoreThreadsThanProcessorsShareTheSlots) {
    constexpr ULONG kChunks = 8;
    const ULONG threadCount = 2 * std::max(2u, std::thread::hardware_concurrency());
    TvBackend *b = Make(kDiscard, kChunks * kChunk);
    ReclaimStop(b->store);
    ASSERT_EQ(Write(b, 0, Pattern(kChunks * kChunk, 4)), STATUS_SUCCESS);
    std::atomic<ULONG> bad{0};
    std::atomic<bool> done{false};
    auto transfers = [&](ULONG id) {
        std::mt19937 random(id);
        auto mine = Pattern(4096, (UCHAR)(id + 20));
        std::vector<UCHAR> got(4096);
        while (!done) {
            ULONGLONG offset = (1 + random() % (kChunks - 1)) * kChunk + (random() % 512) * 4096ull;
            StoreStatusBlock status = {};
            StoreRead(b->store, got.data(), offset, 4096, &status, StoreCopyPlain);
            if (status.Status != STATUS_SUCCESS) {
                bad++;
            }
            if (Write(b, id * 4096ull, mine) != STATUS_SUCCESS || Read(b, id * 4096ull, 4096, &got) != STATUS_SUCCESS ||
                got != mine) {
                bad++;
            }
        }
    };
    std::vector<std::thread> threads;
    for (ULONG id = 0; id < threadCount; id++) {
        threads.emplace_back(transfers, id);
    }
    std::mt19937 random(7);
    for (int round = 0; round < 300; round++) {
        StoreDataSetRange range = {(1 + random() % (kChunks - 1)) * kChunk, kChunk};
        if (StoreDiscardRange(b->store, &range, 1) != STATUS_SUCCESS) {
            bad++;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    done = true;
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(bad.load(), 0u);
    ULONGLONG released = 0;
    BackendGetStatistics(b, nullptr, nullptr, nullptr, nullptr, &released, nullptr, nullptr, nullptr);
    EXPECT_GT(released, 0u) << "the release thread never ran into the transfers";
    for (ULONGLONG n = 0; n < kChunks; n++) {
        if (StoreChunk *chunk = ChunkOf(b, n)) {
            EXPECT_TRUE(Free(chunk)) << "chunk " << n;
        }
    }
    StoreDataSetRange all = {0, kChunks * kChunk};
    ASSERT_EQ(StoreDiscardRange(b->store, &all, 1), STATUS_SUCCESS);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ReadNoFence64(&StoreAllocatedMemory) != 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(ReadNoFence64(&StoreAllocatedMemory), 0);
}

} // namespace
