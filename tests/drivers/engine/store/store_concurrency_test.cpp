// Races the store must survive: two writers making one chunk, readers while the extent
// tree grows, release while writes are in flight, and exclusive holds among writers. Meant to run under the sanitizers.
#include "engine_fixture.h"
#include "store/store_internal.h"

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

class StoreConcurrencyTest : public EngineTest {};

// Release against writes: one write stays inside the store until the other writers have
// met the busy flag and stopped, so that release has a write to wait for and the backend
// outlives every call into it.
std::atomic<bool> gPinned;
std::atomic<ULONG> gWritersLeft;

VOID PinnedCopy(PVOID destination, const VOID *source, SIZE_T count) {
    gPinned = true;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (gWritersLeft.load() != 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::yield();
    }
    std::memcpy(destination, source, count);
}

// Two writers into one new 2 MiB span at once: in a dynamic store they race to make its
// chunk, in a full store to fill a block no write reached, one through the memory file and
// the other through the mapping or both through the file.
TEST_F(StoreConcurrencyTest, TwoWritersMakeOneChunk) {
    const ULONG rounds = 32;
    for (ULONG flags : {kDynamic, kFull}) {
        TvBackend *b = Make(flags, rounds * 2 * kMiB);
        std::barrier sync(2);
        auto writer = [&](ULONG half) {
            auto data = Pattern(kMiB, (UCHAR)(half + 1));
            for (ULONG r = 0; r < rounds; r++) {
                sync.arrive_and_wait();
                EXPECT_EQ(Write(b, r * 2 * kMiB + half * kMiB, data), STATUS_SUCCESS);
            }
        };
        std::thread a(writer, 0), c(writer, 1);
        a.join();
        c.join();
        if (flags == kDynamic) {
            EXPECT_EQ(b->store->allocatedChunks, rounds);
            EXPECT_EQ(StatsAllocatedMemory, (LONG64)(rounds * 2 * kMiB));
        }
        for (ULONG r = 0; r < rounds; r++) {
            std::vector<UCHAR> got;
            ASSERT_EQ(Read(b, r * 2 * kMiB, 2 * kMiB, &got), STATUS_SUCCESS);
            auto first = Pattern(kMiB, 1), second = Pattern(kMiB, 2);
            EXPECT_TRUE(std::equal(first.begin(), first.end(), got.begin())) << flags << " round " << r;
            EXPECT_TRUE(std::equal(second.begin(), second.end(), got.begin() + kMiB)) << flags << " round " << r;
        }
    }
}

TEST_F(StoreConcurrencyTest, ReadersDuringTreeGrowth) {
    TvBackend *b = Make(kFull, 2 * kMiB);
    auto block = Pattern(4096, 7);
    ASSERT_EQ(Write(b, 0, block), STATUS_SUCCESS);
    std::atomic<bool> done{false};
    std::atomic<ULONG> bad{0};
    auto reader = [&] {
        std::vector<UCHAR> got(4096);
        ULONG i = 0;
        while (!done.load()) {
            ULONGLONG size = StoreGetSize(b->store);
            ULONGLONG offset = (i++ * 7919ull * 4096) % size / 4096 * 4096;
            StoreStatusBlock status = {};
            StoreRead(b->store, got.data(), offset, 4096, &status, StoreCopyPlain);
            // Every offset below the size seen is readable: the old tree or the new one.
            if (status.Status != STATUS_SUCCESS || status.Information != 4096) {
                bad++;
            }
            if (offset == 0 && got != block) {
                bad++;
            }
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; i++) {
        readers.emplace_back(reader);
    }
    for (ULONG step = 2; step <= 40; step++) {
        ASSERT_EQ(StoreResize(b->store, step * 2 * kMiB), STATUS_SUCCESS);
    }
    done = true;
    for (auto &t : readers) {
        t.join();
    }
    EXPECT_EQ(bad.load(), 0u);
    EXPECT_EQ(StoreGetSize(b->store), 80 * kMiB);
}

TEST_F(StoreConcurrencyTest, ReleaseAgainstWritesInFlight) {
    for (ULONG flags : {kDynamic, kFull}) {
        TvBackend *b = nullptr;
        ULONG problem = 0;
        ASSERT_EQ(ImgCreateBackend(flags, 0, 64 * kMiB, nullptr, &b, &problem), STATUS_SUCCESS);
        gPinned = false;
        gWritersLeft = 3;
        std::atomic<ULONG> started{0};
        auto writer = [&](int id) {
            auto data = Pattern(256 * 1024, (UCHAR)id);
            if (id == 0) {
                // Writer 0's one write is the pinned one, at the first piece of its quarter.
                StoreStatusBlock block = {};
                EXPECT_EQ(StoreWrite(b->store, 0, data.data(), 0, (ULONG)data.size(), &block, PinnedCopy),
                          STATUS_SUCCESS);
                return;
            }
            for (ULONG i = 0;; i++) {
                StoreStatusBlock block = {};
                // Each writer keeps to its own quarter of the pieces: writes race with the release, not
                // with each other.
                NTSTATUS status = StoreWrite(b->store, 0, data.data(), ((4 * i + id) % 200) * 256 * 1024ull,
                                             (ULONG)data.size(), &block, StoreCopyPlain);
                started++;
                if (status == STATUS_DEVICE_BUSY) {
                    gWritersLeft--;
                    return; // the backend is going away: its sender stops using it
                }
                EXPECT_EQ(status, STATUS_SUCCESS);
            }
        };
        std::vector<std::thread> writers;
        for (int i = 0; i < 4; i++) {
            writers.emplace_back(writer, i);
        }
        while (!gPinned.load() || started.load() < 40) {
            std::this_thread::yield();
        }
        // Release waits for the writes inside; a writer that finds the backend busy stops.
        TvBackend *doomed = b;
        std::thread releaser([&] { ImgReleaseBackend(&doomed); });
        for (auto &t : writers) {
            t.join();
        }
        releaser.join();
        EXPECT_EQ(doomed, nullptr);
        EXPECT_EQ(StatsAllocatedMemory, 0);
    }
}

// Exclusive holds among writers on every processor: a hold begins only once no write is
// inside, and no write gets inside while it lasts, whichever processors the writers enter
// and leave on.
std::atomic<bool> gHeld;
std::atomic<ULONG> gInside;
std::atomic<ULONG> gOverlaps;

VOID WatchedCopy(PVOID destination, const VOID *source, SIZE_T count) {
    gInside++;
    if (gHeld.load()) {
        gOverlaps++;
    }
    std::memcpy(destination, source, count);
    gInside--;
}

TEST_F(StoreConcurrencyTest, ExclusiveHoldsAmongWriters) {
    TvBackend *b = nullptr;
    ULONG problem = 0;
    ASSERT_EQ(ImgCreateBackend(kDynamic, 0, 16 * kMiB, nullptr, &b, &problem), STATUS_SUCCESS);
    gHeld = false;
    gInside = 0;
    gOverlaps = 0;
    std::atomic<bool> stop{false};
    std::atomic<ULONG> written{0}, refused{0};
    std::vector<std::thread> writers;
    for (int id = 0; id < 6; id++) {
        writers.emplace_back([&, id] {
            auto data = Pattern(4096, (UCHAR)id);
            for (ULONG i = 0; !stop.load(); i++) {
                StoreStatusBlock block = {};
                ULONGLONG offset = ((i * 6 + id) % 4096) * 4096ull;
                NTSTATUS status = StoreWrite(b->store, 0, data.data(), offset, 4096, &block, WatchedCopy);
                if (status == STATUS_DEVICE_BUSY) {
                    refused++;
                    std::this_thread::yield();
                } else {
                    EXPECT_EQ(status, STATUS_SUCCESS);
                    written++;
                }
            }
        });
    }
    for (int round = 0; round < 200; round++) {
        ASSERT_EQ(StoreBeginExclusive(b->store), STATUS_SUCCESS);
        gHeld = true;
        EXPECT_EQ(gInside.load(), 0u) << "a write was still inside when the hold began";
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        gHeld = false;
        StoreEndExclusive(b->store);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    stop = true;
    for (auto &t : writers) {
        t.join();
    }
    EXPECT_EQ(gOverlaps.load(), 0u);
    EXPECT_GT(written.load(), 0u);
    EXPECT_GT(refused.load(), 0u) << "no writer ever met a hold";
    EXPECT_EQ(StoreFlightCount(&b->store->inFlight), 0);
    ImgReleaseBackend(&b);
}

} // namespace
