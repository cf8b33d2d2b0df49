/*
 * Runs the statistics rounds against a booted kernel and checks what they publish under the
 * service key, then drives the arithmetic behind them directly. Store transfers, disk counts and
 * failed saves move shared counters; a round copies these to a volatile key that is polled until
 * it shows the expected figure, while lifetime totals and top speeds go to a second key
 * periodically and at the stop. Statistics must be started before a round can publish, and stopped
 * before the lifetime key is read without polling. The last test needs no kernel: it feeds
 * hand-made samples to StatsAdvance and compares both results.
 */
#include "statistics/statistics.h"

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "image/backend.h"
#include "image/image_save.h"
#include "statistics/statistics_slots.h"
#include "protocol/bit_words.h"
#include "registry_fixture.h"

namespace {

constexpr ULONG kChunk = 64 * 1024;

// The kernel clock runs 100 times faster: a 100 ms round takes 1 ms, a minute 0.6 s.
class StatisticsTest : public ServiceKeyTest {
protected:
    StatisticsTest() : ServiceKeyTest(100.0) {}

    // Statistics stop first and the backend goes second. The stop is also reached after tests that
    // have already stopped statistics themselves, which relies on a second stop doing nothing.
    void OnStop() override {
        StatsStop();
        if (backend_ != nullptr) {
            ImgReleaseBackend(&backend_);
        }
    }

    // The store holds 4 MiB, so one Write or Read call can cover at most 64 chunks of 64 KiB.
    void MakeBackend() {
        ULONG problem = 0;
        ASSERT_EQ(ImgCreateBackend(TV_MOUNT_MEMORY, 0, 4u << 20, nullptr, &backend_, &problem), STATUS_SUCCESS);
    }
    // Each call starts again at offset 0, so repeated calls rewrite the same chunks; the tests
    // count bytes moved, not distinct bytes stored. A failed assertion here leaves only this
    // helper, not the calling test.
    void Write(ULONG times) {
        std::vector<UCHAR> data(kChunk, 0x5A);
        for (ULONG i = 0; i < times; ++i) {
            StoreStatusBlock block = {};
            ASSERT_EQ(
                StoreWrite(backend_->store, 0, data.data(), (ULONGLONG)i * kChunk, kChunk, &block, StoreCopyPlain),
                STATUS_SUCCESS);
        }
    }
    void Read(ULONG times) {
        std::vector<UCHAR> data(kChunk);
        for (ULONG i = 0; i < times; ++i) {
            StoreStatusBlock block = {};
            ASSERT_EQ(StoreRead(backend_->store, data.data(), (ULONGLONG)i * kChunk, kChunk, &block, StoreCopyPlain),
                      STATUS_SUCCESS);
        }
    }

    // A REG_QWORD value of a subkey of the service key; false when it cannot be read.
    bool Value(const char16_t *key, const char16_t *name, ULONGLONG *value) {
        HANDLE handle = Open(serviceKey_, key);
        if (handle == nullptr) {
            return false;
        }
        UNICODE_STRING valueName = View(name);
        // Room for the header and 8 data bytes. A value too long for it makes the query fail,
        // which the caller sees as unreadable.
        alignas(8) UCHAR buffer[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + 8];
        auto *info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
        ULONG needed = 0;
        NTSTATUS status =
            ZwQueryValueKey(handle, &valueName, KeyValuePartialInformation, buffer, sizeof(buffer), &needed);
        ZwClose(handle);
        if (!NT_SUCCESS(status) || info->Type != REG_QWORD || info->DataLength != 8) {
            return false;
        }
        // Data begins 12 bytes into the structure, which is not aligned for a 64-bit load, so the
        // value is copied out bytewise.
        memcpy(value, info->Data, 8);
        return true;
    }
    ULONGLONG Volatile(const char16_t *name) {
        // All ones stands for a value that cannot be read, so that polling for 0 waits until the
        // value really exists instead of passing on a missing key.
        ULONGLONG value = ~0ull;
        Value(u"VolatileStatistics", name, &value);
        return value;
    }
    ULONGLONG Lifetime(const char16_t *name) {
        ULONGLONG value = ~0ull;
        Value(u"LifetimeStatistics", name, &value);
        return value;
    }

    // The key's last-write time; 0 when it cannot be read.
    LONGLONG LastWrite(const char16_t *key) {
        HANDLE handle = Open(serviceKey_, key);
        if (handle == nullptr) {
            return 0;
        }
        // The key's name follows the fixed part and must fit too: both statistics names have 18
        // characters, 36 of the 64 extra bytes.
        alignas(8) UCHAR buffer[sizeof(KEY_BASIC_INFORMATION) + 64];
        ULONG needed = 0;
        NTSTATUS status = ZwQueryKey(handle, KeyBasicInformation, buffer, sizeof(buffer), &needed);
        ZwClose(handle);
        return NT_SUCCESS(status) ? reinterpret_cast<PKEY_BASIC_INFORMATION>(buffer)->LastWriteTime.QuadPart : 0;
    }

    // Waits (real time) until the condition holds; false after 10 s.
    static bool Eventually(const std::function<bool()> &condition) {
        // The limit is in real time; on the fast clock 10 s are 1000 s for the kernel, far more
        // than one lifetime period. The condition is tested before the deadline, so it runs at
        // least once.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    TvBackend *backend_ = nullptr;
};

TEST_F(StatisticsTest, VolatileValuesAddUpToTheBytesCounted) {
    ASSERT_EQ(StatsStart(serviceKey_), STATUS_SUCCESS);
    MakeBackend();
    Write(3);
    Read(2);
    StatsAddDiskRead(1234);
    StatsAddDiskWrite(4321);
    EXPECT_TRUE(Eventually([&] {
        return Volatile(u"MemoryWrite") == 3ull * kChunk && Volatile(u"MemoryRead") == 2ull * kChunk &&
               Volatile(u"DiskRead") == 1234 && Volatile(u"DiskWrite") == 4321;
    })) << "MemoryWrite "
        << Volatile(u"MemoryWrite") << " MemoryRead " << Volatile(u"MemoryRead");
    // The counter is read afresh at each poll, so the comparison follows the live figure.
    EXPECT_TRUE(Eventually([&] { return Volatile(u"AllocatedMemory") == (ULONGLONG)StatsAllocatedMemory; }));
    EXPECT_GT(Volatile(u"AllocatedMemory"), 0u);

    // A figure below zero is published as 0.
    LONG64 held = StatsAllocatedMemory;
    // Takes the counter to -4096. The same amount is added back below, so that releasing the
    // backend later starts from the true figure.
    InterlockedAdd64(&StatsAllocatedMemory, -held - 4096);
    EXPECT_TRUE(Eventually([&] { return Volatile(u"AllocatedMemory") == 0; }));
    InterlockedAdd64(&StatsAllocatedMemory, held + 4096);

    StatsStop();
    // Read once, without polling: the stop itself has to write the final totals before it returns.
    EXPECT_EQ(Lifetime(u"MemoryWrite"), 3ull * kChunk);
    EXPECT_EQ(Lifetime(u"MemoryRead"), 2ull * kChunk);
    EXPECT_GT(Lifetime(u"MaxWriteSpeed"), 0u);
    EXPECT_GT(Lifetime(u"MaxReadSpeed"), 0u);
    StatsStop(); // a second stop does nothing
}

// Shutdown and autoflush saves post no outcome: the volatile key shows how many failed and
// the status of the last, from 0 at each start.
TEST_F(StatisticsTest, FailedAutomaticSavesAreVisible) {
    // A leftover count from before the start; seeing 0 afterwards shows that the start resets it.
    InterlockedExchange64(&StatsFailedAutomaticSaves, 5);
    ASSERT_EQ(StatsStart(serviceKey_), STATUS_SUCCESS);
    EXPECT_TRUE(Eventually(
        [&] { return Volatile(u"FailedAutomaticSaves") == 0 && Volatile(u"LastAutomaticSaveFailure") == 0; }));
    MakeBackend();
    UNICODE_STRING nowhere = View(u"\\??\\C:\\tv-no-such-folder\\x.img");
    NTSTATUS failed = ImgSaveImage(backend_, TV_SAVE_AUTOMATIC, &nowhere);
    ASSERT_FALSE(NT_SUCCESS(failed));
    // A save asked for by a user reports its own outcome and is not counted.
    ASSERT_FALSE(NT_SUCCESS(ImgSaveImage(backend_, 0, &nowhere)));
    EXPECT_TRUE(Eventually([&] {
        // The cast keeps the signed status from being sign-extended: 0xC000003A would otherwise
        // compare as 0xFFFFFFFFC000003A.
        return Volatile(u"FailedAutomaticSaves") == 1 && Volatile(u"LastAutomaticSaveFailure") == (ULONG)failed;
    })) << Volatile(u"FailedAutomaticSaves");
}

TEST_F(StatisticsTest, LifetimeValuesSurviveARebootVolatileOnesDoNot) {
    ASSERT_EQ(StatsStart(serviceKey_), STATUS_SUCCESS);
    MakeBackend();
    Write(1);
    ASSERT_TRUE(Eventually([&] { return Volatile(u"MemoryWrite") == kChunk; }));
    ULONGLONG maxWrite = 0;
    Reboot(); // stops statistics and releases the backend first
    EXPECT_EQ(Open(serviceKey_, u"VolatileStatistics"), nullptr) << "the volatile key is gone";
    EXPECT_EQ(Lifetime(u"MemoryWrite"), kChunk);
    maxWrite = Lifetime(u"MaxWriteSpeed");
    EXPECT_GT(maxWrite, 0u);

    ASSERT_EQ(StatsStart(serviceKey_), STATUS_SUCCESS);
    EXPECT_TRUE(Eventually([&] { return Volatile(u"MemoryWrite") == 0; })) << "counters restart from 0";
    MakeBackend();
    Write(2);
    // The periodic lifetime write (every 600 rounds) carries the earlier total on.
    EXPECT_TRUE(Eventually([&] { return Lifetime(u"MemoryWrite") == 3ull * kChunk; })) << Lifetime(u"MemoryWrite");
    // The stored maximum is carried over the reboot and may only grow, however slow the new writes
    // are.
    EXPECT_GE(Lifetime(u"MaxWriteSpeed"), maxWrite);
}

// An idle engine's rounds find every figure as it was and write nothing: neither key's
// last-write time moves, over rounds and lifetime periods alike, until something is counted.
TEST_F(StatisticsTest, RoundsThatFindNothingChangedWriteNothing) {
    ASSERT_EQ(StatsStart(serviceKey_), STATUS_SUCCESS);
    MakeBackend();
    Write(1);
    // Waits for both keys: the lifetime write can come up to 0.6 s after the volatile one and
    // would otherwise move the time taken as the baseline.
    ASSERT_TRUE(Eventually([&] { return Volatile(u"MemoryWrite") == kChunk && Lifetime(u"MemoryWrite") == kChunk; }));
    // A round in progress may still be writing what it found.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    LONGLONG volatileWritten = LastWrite(u"VolatileStatistics");
    LONGLONG lifetimeWritten = LastWrite(u"LifetimeStatistics");
    // 1.5 s: 1500 rounds of 100 ms and two lifetime periods on the fast clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(LastWrite(u"VolatileStatistics"), volatileWritten);
    EXPECT_EQ(LastWrite(u"LifetimeStatistics"), lifetimeWritten);

    Read(1);
    EXPECT_TRUE(Eventually([&] { return Volatile(u"MemoryRead") == kChunk && Lifetime(u"MemoryRead") == kChunk; }));
    EXPECT_GT(LastWrite(u"VolatileStatistics"), volatileWritten);
    EXPECT_GT(LastWrite(u"LifetimeStatistics"), lifetimeWritten);
}

TEST_F(StatisticsTest, MalformedLifetimeValueCountsAsZero) {
    HANDLE lifetime = Create(serviceKey_, u"LifetimeStatistics");
    ASSERT_NE(lifetime, nullptr);
    const ULONG small = 77;
    const ULONGLONG earlier = 1000;
    // Wrong type and size on purpose. The valid value beside it shows that only the malformed one
    // is dropped.
    Set(lifetime, u"MemoryRead", REG_DWORD, &small, 4);
    Set(lifetime, u"MemoryWrite", REG_QWORD, &earlier, 8);
    ZwClose(lifetime);
    ASSERT_EQ(StatsStart(serviceKey_), STATUS_SUCCESS);
    EXPECT_EQ(StatsStart(serviceKey_), STATUS_ALREADY_REGISTERED);
    StatsStop();
    // Value accepts nothing but an 8-byte REG_QWORD, so reading 0 here also shows that the stop
    // replaced the malformed value.
    EXPECT_EQ(Lifetime(u"MemoryRead"), 0u);
    EXPECT_EQ(Lifetime(u"MemoryWrite"), earlier);
    // Tried after the stop, so that the null key is the only reason to refuse.
    EXPECT_EQ(StatsStart(nullptr), STATUS_INVALID_PARAMETER);
}

TEST(StatsAdvanceTest, SpeedsAndLifetimeTotals) {
    constexpr LONGLONG ms = 10000; // system time units per millisecond
    // Well above 0, because a previous time of 0 marks that no sample has been taken yet.
    constexpr LONGLONG t0 = 1000000 * ms;
    struct Case {
        const char *name;
        // Samples are time, bytes read, bytes written. The lifetime figures are read and written
        // totals, then the top read and write speeds in bytes per second.
        StatsSample previous;
        LONGLONG now;
        StatsTotals totals;
        StatsLifetime expected;
        StatsSample expectedPrevious;
    };
    const StatsLifetime start = {100, 200, 5000, 6000};
    // In the 100 ms case 1000000 bytes read give 10000000 per second, a new maximum, while 100
    // written give 1000 and leave 6000 standing. A gap of 600000 ms or a clock that went back adds
    // nothing but still moves the previous sample on. Half a millisecond rounds down to 0 ms, so
    // the previous sample stays and its 500 bytes fall to the next call.
    const Case cases[] = {
        {"first sample only remembered", {0, 0, 0}, t0, {0, 0, 50, 70}, start, {t0, 50, 70}},
        {"100 ms",
         {t0, 1000, 2000},
         t0 + 100 * ms,
         {0, 0, 1000 + 1000000, 2000 + 100},
         {100 + 1000000, 200 + 100, 10000000, 6000},
         {t0 + 100 * ms, 1001000, 2100}},
        {"slower sample keeps the maximum",
         {t0, 0, 0},
         t0 + 1000 * ms,
         {0, 0, 10, 10},
         {110, 210, 5000, 6000},
         {t0 + 1000 * ms, 10, 10}},
        {"599999 ms still counts",
         {t0, 0, 0},
         t0 + 599999 * ms,
         {0, 0, 599999, 0},
         {100 + 599999, 200, 5000, 6000},
         {t0 + 599999 * ms, 599999, 0}},
        {"10 minutes adds nothing",
         {t0, 0, 0},
         t0 + 600000 * ms,
         {0, 0, 1ull << 40, 1ull << 40},
         start,
         {t0 + 600000 * ms, 1ull << 40, 1ull << 40}},
        {"clock went back", {t0, 0, 0}, t0 - ms, {0, 0, 500, 500}, start, {t0 - ms, 500, 500}},
        {"same millisecond waits for the next sample", {t0, 0, 0}, t0 + ms / 2, {0, 0, 500, 500}, start, {t0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StatsLifetime lifetime = start;
        StatsSample previous = c.previous;
        StatsAdvance(&lifetime, &previous, c.now, c.totals);
        EXPECT_EQ(lifetime.memoryRead, c.expected.memoryRead);
        EXPECT_EQ(lifetime.memoryWrite, c.expected.memoryWrite);
        EXPECT_EQ(lifetime.maxReadSpeed, c.expected.maxReadSpeed);
        EXPECT_EQ(lifetime.maxWriteSpeed, c.expected.maxWriteSpeed);
        // The remembered sample matters as much as the totals: it is the base of the next
        // difference, so a wrong one would lose bytes or count them twice.
        EXPECT_EQ(previous.time, c.expectedPrevious.time);
        EXPECT_EQ(previous.memoryRead, c.expectedPrevious.memoryRead);
        EXPECT_EQ(previous.memoryWrite, c.expectedPrevious.memoryWrite);
    }
}

} // namespace
