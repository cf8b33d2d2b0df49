// Executive support: pool accounting and failure injection, lookaside lists, fast
// mutexes, rundown protection and work items.
#include <atomic>
#include <cstring>
#include <deque>
#include <latch>
#include <thread>
#include <vector>

#include "kernel_fixture.h"

namespace {

// Tests the executive's memory and synchronization support: pool counts per tag, allocations made
// to fail, lookaside lists, fast mutexes, rundown protection, work items and interlocked
// operations. The pool and lookaside tests stand alone, while the later ones use the KernelTest
// fixture and mostly check one thread against another through events, joins and delays. Pool
// counts and failure injection are shared by the whole process. Tests compare counts with exact
// numbers, so each has to free its blocks and switch its injection off, or a later one would see
// the leftovers.
constexpr ULONG TagA = tvnt::MakePoolTag("TsA1");
constexpr ULONG TagB = tvnt::MakePoolTag("TsB1");

TEST(Pool, CountsBytesAndBlocksPerTag) {
    struct Step {
        ULONG Tag;
        SIZE_T Bytes;
    };
    // TagA adds up to 10 + 0 + 7 = 17 bytes in three blocks: a request for no bytes still returns
    // a block and counts as one. The 4096 bytes of TagB must not show up there.
    const Step steps[] = {{TagA, 10}, {TagA, 0}, {TagB, 4096}, {TagA, 7}};
    std::vector<std::pair<PVOID, ULONG>> blocks;
    for (const Step &s : steps)
        blocks.push_back({ExAllocatePoolWithTag(NonPagedPoolNx, s.Bytes, s.Tag), s.Tag});
    EXPECT_EQ(tvnt::QueryPoolTag(TagA).Bytes, 17u);
    EXPECT_EQ(tvnt::QueryPoolTag(TagA).Blocks, 3u);
    EXPECT_EQ(tvnt::QueryPoolTag(TagB).Bytes, 4096u);
    for (auto &[p, tag] : blocks) {
        ASSERT_NE(p, nullptr);
        // Alignment does not depend on size; the blocks of 0 and 7 bytes have to start on a
        // multiple of 16 too.
        EXPECT_EQ((ULONG_PTR)p % 16, 0u);
        ExFreePoolWithTag(p, tag);
    }
    EXPECT_EQ(tvnt::QueryPoolTag(TagA).Blocks, 0u);
    EXPECT_EQ(tvnt::QueryPoolTag(TagA).Bytes, 0u);
}

// Threads count on shards of their own while there are enough, and share one beyond that:
// 80 threads alive at once take every shard and then share the last.
TEST(Pool, CountsStayRightWhenBlocksAreFreedOnOtherThreads) {
    constexpr int kBlocks = 500;
    for (int kThreads : {4, 80}) {
        // Allocations keeps growing and does not drop when blocks are freed, so the test compares
        // the difference. Blocks and Bytes do return to 0.
        ULONGLONG before = tvnt::QueryPoolTag(TagB).Allocations;
        // Sized before any thread starts, and each thread appends only to its own list, so no lock
        // is needed.
        std::vector<std::vector<PVOID>> made(kThreads);
        std::vector<std::thread> threads;
        std::latch started(kThreads);
        for (int t = 0; t < kThreads; t++)
            threads.emplace_back([&, t] {
                made[t].push_back(ExAllocatePoolWithTag(NonPagedPoolNx, 24, TagB));
                // Every thread allocates once and then waits for the others, so all of them are
                // alive and counting at the same time. Without the latch, early threads could
                // finish before the last ones start.
                started.arrive_and_wait();
                for (int i = 1; i < kBlocks; i++)
                    made[t].push_back(ExAllocatePoolWithTag(NonPagedPoolNx, 24, TagB));
            });
        for (auto &thread : threads)
            thread.join();
        // With 4 threads this is 2000 blocks and 48000 bytes, with 80 it is 40000 blocks and
        // 960000 bytes.
        EXPECT_EQ(tvnt::QueryPoolTag(TagB).Blocks, SIZE_T(kThreads * kBlocks)) << kThreads;
        EXPECT_EQ(tvnt::QueryPoolTag(TagB).Bytes, SIZE_T(kThreads * kBlocks * 24)) << kThreads;
        threads.clear();
        for (int t = 0; t < kThreads; t++)
            threads.emplace_back([&, t] { // each thread frees another's blocks
                // The last thread wraps round to list 0, so each list is freed exactly once. A
                // block is counted in by one thread and out by another, and the totals must still
                // come to 0.
                for (PVOID p : made[(t + 1) % kThreads])
                    ExFreePoolWithTag(p, TagB);
            });
        for (auto &thread : threads)
            thread.join();
        tvnt::PoolTagUsage usage = tvnt::QueryPoolTag(TagB);
        EXPECT_EQ(usage.Blocks, 0u) << kThreads;
        EXPECT_EQ(usage.Bytes, 0u) << kThreads;
        EXPECT_EQ(usage.Allocations - before, ULONGLONG(kThreads * kBlocks)) << kThreads;
    }
}

TEST(Pool, AllocatePool2ZeroesAndChecksItsFlags) {
    // Only one pool kind, known flags and a tag other than zero together give a block; each
    // failing row breaks one of these.
    struct Row {
        const char *Name;
        POOL_FLAGS Flags;
        ULONG Tag;
        bool Succeeds;
    };
    const Row rows[] = {
        {"non-paged", POOL_FLAG_NON_PAGED, TagA, true},
        {"paged", POOL_FLAG_PAGED, TagA, true},
        {"no pool kind", 0, TagA, false},
        {"two pool kinds", POOL_FLAG_NON_PAGED | POOL_FLAG_PAGED, TagA, false},
        {"unknown flag", POOL_FLAG_NON_PAGED | 0x10000, TagA, false},
        {"zero tag", POOL_FLAG_NON_PAGED, 0, false},
    };
    for (const Row &row : rows) {
        auto *p = static_cast<UCHAR *>(ExAllocatePool2(row.Flags, 256, row.Tag));
        EXPECT_EQ(p != nullptr, row.Succeeds) << row.Name;
        if (p == nullptr)
            continue;
        // ASSERT stops at the first byte that is not zero, so a block left uncleared does not
        // print up to 256 failures.
        for (int i = 0; i < 256; i++)
            ASSERT_EQ(p[i], 0) << row.Name;
        ExFreePoolWithTag(p, row.Tag);
    }
}

TEST(Pool, FailureInjectionByPredicateAndByCount) {
    // Both conditions must hold: 200 bytes with TagB fails, 50 bytes with TagB passes on size, and
    // 200 bytes with TagA passes on its tag.
    tvnt::SetPoolFailurePredicate([](POOL_TYPE, SIZE_T bytes, ULONG tag) { return tag == TagB && bytes > 100; });
    EXPECT_EQ(ExAllocatePoolWithTag(PagedPool, 200, TagB), nullptr);
    PVOID small = ExAllocatePoolWithTag(PagedPool, 50, TagB);
    PVOID other = ExAllocatePoolWithTag(PagedPool, 200, TagA);
    EXPECT_NE(small, nullptr);
    EXPECT_NE(other, nullptr);
    // An empty predicate ends the injection. Left in place, it would fail larger TagB allocations
    // in other tests, such as the 4096 bytes above.
    tvnt::SetPoolFailurePredicate({});
    ExFreePoolWithTag(small, TagB);
    ExFreePoolWithTag(other, TagA);

    // The third TagA allocation from here fails, and only that one: the fourth and fifth succeed
    // without any reset.
    tvnt::FailPoolAllocationAfter(3, TagA);
    std::vector<bool> got;
    for (int i = 0; i < 5; i++) {
        PVOID p = ExAllocatePoolWithTag(PagedPool, 8, TagA);
        PVOID q = ExAllocatePoolWithTag(PagedPool, 8, TagB); // other tags do not count
        got.push_back(p != nullptr);
        EXPECT_NE(q, nullptr);
        if (p)
            ExFreePoolWithTag(p, TagA);
        if (q)
            ExFreePoolWithTag(q, TagB);
    }
    EXPECT_EQ(got, (std::vector<bool>{true, true, false, true, true}));
    EXPECT_EQ(tvnt::QueryPoolTag(TagA).Blocks, 0u);
}

TEST(PoolDeath, FreeWithTheWrongTagOrTwiceIsABugCheck) {
    // The threadsafe style starts the test program afresh for each death check instead of only
    // forking, which matters when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PVOID p = ExAllocatePoolWithTag(NonPagedPoolNx, 8, TagA);
    // The stop happens in the child process, so the block is still allocated here and is freed
    // with its right tag at the end.
    EXPECT_DEATH(ExFreePoolWithTag(p, TagB), "STOP: 0x000000C2.*tag 'TsB1' of a block tagged 'TsA1'");
    KIRQL old;
    // Paged pool must not be used at DISPATCH_LEVEL, which is the IRQL 2 in the expected message.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_DEATH(ExAllocatePoolWithTag(PagedPool, 8, TagA), "paged pool at IRQL 2");
    KeLowerIrql(old);
    ExFreePoolWithTag(p, TagA);
}

TEST(Lookaside, ReusesFreedEntriesAndReturnsThemOnDelete) {
    NPAGED_LOOKASIDE_LIST list;
    ExInitializeNPagedLookasideList(&list, nullptr, nullptr, 0, 56, TagA, 0);
    PVOID a = ExAllocateFromNPagedLookasideList(&list);
    ASSERT_NE(a, nullptr);
    std::memset(a, 0xAB, 56);
    ExFreeToNPagedLookasideList(&list, a);
    PVOID b = ExAllocateFromNPagedLookasideList(&list);
    EXPECT_EQ(b, a) << "a freed entry comes back";
    // One block after two allocations: the second was served from the list and did not go to the
    // pool.
    EXPECT_EQ(tvnt::QueryPoolTag(TagA).Blocks, 1u);
    ExFreeToNPagedLookasideList(&list, b);
    // A freed entry stays in the list and counts as a pool block until the list is deleted, so the
    // count reaches 0 only after this call.
    ExDeleteNPagedLookasideList(&list);
    EXPECT_EQ(tvnt::QueryPoolTag(TagA).Blocks, 0u);

    LOOKASIDE_LIST_EX ex;
    ASSERT_EQ(ExInitializeLookasideListEx(&ex, nullptr, nullptr, NonPagedPoolNx, 0, 72, TagB, 0), STATUS_SUCCESS);
    PVOID c = ExAllocateFromLookasideListEx(&ex);
    ExFreeToLookasideListEx(&ex, c);
    ExDeleteLookasideListEx(&ex);
    EXPECT_EQ(tvnt::QueryPoolTag(TagB).Blocks, 0u);
    // Unknown flags are refused, and a list that was not initialized needs no delete.
    EXPECT_EQ(ExInitializeLookasideListEx(&ex, nullptr, nullptr, NonPagedPoolNx, 0xFF, 72, TagB, 0),
              STATUS_INVALID_PARAMETER);
}

class ExecutiveSupport : public KernelTest {};

TEST_F(ExecutiveSupport, FastMutexExcludesAndRestoresIrql) {
    FAST_MUTEX mutex;
    ExInitializeFastMutex(&mutex);
    // A plain long, protected by nothing but the mutex. If two threads were ever inside together,
    // updates could be lost and the total fall short of 4 * 2000 = 8000.
    long counter = 0;
    // Threads get the address of this function object, so it has to live until all of them are
    // joined.
    std::function<void()> body = [&] {
        for (int i = 0; i < 2000; i++) {
            ExAcquireFastMutex(&mutex);
            EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
            counter++;
            ExReleaseFastMutex(&mutex);
        }
        EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    };
    std::vector<PKTHREAD> threads;
    for (int i = 0; i < 4; i++)
        threads.push_back(StartSystemThread(&body));
    for (PKTHREAD t : threads)
        JoinThread(t);
    EXPECT_EQ(counter, 8000);
    KEVENT held, release;
    KeInitializeEvent(&held, NotificationEvent, FALSE);
    KeInitializeEvent(&release, NotificationEvent, FALSE);
    std::function<void()> holder = [&] {
        ExAcquireFastMutex(&mutex);
        KeSetEvent(&held, IO_NO_INCREMENT, FALSE);
        KeWaitForSingleObject(&release, Executive, KernelMode, FALSE, nullptr); // legal at APC_LEVEL
        ExReleaseFastMutex(&mutex);
    };
    PKTHREAD thread = StartSystemThread(&holder);
    // Waits until the other thread really owns the mutex; trying earlier could succeed and make
    // the next check fail by chance.
    KeWaitForSingleObject(&held, Executive, KernelMode, FALSE, nullptr);
    EXPECT_FALSE(ExTryToAcquireFastMutex(&mutex));
    KeSetEvent(&release, IO_NO_INCREMENT, FALSE);
    JoinThread(thread);
    EXPECT_TRUE(ExTryToAcquireFastMutex(&mutex));
    // A successful try raises the IRQL just as a normal acquire does, and the release has to bring
    // it back down.
    EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
    ExReleaseFastMutex(&mutex);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(ExecutiveSupport, RundownWaitsForEveryReference) {
    EX_RUNDOWN_REF ref;
    ExInitializeRundownProtection(&ref);
    // Two references, so the test can show that releasing one is not enough to end the wait.
    ASSERT_TRUE(ExAcquireRundownProtection(&ref));
    ASSERT_TRUE(ExAcquireRundownProtection(&ref));
    std::atomic<bool> finished{false};
    std::function<void()> body = [&] {
        ExWaitForRundownProtectionRelease(&ref);
        finished = true;
    };
    PKTHREAD thread = StartSystemThread(&body);
    LARGE_INTEGER t = Milliseconds(30);
    // Gives the thread time to enter the wait. Rundown begins there, and the refusal checked below
    // depends on it having begun.
    KeDelayExecutionThread(KernelMode, FALSE, &t);
    EXPECT_FALSE(finished.load());
    EXPECT_FALSE(ExAcquireRundownProtection(&ref)) << "no new reference once rundown began";
    ExReleaseRundownProtection(&ref);
    KeDelayExecutionThread(KernelMode, FALSE, &t);
    EXPECT_FALSE(finished.load());
    ExReleaseRundownProtection(&ref);
    JoinThread(thread);
    EXPECT_TRUE(finished.load());
    ExWaitForRundownProtectionRelease(&ref); // already run down: returns at once
    // Only after this call can references be taken again; a finished rundown keeps refusing them.
    ExReInitializeRundownProtection(&ref);
    EXPECT_TRUE(ExAcquireRundownProtection(&ref));
    ExReleaseRundownProtection(&ref);
}

struct WorkRecord {
    WORK_QUEUE_ITEM Item;
    KEVENT Done;
    KIRQL Irql;
    PKTHREAD Thread;
};

VOID RecordWork(PVOID context) {
    auto *r = static_cast<WorkRecord *>(context);
    r->Irql = KeGetCurrentIrql();
    r->Thread = KeGetCurrentThread();
    // Comes last because the waiting test reads the other fields as soon as the event is set, and
    // the record then goes out of scope.
    KeSetEvent(&r->Done, IO_NO_INCREMENT, FALSE);
}

TEST_F(ExecutiveSupport, WorkItemsRunOnSystemWorkersAtPassiveLevel) {
    for (WORK_QUEUE_TYPE type : {CriticalWorkQueue, DelayedWorkQueue}) {
        WorkRecord r{};
        KeInitializeEvent(&r.Done, NotificationEvent, FALSE);
        ExInitializeWorkItem(&r.Item, RecordWork, &r);
        ExQueueWorkItem(&r.Item, type);
        // A limit of 5 seconds turns a work item that never runs into a failure instead of a hang.
        LARGE_INTEGER t = Milliseconds(5000);
        ASSERT_EQ(KeWaitForSingleObject(&r.Done, Executive, KernelMode, FALSE, &t), STATUS_SUCCESS);
        EXPECT_EQ(r.Irql, PASSIVE_LEVEL);
        EXPECT_NE(r.Thread, KeGetCurrentThread());
        EXPECT_TRUE(PsIsSystemThread(r.Thread));
    }
}

TEST_F(ExecutiveSupport, InterlockedOperationsReturnDocumentedValues) {
    LONG v = 5;
    // Increment returns the new value, while ExchangeAdd, CompareExchange, Or and And return the
    // old one. So v goes 5, 6, 10, then 1 by the matching exchange, stays 1 when the comparand
    // differs, and becomes 7 and finally 3.
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 4), 6);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 10), 10);
    EXPECT_EQ(InterlockedCompareExchange(&v, 2, 10), 1) << "no exchange when the comparand differs";
    EXPECT_EQ(InterlockedOr(&v, 6), 1);
    EXPECT_EQ(InterlockedAnd(&v, 3), 7);
    EXPECT_EQ(v, 3);
    LONG64 w = 1;
    // Add64 returns the sum, and the addend lies beyond 32 bits, so a result cut to 32 bits would
    // show.
    EXPECT_EQ(InterlockedAdd64(&w, 1LL << 40), (1LL << 40) + 1);
    PVOID p = nullptr;
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, &v, nullptr), nullptr);
    // Getting &v back proves that the exchange before it stored the pointer.
    EXPECT_EQ(InterlockedExchangePointer(&p, nullptr), &v);
}

} // namespace
