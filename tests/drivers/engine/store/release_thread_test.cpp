// The release thread on a fast kernel clock: chunks discarded whole go back after they
// have been empty for the minimum age and in the delay ring for the delay, never before;
// writes racing with release keep their chunks and data; release stops the thread. The
// release thread's figures are read as the statistics query gives them.
#include "engine_fixture.h"

#include "store/discard.h"
#include "store/exfat_reclaim.h"
#include "store/store_internal.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

namespace {

constexpr ULONGLONG kSecond = 10000000; // interrupt time units

class ReleaseThreadTest : public EngineTest {
protected:
    void Boot(double rate) {
        tvnt::BootOptions options;
        options.ClockRate = rate;
        ASSERT_EQ(tvnt::Boot(options), STATUS_SUCCESS);
        ASSERT_EQ(PxLookasideCreateAll(), STATUS_SUCCESS);
    }
    void SetUp() override { Boot(200); } // 5 s of kernel time take 25 ms

    // Polls until the condition holds or real time runs out.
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
    static NTSTATUS Discard(TvBackend *b, ULONGLONG offset, ULONGLONG length) {
        StoreDataSetRange range = {offset, length};
        return StoreDiscardRange(b->store, &range, 1);
    }
    struct Figures {
        ULONGLONG chunks, bytes, empty, releasedChunks, releasedBytes, passes;
    };
    static Figures Statistics(TvBackend *b) {
        Figures f = {};
        ImgGetStatistics(b, nullptr, &f.chunks, &f.bytes, &f.empty, &f.releasedChunks, &f.releasedBytes, &f.passes,
                         nullptr);
        return f;
    }
    static ULONG Allocated(TvBackend *b) { return (ULONG)Statistics(b).chunks; }
    // Chunks freed by the release thread come off it meanwhile.
    static LONG64 StoreMemory() { return ReadNoFence64(&StatsAllocatedMemory); }
};

TEST_F(ReleaseThreadTest, WholeChunkGoesBackAfterMinimumAgeAndDelay) {
    TvBackend *b = Make(kDiscard, 4 * kChunk);
    ASSERT_EQ(b->store->releaseRunning, 1);
    ASSERT_EQ(Write(b, 0, Pattern(3 * kChunk, 4)), STATUS_SUCCESS);
    ASSERT_EQ(StoreMemory(), (LONG64)(3 * kChunk));

    ULONGLONG discarded = KeQueryInterruptTime();
    ASSERT_EQ(Discard(b, kChunk, kChunk), STATUS_SUCCESS);            // the middle chunk, whole
    ASSERT_EQ(Discard(b, 2 * kChunk, kChunk - 4096), STATUS_SUCCESS); // all but its last page
    ASSERT_TRUE(Within(std::chrono::seconds(20), [&] { return Statistics(b).releasedChunks == 1; }));
    ULONGLONG released = KeQueryInterruptTime();
    EXPECT_EQ(Allocated(b), 2u);
    EXPECT_EQ(Statistics(b).releasedBytes, kChunk);
    ASSERT_TRUE(Within(std::chrono::seconds(20), [&] { return StoreMemory() == (LONG64)(2 * kChunk); }));
    ULONGLONG freed = KeQueryInterruptTime();
    // Lower bounds hold whatever the polling delay: empty for 5 s, then 1 s in the ring.
    EXPECT_GE(released - discarded, 5 * kSecond);
    EXPECT_GE(freed - discarded, 6 * kSecond);
    // A pass is counted when it ends, which may be after the chunk it released is freed.
    EXPECT_TRUE(Within(std::chrono::seconds(20), [&] { return Statistics(b).passes >= 1u; }));

    // The partly discarded chunk stays; the released range reads as zeros.
    std::vector<UCHAR> got;
    ASSERT_EQ(Read(b, kChunk, (ULONG)kChunk, &got), STATUS_SUCCESS);
    EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](UCHAR c) { return c == 0; }));
    auto data = Pattern(3 * kChunk, 4);
    ASSERT_EQ(Read(b, 0, (ULONG)kChunk, &got), STATUS_SUCCESS);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
    // Writing into released space makes a new chunk.
    ASSERT_EQ(Write(b, kChunk, Pattern(512, 8)), STATUS_SUCCESS);
    EXPECT_EQ(Allocated(b), 3u);
}

TEST_F(ReleaseThreadTest, ChunkWrittenBeforeReleaseKeepsItsData) {
    TvBackend *b = Make(kDiscard, 2 * kChunk);
    ASSERT_EQ(Write(b, 0, Pattern(kChunk, 1)), STATUS_SUCCESS);
    ASSERT_EQ(Discard(b, 0, kChunk), STATUS_SUCCESS);
    auto page = Pattern(4096, 2);
    ASSERT_EQ(Write(b, 8192, page), STATUS_SUCCESS);
    // Several passes later it is still there.
    ULONGLONG passes = Statistics(b).passes;
    ASSERT_TRUE(Within(std::chrono::seconds(20), [&] { return Statistics(b).passes >= passes + 3; }));
    EXPECT_EQ(Allocated(b), 1u);
    EXPECT_EQ(Statistics(b).releasedChunks, 0u);
    std::vector<UCHAR> got;
    ASSERT_EQ(Read(b, 8192, 4096, &got), STATUS_SUCCESS);
    EXPECT_EQ(got, page);
}

// The processors the test may run on (those of its main thread, which stays unbound), and
// a move of the calling thread to the n-th of them (wrapping): holds are taken and dropped
// on different processors at once, and a transfer may end on another than it began.
std::vector<int> AllowedProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(getpid(), sizeof allowed, &allowed);
    std::vector<int> processors;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
        if (CPU_ISSET(cpu, &allowed)) {
            processors.push_back(cpu);
        }
    }
    return processors;
}

void MoveToProcessor(const std::vector<int> &processors, size_t n) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processors[n % processors.size()], &one);
    sched_setaffinity(0, sizeof one, &one);
}

// A read holds its chunk: while its copy runs, the chunk, discarded whole meanwhile,
// outlives pass after pass, though reads on other processors take and drop it meanwhile;
// it goes back once the read is done, which ends on another processor than it began.
std::atomic<bool> gCopying;
std::atomic<bool> gCopyMayEnd;

VOID HeldCopy(PVOID destination, const VOID *source, SIZE_T count) {
    gCopying = true;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!gCopyMayEnd && std::chrono::steady_clock::now() < end) {
        std::this_thread::yield();
    }
    MoveToProcessor(AllowedProcessors(), 0);
    std::memcpy(destination, source, count);
}

TEST_F(ReleaseThreadTest, ChunkStaysWhileAReadCopiesFromIt) {
    TvBackend *b = Make(kDiscard, 2 * kChunk);
    StoreReclaimStop(b->store);
    ASSERT_EQ(Write(b, kChunk, Pattern(kChunk, 6)), STATUS_SUCCESS);
    gCopying = false;
    gCopyMayEnd = false;
    const std::vector<int> processors = AllowedProcessors();
    std::thread reader([&] {
        MoveToProcessor(processors, processors.size() - 1);
        std::vector<UCHAR> got(4096);
        StoreStatusBlock status = {};
        StoreRead(b->store, got.data(), kChunk + 4096, 4096, &status, HeldCopy);
        EXPECT_EQ(status.Status, STATUS_SUCCESS);
    });
    ASSERT_TRUE(Within(std::chrono::seconds(20), [] { return gCopying.load(); }));
    ASSERT_EQ(Discard(b, kChunk, kChunk), STATUS_SUCCESS);
    std::atomic<bool> othersDone{false};
    std::vector<std::thread> others;
    for (size_t n = 0; n + 1 < std::min<size_t>(processors.size(), 4); n++) {
        others.emplace_back([&, n] {
            MoveToProcessor(processors, n);
            std::vector<UCHAR> got(4096);
            while (!othersDone) {
                StoreStatusBlock status = {};
                StoreRead(b->store, got.data(), kChunk + 8192, 4096, &status, StoreCopyPlain);
            }
        });
    }
    ULONGLONG passes = Statistics(b).passes;
    bool passed = Within(std::chrono::seconds(20), [&] { return Statistics(b).passes >= passes + 3; });
    ULONGLONG releasedWhileHeld = Statistics(b).releasedChunks;
    othersDone = true;
    for (auto &other : others) {
        other.join();
    }
    gCopyMayEnd = true;
    reader.join();
    ASSERT_TRUE(passed);
    EXPECT_EQ(releasedWhileHeld, 0u) << "a chunk went back while a read copied from it";
    EXPECT_TRUE(Within(std::chrono::seconds(20), [&] { return Statistics(b).releasedChunks == 1; }));
}

class ReleaseRealClockTest : public ReleaseThreadTest {
protected:
    void SetUp() override { Boot(1); }
};

TEST_F(ReleaseRealClockTest, ReleaseStopsThreadsAtOnce) {
    // On the real clock the threads sleep for seconds; release must not wait for that.
    TvBackend *b = Make(kDiscard, 2 * kChunk);
    ASSERT_EQ(Write(b, 0, Pattern(kChunk, 1)), STATUS_SUCCESS);
    ASSERT_EQ(Discard(b, 0, kChunk), STATUS_SUCCESS);
    auto start = std::chrono::steady_clock::now();
    backends_.clear();
    ImgReleaseBackend(&b);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)); // the threads sleep 5 s
    EXPECT_EQ(b, nullptr);
    // The fixture's shutdown finds no thread object or pool block left.
}

// Writers own chunks and cycle write, check, discard, pause; the pause sometimes outlasts
// the minimum age, so the release thread takes chunks while writers come back to them.
// Readers read everywhere meanwhile, though not a chunk while its writer is at it: a read
// overlapping a write of the same bytes gets no defined data, from a disk or from this
// store. Every check of a writer's own data must hold.
class ReleaseStressTest : public ReleaseThreadTest {
protected:
    void SetUp() override { Boot(2000); } // minimum age 2.5 ms, delay 0.5 ms
    // One of the discards transfers race with: a chunk past the first, while its reads wait.
    static void DiscardOneChunk(TvBackend *b, std::mt19937 &random, ULONGLONG chunks, std::mutex *chunkLocks,
                                std::atomic<ULONG> &bad) {
        ULONGLONG chunk = 1 + random() % (chunks - 1);
        std::unique_lock hold(chunkLocks[chunk]);
        if (Discard(b, chunk * kChunk, kChunk) != STATUS_SUCCESS) {
            bad++;
        }
        hold.unlock();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // Discards all of the store's chunks: every one goes back, and the counters agree.
    static void ExpectEveryChunkBack(TvBackend *b, ULONGLONG chunks) {
        ASSERT_EQ(Discard(b, 0, chunks * kChunk), STATUS_SUCCESS);
        ASSERT_TRUE(Within(std::chrono::seconds(30), [&] { return StoreMemory() == 0; }));
        Figures after = Statistics(b);
        EXPECT_EQ(after.chunks, 0u);
        EXPECT_EQ(after.releasedBytes, after.releasedChunks * kChunk);
    }
};

TEST_F(ReleaseStressTest, WritesAndReadsRaceWithRelease) {
    constexpr ULONG kWriters = 4;
    constexpr ULONG kChunksEach = 6;
    constexpr ULONG kRounds = 150;
    constexpr ULONG kChunks = kWriters * kChunksEach;
    TvBackend *b = Make(kDiscard, kChunks * kChunk);
    // The exFAT reclaim thread reads sector 0 while writer 0 writes it; it is not what is
    // raced here.
    StoreReclaimStop(b->store);
    std::mutex chunkLocks[kChunks]; // held by a chunk's writer for its round, by a reader for its read
    std::atomic<ULONG> bad{0};
    std::atomic<bool> done{false};
    auto writer = [&](ULONG id) {
        std::mt19937 random(id);
        std::vector<UCHAR> got;
        for (ULONG round = 0; round < kRounds; round++) {
            ULONGLONG chunk = (ULONGLONG)(random() % kChunksEach) * kWriters + id;
            ULONG length = 4096u << (random() % 8);
            ULONGLONG offset = chunk * kChunk + (random() % (kChunk / 4096 - length / 4096 + 1)) * 4096;
            auto data = Pattern(length, (UCHAR)round);
            {
                std::lock_guard hold(chunkLocks[chunk]);
                if (Write(b, offset, data) != STATUS_SUCCESS) {
                    bad++;
                    continue;
                }
                if (Read(b, offset, length, &got) != STATUS_SUCCESS || got != data) {
                    bad++;
                }
                if (Discard(b, chunk * kChunk, kChunk) != STATUS_SUCCESS) {
                    bad++;
                }
                if (Read(b, offset, length, &got) != STATUS_SUCCESS ||
                    !std::all_of(got.begin(), got.end(), [](UCHAR c) { return c == 0; })) {
                    bad++;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 5000));
        }
    };
    auto reader = [&] {
        std::vector<UCHAR> got(256 * 1024);
        ULONG i = 0;
        while (!done) {
            StoreStatusBlock status = {};
            // Inside one chunk, at page offsets that walk all of it.
            ULONGLONG chunk = i % kChunks;
            ULONGLONG offset = chunk * kChunk + (i++ * 7919ull * 4096) % (kChunk - got.size());
            std::lock_guard hold(chunkLocks[chunk]);
            StoreRead(b->store, got.data(), offset, (ULONG)got.size(), &status, StoreCopyPlain);
            if (status.Status != STATUS_SUCCESS) {
                bad++;
            }
        }
    };
    std::vector<std::thread> threads;
    for (ULONG id = 0; id < kWriters; id++) {
        threads.emplace_back(writer, id);
    }
    std::thread r1(reader), r2(reader);
    for (auto &t : threads) {
        t.join();
    }
    done = true;
    r1.join();
    r2.join();
    EXPECT_EQ(bad.load(), 0u);
    EXPECT_GT(Statistics(b).releasedChunks, 0u) << "the release thread never ran into the writers";
    // Everything was discarded last: all of it goes back, and the counters agree.
    ASSERT_TRUE(Within(std::chrono::seconds(30), [&] { return StoreMemory() == 0; }));
    Figures after = Statistics(b);
    EXPECT_EQ(after.chunks, 0u);
    EXPECT_EQ(after.bytes, 0u);
    EXPECT_EQ(after.empty, 0u);
    EXPECT_EQ(after.releasedBytes, after.releasedChunks * kChunk);
}

// Reads and rewrites of written pages take their chunks without the store lock. Reads race
// here with the release thread unlinking and wiping the chunks that discards emptied, and
// rewrites of chunk 0 with each other. A chunk's reads and its discards take turns
// (overlapping the same bytes has no defined outcome); nothing orders the release thread
// against the reads but the store. No write goes to chunks 1 to 7, so a discarded one stays
// empty until the release thread takes it. Chunk 0 is never discarded and each thread keeps
// to its own page of it, so its bytes are checked; elsewhere the outcome and the final
// accounting are.
TEST_F(ReleaseStressTest, LockFreeTransfersRaceWithRelease) {
    constexpr ULONG kChunks = 8;
    constexpr ULONG kThreads = 4;
    TvBackend *b = Make(kDiscard, kChunks * kChunk);
    StoreReclaimStop(b->store);
    auto all = Pattern(kChunks * kChunk, 3);
    ASSERT_EQ(Write(b, 0, all), STATUS_SUCCESS);
    std::mutex chunkLocks[kChunks];
    std::atomic<ULONG> bad{0};
    std::atomic<bool> done{false};
    auto transfers = [&](ULONG id) {
        std::mt19937 random(id);
        auto mine = Pattern(4096, (UCHAR)(id + 10));
        std::vector<UCHAR> got(4096);
        while (!done) {
            ULONGLONG chunk = 1 + random() % (kChunks - 1);
            ULONGLONG offset = chunk * kChunk + (random() % 512) * 4096ull;
            StoreStatusBlock status = {};
            std::unique_lock hold(chunkLocks[chunk]);
            StoreRead(b->store, got.data(), offset, 4096, &status, StoreCopyPlain);
            hold.unlock();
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
    for (ULONG id = 0; id < kThreads; id++) {
        threads.emplace_back(transfers, id);
    }
    std::mt19937 random(99);
    for (int round = 0; round < 400; round++) {
        DiscardOneChunk(b, random, kChunks, chunkLocks, bad);
    }
    done = true;
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(bad.load(), 0u);
    EXPECT_GT(Statistics(b).releasedChunks, 0u) << "the release thread never ran into the transfers";
    ExpectEveryChunkBack(b, kChunks);
}

// A slow copy that moves its thread to another processor halfway: the transfer drops its
// hold on a processor other than the one it took it on, and holds last long enough for a
// release that missed one to free the chunk under it.
VOID MovingCopy(PVOID destination, const VOID *source, SIZE_T count) {
    static const std::vector<int> processors = AllowedProcessors();
    static std::atomic<size_t> next{0};
    for (SIZE_T at = 0; at < count; at += 4096) {
        if (at == count / 2) {
            MoveToProcessor(processors, next++);
        }
        std::memcpy(static_cast<UCHAR *>(destination) + at, static_cast<const UCHAR *>(source) + at,
                    std::min<SIZE_T>(4096, count - at));
        std::this_thread::yield();
    }
}

// Transfers spread over every processor, each moving to another in the middle of its copy,
// race with the release thread taking the chunks discards empty and with the store growing
// a chunk at a time into space they then use. Each thread's page of chunk 0 keeps its data;
// at the end every chunk goes back, so no hold was lost or left behind on any processor.
TEST_F(ReleaseStressTest, HoldsOnEveryProcessorRaceWithReleaseAndGrowth) {
    constexpr ULONG kThreads = 4;
    constexpr ULONG kFirstChunks = 4, kLastChunks = 24;
    TvBackend *b = Make(kDiscard, kFirstChunks * kChunk);
    StoreReclaimStop(b->store);
    ASSERT_EQ(Write(b, 0, Pattern(kFirstChunks * kChunk, 5)), STATUS_SUCCESS);
    std::atomic<ULONG> chunks{kFirstChunks};
    std::mutex chunkLocks[kLastChunks]; // a chunk's discard and its reads take turns, as above
    std::atomic<ULONG> bad{0};
    std::atomic<bool> done{false};
    const std::vector<int> processors = AllowedProcessors();
    auto transfers = [&](ULONG id) {
        std::mt19937 random(id);
        auto mine = Pattern(64 * 1024, (UCHAR)(id + 20));
        std::vector<UCHAR> got(mine.size());
        for (size_t round = 0; !done; round++) {
            MoveToProcessor(processors, id + round);
            ULONGLONG chunk = 1 + random() % (chunks - 1);
            ULONGLONG offset = chunk * kChunk + (random() % 32) * mine.size();
            StoreStatusBlock status = {};
            std::unique_lock hold(chunkLocks[chunk]);
            StoreRead(b->store, got.data(), offset, (ULONG)got.size(), &status, MovingCopy);
            hold.unlock();
            if (status.Status != STATUS_SUCCESS) {
                bad++;
            }
            if (StoreWrite(b->store, 0, mine.data(), id * mine.size(), (ULONG)mine.size(), &status, MovingCopy) !=
                    STATUS_SUCCESS ||
                StoreRead(b->store, got.data(), id * mine.size(), (ULONG)got.size(), &status, MovingCopy) !=
                    STATUS_SUCCESS ||
                got != mine) {
                bad++;
            }
        }
    };
    std::vector<std::thread> threads;
    for (ULONG id = 0; id < kThreads; id++) {
        threads.emplace_back(transfers, id);
    }
    std::mt19937 random(7);
    for (int round = 0; round < 400; round++) {
        if (round % 20 == 19 && chunks < kLastChunks) {
            ULONG grown = chunks + 1;
            ASSERT_EQ(StoreResize(b->store, grown * kChunk), STATUS_SUCCESS);
            ASSERT_EQ(Write(b, (grown - 1) * kChunk, Pattern(kChunk, (UCHAR)round)), STATUS_SUCCESS);
            chunks = grown;
        }
        DiscardOneChunk(b, random, chunks, chunkLocks, bad);
    }
    done = true;
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(bad.load(), 0u);
    EXPECT_EQ(chunks.load(), kLastChunks);
    EXPECT_GT(Statistics(b).releasedChunks, 0u) << "the release thread never ran into the transfers";
    ExpectEveryChunkBack(b, kLastChunks);
}

// New chunks are made while the release thread frees the chunks that discards emptied and
// another store is made, filled and released over and over, so pages go from store to store:
// every new chunk reads as zeros but for what was written into it.
TEST_F(ReleaseStressTest, NewChunksReadZerosWhilePagesMoveBetweenStores) {
    constexpr ULONG kWriters = 4;
    constexpr ULONG kChunksEach = 4;
    constexpr ULONG kRounds = 60;
    constexpr ULONG kChunks = kWriters * kChunksEach;
    TvBackend *b = Make(kDiscard, kChunks * kChunk);
    StoreReclaimStop(b->store);
    std::atomic<ULONG> bad{0};
    std::atomic<bool> done{false};
    auto writer = [&](ULONG id) {
        std::mt19937 random(id);
        std::vector<UCHAR> got;
        for (ULONG round = 0; round < kRounds; round++) {
            ULONGLONG chunk = (ULONGLONG)(random() % kChunksEach) * kWriters + id;
            ULONG length = 512u << (random() % 12);
            ULONG at = (ULONG)(random() % (kChunk - length + 1)) & ~511u;
            auto data = Pattern(length, (UCHAR)(round + 1));
            if (Write(b, chunk * kChunk + at, data) != STATUS_SUCCESS ||
                Read(b, chunk * kChunk, (ULONG)kChunk, &got) != STATUS_SUCCESS || got.size() != kChunk) {
                bad++;
                continue;
            }
            bool zerosAround = std::all_of(got.begin(), got.begin() + at, [](UCHAR c) { return c == 0; }) &&
                               std::all_of(got.begin() + at + length, got.end(), [](UCHAR c) { return c == 0; });
            if (!zerosAround || !std::equal(data.begin(), data.end(), got.begin() + at)) {
                bad++;
            }
            if (Discard(b, chunk * kChunk, kChunk) != STATUS_SUCCESS) {
                bad++;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
        }
    };
    auto otherStore = [&] {
        auto data = Pattern(2 * kChunk, 7);
        std::vector<UCHAR> got;
        while (!done) {
            TvBackend *other = nullptr;
            ULONG problem = 0;
            if (ImgCreateBackend(kDynamic, 0, 2 * kChunk, nullptr, &other, &problem) != STATUS_SUCCESS) {
                bad++;
                return;
            }
            if (Write(other, 0, data) != STATUS_SUCCESS || Read(other, 0, (ULONG)data.size(), &got) != STATUS_SUCCESS ||
                got != data) {
                bad++;
            }
            ImgReleaseBackend(&other);
        }
    };
    std::vector<std::thread> threads;
    for (ULONG id = 0; id < kWriters; id++) {
        threads.emplace_back(writer, id);
    }
    std::thread other(otherStore);
    for (auto &t : threads) {
        t.join();
    }
    done = true;
    other.join();
    EXPECT_EQ(bad.load(), 0u);
    EXPECT_GT(Statistics(b).releasedChunks, 0u) << "the release thread never ran into the writers";
    ExpectEveryChunkBack(b, kChunks);
}

} // namespace
