// Dispatcher objects and waits: events, mutexes, semaphores, timers, DPCs, multiple
// waits, the IRQL rule, user APC delivery and the clock rate.
#include <atomic>
#include <chrono>
#include <deque>
#include <vector>

#include "kernel_fixture.h"

namespace {

// Checks the kernel's dispatcher objects through the return values of its own calls: set, reset
// and release report the state before the call, and a wait with a zero timeout works as a poll.
// Helper threads run a std::function passed by pointer, so the function and the objects it
// captures must outlive the thread; tests therefore join, or wait for the thread objects, before
// leaving scope. Bug checks are tested as death tests, where a child process stops and its output
// is matched. The last part runs the kernel clock at a faster rate.
class Dispatcher : public KernelTest {};

// With ms of 0 this polls: it takes the object if it is signalled and otherwise returns
// STATUS_TIMEOUT without blocking.
NTSTATUS WaitMs(PVOID object, LONGLONG ms) {
    LARGE_INTEGER t = Milliseconds(ms);
    return KeWaitForSingleObject(object, Executive, KernelMode, FALSE, &t);
}

void SleepMs(LONGLONG ms) {
    LARGE_INTEGER t = Milliseconds(ms);
    KeDelayExecutionThread(KernelMode, FALSE, &t);
}

// Starts n threads that each wait once on the event and count themselves released.
struct EventWaiters {
    std::atomic<int> Released{0};
    // A deque, because adding at the end leaves existing elements where they are. The threads keep
    // pointers to these functions, which a growing vector would move.
    std::deque<std::function<void()>> Bodies;
    std::vector<PKTHREAD> Threads;

    // The thread bodies capture this, so the object must stay in place and Join must be called
    // before it is destroyed; there is no destructor to do it.
    EventWaiters(PKEVENT event, int n) {
        for (int i = 0; i < n; i++) {
            Bodies.emplace_back([this, event] {
                KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr);
                Released++;
            });
            Threads.push_back(StartSystemThread(&Bodies.back()));
        }
    }
    void Join() {
        for (PKTHREAD t : Threads)
            JoinThread(t);
    }
};

TEST_F(Dispatcher, SynchronizationEventReleasesOneWaiterPerSet) {
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    EventWaiters waiters(&event, 3);
    // Gives the threads time to block. A set that finds no waiter would leave the event signalled,
    // and the state check in the loop would then read 1.
    SleepMs(50);
    for (int set = 1; set <= 3; set++) {
        EXPECT_EQ(KeSetEvent(&event, IO_NO_INCREMENT, FALSE), 0);
        SleepMs(50);
        EXPECT_EQ(waiters.Released.load(), set);
        EXPECT_EQ(KeReadStateEvent(&event), 0) << "the released waiter resets it";
    }
    waiters.Join();
    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(KeReadStateEvent(&event), 1) << "with no waiter it stays set";
    // The first poll consumes the signal of a synchronization event, so the second finds it reset.
    EXPECT_EQ(WaitMs(&event, 0), STATUS_SUCCESS);
    EXPECT_EQ(WaitMs(&event, 0), STATUS_TIMEOUT);
}

TEST_F(Dispatcher, NotificationEventReleasesAllAndStaysSet) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    EventWaiters waiters(&event, 3);
    SleepMs(50);
    EXPECT_EQ(waiters.Released.load(), 0);
    EXPECT_EQ(KeSetEvent(&event, IO_NO_INCREMENT, FALSE), 0);
    waiters.Join();
    EXPECT_EQ(waiters.Released.load(), 3);
    // The result is the earlier state: 1, because releasing three waiters did not reset a
    // notification event.
    EXPECT_EQ(KeSetEvent(&event, IO_NO_INCREMENT, FALSE), 1);
    EXPECT_EQ(WaitMs(&event, 0), STATUS_SUCCESS);
    EXPECT_EQ(KeResetEvent(&event), 1);
    EXPECT_EQ(WaitMs(&event, 0), STATUS_TIMEOUT);
}

TEST_F(Dispatcher, PulseReleasesWaitersAndLeavesEventReset) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    EventWaiters waiters(&event, 2);
    // The pulse reaches only threads already waiting. One that arrived later would find the event
    // reset and wait forever, and Join would hang with it.
    SleepMs(50);
    EXPECT_EQ(KePulseEvent(&event, IO_NO_INCREMENT, FALSE), 0);
    waiters.Join();
    EXPECT_EQ(waiters.Released.load(), 2);
    EXPECT_EQ(KeReadStateEvent(&event), 0);
}

TEST_F(Dispatcher, MutexIsRecursiveForItsOwner) {
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(WaitMs(&mutex, 0), STATUS_SUCCESS);
    // A free mutex reads 1 and each acquisition takes one away: 1, 0, -1, -2 after three waits.
    EXPECT_EQ(KeReadStateMutex(&mutex), -2);
    std::atomic<NTSTATUS> other{STATUS_PENDING};
    std::function<void()> body = [&] { other = WaitMs(&mutex, 0); };
    JoinThread(StartSystemThread(&body));
    EXPECT_EQ(other.load(), STATUS_TIMEOUT) << "owned by another thread";
    // Each release returns the state before it, so the three calls give -2, -1 and 0, and the last
    // one brings the mutex back to 1.
    EXPECT_EQ(KeReleaseMutex(&mutex, FALSE), -2);
    EXPECT_EQ(KeReleaseMutex(&mutex, FALSE), -1);
    EXPECT_EQ(KeReleaseMutex(&mutex, FALSE), 0);
    std::function<void()> take = [&] {
        other = WaitMs(&mutex, 0);
        // The thread must give the mutex up before it ends, since ending as the owner is a bug
        // check.
        KeReleaseMutex(&mutex, FALSE);
    };
    JoinThread(StartSystemThread(&take));
    EXPECT_EQ(other.load(), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateMutex(&mutex), 1);
}

TEST_F(Dispatcher, OwningAMutexDisablesKernelApcs) {
    KMUTEX first, second;
    KeInitializeMutex(&first, 0);
    KeInitializeMutex(&second, 0);
    EXPECT_FALSE(KeAreApcsDisabled());
    ASSERT_EQ(WaitMs(&first, 0), STATUS_SUCCESS);
    EXPECT_TRUE(KeAreApcsDisabled());
    ASSERT_EQ(WaitMs(&first, 0), STATUS_SUCCESS); // recursive
    ASSERT_EQ(WaitMs(&second, 0), STATUS_SUCCESS);
    KeReleaseMutex(&second, FALSE);
    // The first mutex was taken twice, so this release leaves it owned and kernel APCs stay
    // disabled until the next one.
    KeReleaseMutex(&first, FALSE);
    EXPECT_TRUE(KeAreApcsDisabled()) << "still owned once";
    KeReleaseMutex(&first, FALSE);
    EXPECT_FALSE(KeAreApcsDisabled());
    KeEnterCriticalRegion(); // the mutexes leave the thread's own count as they found it
    KeLeaveCriticalRegion();
}

// The kernel is booted inside the death statement, so its threads exist in the child process only.
// The body takes the mutex and returns without releasing it.
TEST(DispatcherDeath, ThreadEndingWhileItOwnsAMutexIsABugCheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            tvnt::Boot({});
            KMUTEX mutex;
            KeInitializeMutex(&mutex, 0);
            std::function<void()> body = [&] { WaitMs(&mutex, 0); };
            JoinThread(StartSystemThread(&body));
        },
        "STOP: 0x00000046.*owned a KMUTEX");
}

TEST(DispatcherDeath, ReleasingAMutexNotOwnedIsABugCheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    EXPECT_DEATH(KeReleaseMutex(&mutex, FALSE), "STOP: 0x00000011.*STATUS_MUTANT_NOT_OWNED");
}

TEST(DispatcherDeath, SemaphoreBeyondItsLimitIsABugCheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    KSEMAPHORE semaphore;
    // Starts at 1 with a limit of 2. The first release returns the old count 1 and makes it 2; the
    // next would make 3 and raises the limit error. The threadsafe style runs the test again from
    // the top in the child, so the child reaches the same count before it dies.
    KeInitializeSemaphore(&semaphore, 1, 2);
    EXPECT_EQ(KeReleaseSemaphore(&semaphore, SEMAPHORE_INCREMENT, 1, FALSE), 1);
    EXPECT_DEATH(KeReleaseSemaphore(&semaphore, SEMAPHORE_INCREMENT, 1, FALSE), "0xC0000047");
}

TEST(DispatcherDeath, WaitAtDispatchLevelWithATimeoutIsABugCheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // A zero timeout never blocks, which is why it is accepted at DISPATCH_LEVEL, while the 10 ms
    // and endless waits below could block and stop the system.
    EXPECT_EQ(WaitMs(&event, 0), STATUS_TIMEOUT) << "a zero timeout is allowed";
    EXPECT_DEATH(WaitMs(&event, 10), "STOP: 0x0000000A.*DISPATCH_LEVEL");
    EXPECT_DEATH(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), "DISPATCH_LEVEL");
    // Puts the thread back at its former IRQL so that later tests on it do not run raised.
    KeLowerIrql(old);
}

TEST(DispatcherDeath, ManyObjectsWithoutWaitBlocksIsABugCheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    KEVENT events[4];
    PVOID objects[4];
    for (int i = 0; i < 4; i++) {
        // The events start signalled, so the outcome depends only on the number of objects: a
        // thread has three built-in wait blocks, and a fourth object needs an array from the
        // caller.
        KeInitializeEvent(&events[i], NotificationEvent, TRUE);
        objects[i] = &events[i];
    }
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAll, Executive, KernelMode, FALSE, &zero, nullptr),
              STATUS_SUCCESS);
    EXPECT_DEATH(KeWaitForMultipleObjects(4, objects, WaitAll, Executive, KernelMode, FALSE, &zero, nullptr),
                 "STOP: 0x0000000C");
}

TEST_F(Dispatcher, WaitAnyOnEventAndTimer) {
    KEVENT event;
    KTIMER timer;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    KeInitializeTimer(&timer);
    PVOID objects[] = {&event, &timer};
    LARGE_INTEGER timeout = Milliseconds(20);
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, &timeout, nullptr),
              STATUS_TIMEOUT);
    KeSetTimer(&timer, Milliseconds(30), nullptr);
    // The timer is the second entry of the array, so its expiry is reported as index 1.
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr),
              STATUS_WAIT_1);
    // Setting the timer again clears the signal left by its expiry. It is now due in 10 s, so the
    // event at index 0 ends the next wait and the cancel below still finds the timer queued.
    KeSetTimer(&timer, Milliseconds(10000), nullptr);
    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr),
              STATUS_WAIT_0);
    EXPECT_TRUE(KeCancelTimer(&timer));
}

TEST_F(Dispatcher, WaitAllOnSixtyFourThreads) {
    KEVENT start;
    KeInitializeEvent(&start, NotificationEvent, FALSE);
    std::function<void()> body = [&] { KeWaitForSingleObject(&start, Executive, KernelMode, FALSE, nullptr); };
    PVOID threads[MAXIMUM_WAIT_OBJECTS];
    for (auto &t : threads)
        ASSERT_NE(t = StartSystemThread(&body), nullptr);
    // 64 objects exceed the built-in wait blocks, so the caller supplies one per object, and the
    // array must live until the wait returns.
    std::vector<KWAIT_BLOCK> blocks(MAXIMUM_WAIT_OBJECTS);
    LARGE_INTEGER zero{};
    // A thread object is signalled when its thread ends. The threads are still held by the start
    // event, so this poll cannot succeed.
    EXPECT_EQ(KeWaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, threads, WaitAll, Executive, KernelMode, FALSE, &zero,
                                       blocks.data()),
              STATUS_TIMEOUT);
    KeSetEvent(&start, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(KeWaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, threads, WaitAll, Executive, KernelMode, FALSE, nullptr,
                                       blocks.data()),
              STATUS_SUCCESS);
    for (PVOID t : threads) {
        EXPECT_TRUE(PsIsThreadTerminating(static_cast<PETHREAD>(t)));
        // Drops the reference held on the thread object; the wait above already did the joining.
        ObDereferenceObject(t);
    }
}

TEST_F(Dispatcher, WaitAllTakesEveryObjectAtOnce) {
    KEVENT a, b;
    KeInitializeEvent(&a, SynchronizationEvent, TRUE);
    KeInitializeEvent(&b, SynchronizationEvent, FALSE);
    PVOID objects[] = {&a, &b};
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, &zero, nullptr),
              STATUS_TIMEOUT);
    EXPECT_EQ(KeReadStateEvent(&a), 1) << "a failed WaitAll consumes nothing";
    KeSetEvent(&b, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, &zero, nullptr),
              STATUS_SUCCESS);
    // Both are synchronization events, so a successful wait on all of them resets both and the
    // states add up to 0.
    EXPECT_EQ(KeReadStateEvent(&a) + KeReadStateEvent(&b), 0);
}

// The context is the counter given to KeInitializeDpc. Five runs at the right level and one at a
// wrong level give 5 - 1000 = -995, so a single bad run fails the checks on the count.
VOID CountDpc(PKDPC dpc, PVOID context, PVOID, PVOID) {
    // Counts runs at DISPATCH_LEVEL up, runs at any other level down.
    auto *count = static_cast<std::atomic<int> *>(context);
    if (KeGetCurrentIrql() == DISPATCH_LEVEL)
        (*count)++;
    else
        (*count) -= 1000;
}

TEST_F(Dispatcher, PeriodicTimerRunsItsDpcUntilCancelled) {
    std::atomic<int> runs{0};
    KDPC dpc;
    KeInitializeDpc(&dpc, CountDpc, &runs);
    KTIMER timer;
    // A synchronization timer is reset by each satisfied wait, so the five waits in the loop need
    // five separate expiries.
    KeInitializeTimerEx(&timer, SynchronizationTimer);
    EXPECT_FALSE(KeSetTimerEx(&timer, Milliseconds(10), 10, &dpc));
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(WaitMs(&timer, 1000), STATUS_SUCCESS) << "period " << i;
    // A periodic timer is queued again at each expiry, so the first cancel finds it and the second
    // does not.
    EXPECT_TRUE(KeCancelTimer(&timer));
    EXPECT_FALSE(KeCancelTimer(&timer));
    // Waits for DPCs already queued, so the count read next is final and the 50 ms pause, five
    // periods long, must not change it.
    KeFlushQueuedDpcs();
    // An expiry that finds the DPC still queued does not queue it again, so a loaded
    // machine may see fewer runs than periods; every run is at DISPATCH_LEVEL.
    int after = runs.load();
    EXPECT_GE(after, 1) << "each run at DISPATCH_LEVEL";
    SleepMs(50);
    EXPECT_EQ(runs.load(), after);
}

TEST_F(Dispatcher, CancelledTimerNeverSignals) {
    KTIMER timer;
    KeInitializeTimer(&timer);
    KeSetTimer(&timer, Milliseconds(30), nullptr);
    EXPECT_TRUE(KeSetTimer(&timer, Milliseconds(30), nullptr)) << "reports it was still queued";
    EXPECT_TRUE(KeCancelTimer(&timer));
    // Waits past the 30 ms due time, so an expiry that escaped the cancel would show.
    EXPECT_EQ(WaitMs(&timer, 80), STATUS_TIMEOUT);
    EXPECT_FALSE(KeReadStateTimer(&timer));
}

TEST_F(Dispatcher, AbsoluteDueTimeIsSystemTime) {
    KTIMER timer;
    KeInitializeTimer(&timer);
    LARGE_INTEGER due;
    KeQuerySystemTime(&due);
    // A positive due time is absolute, in units of 100 ns: 30 * 10000 units are 30 ms from now.
    // The 10 ms wait must therefore time out and the longer one succeed.
    due.QuadPart += 30 * 10000;
    KeSetTimer(&timer, due, nullptr);
    EXPECT_EQ(WaitMs(&timer, 10), STATUS_TIMEOUT);
    EXPECT_EQ(WaitMs(&timer, 1000), STATUS_SUCCESS);
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    EXPECT_GE(now.QuadPart, due.QuadPart);
}

TEST_F(Dispatcher, DpcQueuesOnceAndCanBeRemoved) {
    std::atomic<int> runs{0};
    KDPC dpc;
    KeInitializeDpc(&dpc, CountDpc, &runs);
    KEVENT gate;
    KeInitializeEvent(&gate, NotificationEvent, FALSE);
    // A DPC that holds the DPC thread, so the next one stays queued.
    KDPC blocker;
    KeInitializeDpc(
        &blocker,
        [](PKDPC, PVOID gate, PVOID, PVOID) {
            // DPCs run at DISPATCH_LEVEL, where a blocking wait is a bug check, so the routine
            // polls the gate with a zero timeout and yields between polls.
            LARGE_INTEGER zero{};
            while (KeWaitForSingleObject(gate, Executive, KernelMode, FALSE, &zero) == STATUS_TIMEOUT)
                sched_yield();
        },
        &gate);
    EXPECT_TRUE(KeInsertQueueDpc(&blocker, nullptr, nullptr));
    EXPECT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    // A DPC is in the queue at most once, so a second insert is refused; likewise the second
    // remove below finds nothing.
    EXPECT_FALSE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    EXPECT_TRUE(KeRemoveQueueDpc(&dpc));
    EXPECT_FALSE(KeRemoveQueueDpc(&dpc));
    EXPECT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    // The gate opens before the flush, which would otherwise wait forever for the blocker. Only
    // the last insert of dpc is left to run, hence a count of 1.
    KeSetEvent(&gate, IO_NO_INCREMENT, FALSE);
    KeFlushQueuedDpcs();
    EXPECT_EQ(runs.load(), 1);
}

// --- user APCs ---

struct ApcRecord {
    std::atomic<int> KernelRuns{0};
    std::atomic<int> NormalRuns{0};
    std::atomic<int> Rundowns{0};
    std::atomic<PKTHREAD> RanOn{nullptr};
    // Both start at HIGH_LEVEL, a value neither routine is expected to see, so a routine that
    // never ran fails the IRQL checks.
    std::atomic<KIRQL> KernelIrql{HIGH_LEVEL}, NormalIrql{HIGH_LEVEL};
    // Not atomic: the target thread writes these and the test reads them only after joining it.
    PVOID Arguments[3] = {};
};

// The kernel routine gets the address of the normal routine's context, hence the extra dereference
// to reach the record.
VOID ApcKernel(PKAPC apc, PKNORMAL_ROUTINE *, PVOID *context, PVOID *, PVOID *) {
    static_cast<ApcRecord *>(*context)->KernelIrql = KeGetCurrentIrql();
    static_cast<ApcRecord *>(*context)->KernelRuns++;
}

VOID ApcNormal(PVOID context, PVOID a1, PVOID a2) {
    auto *r = static_cast<ApcRecord *>(context);
    r->Arguments[0] = context;
    r->Arguments[1] = a1;
    r->Arguments[2] = a2;
    r->RanOn = KeGetCurrentThread();
    r->NormalIrql = KeGetCurrentIrql();
    // Counts only if the kernel routine has run exactly once by now, so NormalRuns of 1 also
    // proves the order of the two.
    if (r->KernelRuns == 1)
        r->NormalRuns++;
}

// Runs instead of the other two routines when a thread ends with the APC still queued. It receives
// only the APC, so the record is found through NormalContext.
VOID ApcRundown(PKAPC apc) {
    static_cast<ApcRecord *>(apc->NormalContext)->Rundowns++;
}

TEST_F(Dispatcher, UserApcRunsOnlyInAlertableUserModeWaits) {
    struct Row {
        const char *Name;
        KPROCESSOR_MODE Mode;
        BOOLEAN Alertable;
        NTSTATUS Expected;
    };
    // The order matters: the first three waits must time out with the APC still queued, and the
    // last one delivers it and uses it up.
    const Row rows[] = {
        {"kernel mode, not alertable", KernelMode, FALSE, STATUS_TIMEOUT},
        {"kernel mode, alertable", KernelMode, TRUE, STATUS_TIMEOUT},
        {"user mode, not alertable", UserMode, FALSE, STATUS_TIMEOUT},
        {"user mode, alertable", UserMode, TRUE, STATUS_USER_APC},
    };
    ApcRecord record;
    KAPC apc;
    KEVENT queued, never;
    KeInitializeEvent(&queued, NotificationEvent, FALSE);
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    std::vector<NTSTATUS> results;
    std::function<void()> body = [&] {
        tvnt::BecomeUserThread();
        // Holds the thread until the APC is queued, so that all four waits start with it pending.
        // This kernel-mode wait is not alertable and does not deliver it.
        KeWaitForSingleObject(&queued, Executive, KernelMode, FALSE, nullptr);
        for (const Row &row : rows) {
            LARGE_INTEGER t = Milliseconds(20);
            results.push_back(KeWaitForSingleObject(&never, UserRequest, row.Mode, row.Alertable, &t));
        }
    };
    PKTHREAD thread = StartSystemThread(&body);
    KeInitializeApc(&apc, thread, OriginalApcEnvironment, ApcKernel, ApcRundown, ApcNormal, UserMode, &record);
    EXPECT_TRUE(KeInsertQueueApc(&apc, (PVOID)1, (PVOID)2, IO_NO_INCREMENT));
    EXPECT_FALSE(KeInsertQueueApc(&apc, (PVOID)1, (PVOID)2, IO_NO_INCREMENT)) << "already queued";
    KeSetEvent(&queued, IO_NO_INCREMENT, FALSE);
    JoinThread(thread);
    ASSERT_EQ(results.size(), std::size(rows));
    for (size_t i = 0; i < results.size(); i++)
        EXPECT_EQ(results[i], rows[i].Expected) << rows[i].Name;
    EXPECT_EQ(record.KernelRuns.load(), 1);
    EXPECT_EQ(record.NormalRuns.load(), 1) << "kernel routine first, then the normal routine";
    EXPECT_EQ(record.KernelIrql.load(), APC_LEVEL);
    EXPECT_EQ(record.NormalIrql.load(), PASSIVE_LEVEL);
    EXPECT_EQ(record.RanOn.load(), thread);
    EXPECT_EQ(record.Arguments[1], (PVOID)1);
    EXPECT_EQ(record.Arguments[2], (PVOID)2);
    EXPECT_EQ(record.Rundowns.load(), 0);
}

TEST_F(Dispatcher, UserApcWakesABlockedAlertableWait) {
    ApcRecord record;
    KAPC apc;
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    std::atomic<NTSTATUS> result{STATUS_PENDING};
    // The event is never set and the wait has no timeout, so only the APC can end it.
    std::function<void()> body = [&] { result = KeWaitForSingleObject(&never, UserRequest, UserMode, TRUE, nullptr); };
    PKTHREAD thread = StartSystemThread(&body);
    SleepMs(30);
    KeInitializeApc(&apc, thread, OriginalApcEnvironment, ApcKernel, ApcRundown, ApcNormal, UserMode, &record);
    KeInsertQueueApc(&apc, nullptr, nullptr, IO_NO_INCREMENT);
    JoinThread(thread);
    EXPECT_EQ(result.load(), STATUS_USER_APC);
    EXPECT_EQ(record.NormalRuns.load(), 1);
}

TEST_F(Dispatcher, UndeliveredUserApcIsRunDownAtThreadExit) {
    ApcRecord record;
    KAPC apc;
    KEVENT go;
    KeInitializeEvent(&go, NotificationEvent, FALSE);
    // The wait is in kernel mode and not alertable, so the APC stays queued until the thread ends
    // and is run down there.
    std::function<void()> body = [&] { KeWaitForSingleObject(&go, Executive, KernelMode, FALSE, nullptr); };
    PKTHREAD thread = StartSystemThread(&body);
    KeInitializeApc(&apc, thread, OriginalApcEnvironment, ApcKernel, ApcRundown, ApcNormal, UserMode, &record);
    EXPECT_TRUE(KeInsertQueueApc(&apc, nullptr, nullptr, IO_NO_INCREMENT));
    KeSetEvent(&go, IO_NO_INCREMENT, FALSE);
    JoinThread(thread);
    EXPECT_EQ(record.Rundowns.load(), 1);
    EXPECT_EQ(record.NormalRuns.load(), 0);
}

// --- the clock ---

class FastClock : public KernelTest {
protected:
    double ClockRate() const override { return 1000.0; }
};

// Sixty waits of 500 ms and one timer of 500 ms make 30.5 s of kernel time, about 30.5 ms of real
// time at a rate of 1000. In units of 100 ns, 30.5 s is 305000000, and the 2 s limit leaves room
// for a slow machine.
TEST_F(FastClock, SixtyHalfSecondWaitsCostMilliseconds) {
    auto start = std::chrono::steady_clock::now();
    ULONGLONG kernelStart = KeQueryInterruptTime();
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    for (int i = 0; i < 60; i++)
        ASSERT_EQ(WaitMs(&never, 500), STATUS_TIMEOUT);
    KTIMER timer;
    KeInitializeTimer(&timer);
    KeSetTimer(&timer, Milliseconds(500), nullptr);
    EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    auto real = std::chrono::steady_clock::now() - start;
    EXPECT_LT(real, std::chrono::seconds(2));
    EXPECT_GE(KeQueryInterruptTime() - kernelStart, 305000000ULL) << "30.5 s of kernel time went by";
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
    EXPECT_EQ(frequency.QuadPart, 10000000);
    LARGE_INTEGER ticks;
    KeQueryTickCount(&ticks);
    // The counter runs at 10000000 per second, so one count is 100 ns, the same unit as ticks
    // times the increment. The tolerance is two ticks plus 0.1 s of kernel time, as the clock
    // moves on between the two reads.
    EXPECT_NEAR((double)ticks.QuadPart * KeQueryTimeIncrement(), (double)counter.QuadPart,
                2.0 * KeQueryTimeIncrement() + 1e6);
}

} // namespace
