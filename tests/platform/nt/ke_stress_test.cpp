// Many waiters and signalers on shared events, a mutex, a semaphore and a queue, and
// requesters handing work to a queue's threads. Bounded in time; the sanitizers watch the
// dispatcher while it runs.
#include <atomic>
#include <chrono>
#include <deque>
#include <random>
#include <vector>

#include "kernel_fixture.h"

namespace {

class Stress : public KernelTest {};

TEST_F(Stress, ManyWaitersAndSignalers) {
    constexpr int Threads = 12, Rounds = 4000, PerThread = 400;
    KEVENT events[4];
    for (int i = 0; i < 4; i++)
        KeInitializeEvent(&events[i], i % 2 ? NotificationEvent : SynchronizationEvent, FALSE);
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    KSEMAPHORE semaphore;
    KeInitializeSemaphore(&semaphore, 3, 3);
    KQUEUE queue;
    KeInitializeQueue(&queue, 3);
    std::vector<LIST_ENTRY> items(Threads * PerThread);
    std::atomic<int> inserted{0}, consumed{0}, insideMutex{0}, insideSemaphore{0}, violations{0};
    long guarded = 0;

    std::deque<std::function<void()>> bodies;
    std::vector<PKTHREAD> threads;
    for (int t = 0; t < Threads; t++) {
        bodies.emplace_back([&, t] {
            std::mt19937 random(t);
            int next = 0; // this thread's items are t * PerThread onwards
            LARGE_INTEGER shortWait = Milliseconds(1);
            PVOID objects[] = {&events[0], &events[1], &events[2], &events[3]};
            KWAIT_BLOCK blocks[4];
            for (int r = 0; r < Rounds; r++) {
                switch (random() % 6) {
                case 0:
                    KeSetEvent(&events[random() % 4], IO_NO_INCREMENT, FALSE);
                    break;
                case 1:
                    KeWaitForMultipleObjects(4, objects, random() % 2 ? WaitAny : WaitAll, Executive, KernelMode, FALSE,
                                             &shortWait, blocks);
                    if (random() % 2)
                        KeResetEvent(&events[1]);
                    break;
                case 2: {
                    int depth = 1 + random() % 3;
                    for (int d = 0; d < depth; d++)
                        KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
                    if (++insideMutex != 1)
                        violations++;
                    guarded++;
                    insideMutex--;
                    for (int d = 0; d < depth; d++)
                        KeReleaseMutex(&mutex, FALSE);
                    break;
                }
                case 3:
                    if (KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &shortWait) == STATUS_SUCCESS) {
                        if (++insideSemaphore > 3)
                            violations++;
                        insideSemaphore--;
                        KeReleaseSemaphore(&semaphore, SEMAPHORE_INCREMENT, 1, FALSE);
                    }
                    break;
                case 4:
                    if (next < PerThread) {
                        KeInsertQueue(&queue, &items[t * PerThread + next++]);
                        inserted++;
                    }
                    break;
                default: {
                    PLIST_ENTRY entry = KeRemoveQueue(&queue, KernelMode, &shortWait);
                    if (entry != (PLIST_ENTRY)(LONG_PTR)STATUS_TIMEOUT)
                        consumed++;
                    break;
                }
                }
            }
        });
        threads.push_back(StartSystemThread(&bodies.back()));
    }
    auto start = std::chrono::steady_clock::now();
    PVOID all[Threads];
    for (int t = 0; t < Threads; t++)
        all[t] = threads[t];
    KWAIT_BLOCK blocks[Threads];
    LARGE_INTEGER limit = Milliseconds(120000);
    ASSERT_EQ(KeWaitForMultipleObjects(Threads, all, WaitAll, Executive, KernelMode, FALSE, &limit, blocks),
              STATUS_SUCCESS);
    for (PKTHREAD t : threads)
        ObDereferenceObject(t);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(KeReadStateMutex(&mutex), 1);
    EXPECT_EQ(KeReadStateSemaphore(&semaphore), 3);
    int left = 0;
    if (PLIST_ENTRY first = KeRundownQueue(&queue)) {
        PLIST_ENTRY e = first;
        do {
            left++;
            e = e->Flink;
        } while (e != first);
    }
    EXPECT_GT(guarded, 0);
    EXPECT_GT(consumed.load(), 0);
    EXPECT_EQ(consumed.load() + left, inserted.load()) << "no entry lost or handed out twice";
}

// An item a requester hands to a queue's thread and waits for; a stop item ends the thread.
struct QueueWork {
    LIST_ENTRY Entry;
    KEVENT Done;
    std::atomic<int> Served{0};
    bool Stop = false;
};

// A queue's thread serves an entry it took: false for a stop item. An item served more than
// once is counted in twice.
bool Serve(PLIST_ENTRY entry, std::atomic<int> &twice) {
    auto *work = CONTAINING_RECORD(entry, QueueWork, Entry);
    if (work->Stop)
        return false;
    if (work->Served.fetch_add(1) != 0)
        twice++;
    KeSetEvent(&work->Done, IO_NO_INCREMENT, FALSE);
    return true;
}

// Hands every server a stop item and waits for them all to end.
void StopServers(PKQUEUE queue, const std::vector<PKTHREAD> &servers) {
    std::vector<QueueWork> stops(servers.size());
    for (QueueWork &stop : stops) {
        stop.Stop = true;
        KeInsertQueue(queue, &stop.Entry);
    }
    for (PKTHREAD t : servers)
        JoinThread(t);
}

// Requesters hand work to a queue's threads one item at a time and wait for each, as
// synchronous requests to a driver's workers do: more requesters and servers than
// processors, so that servers go back to waiting while their requesters insert again, spins
// run out and hints go stale. Every item is served exactly once, by one server.
TEST_F(Stress, RequestersAndQueueThreadsHandOff) {
    constexpr int Requesters = 6, Servers = 10, Rounds = 3000;
    KQUEUE queue;
    KeInitializeQueue(&queue, 0);
    std::atomic<int> twice{0}, finished{0};
    std::deque<std::function<void()>> bodies;
    std::vector<PKTHREAD> servers, requesters;
    for (int s = 0; s < Servers; s++) {
        bodies.emplace_back([&] {
            LARGE_INTEGER timeout = Milliseconds(50);
            for (;;) {
                PLIST_ENTRY entry = KeRemoveQueue(&queue, KernelMode, &timeout);
                if (entry == (PLIST_ENTRY)(LONG_PTR)STATUS_TIMEOUT)
                    continue;
                if (!Serve(entry, twice))
                    return;
            }
        });
        servers.push_back(StartSystemThread(&bodies.back()));
    }
    for (int r = 0; r < Requesters; r++) {
        bodies.emplace_back([&, r] {
            std::mt19937 random(r);
            for (int i = 0; i < Rounds; i++) {
                QueueWork work;
                KeInitializeEvent(&work.Done, NotificationEvent, FALSE);
                if (random() % 8 == 0)
                    KeInsertHeadQueue(&queue, &work.Entry);
                else
                    KeInsertQueue(&queue, &work.Entry);
                KeWaitForSingleObject(&work.Done, Executive, KernelMode, FALSE, nullptr);
                if (work.Served != 1)
                    twice++;
            }
            finished++;
        });
        requesters.push_back(StartSystemThread(&bodies.back()));
    }
    auto start = std::chrono::steady_clock::now();
    for (PKTHREAD t : requesters)
        JoinThread(t);
    StopServers(&queue, servers);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(finished.load(), Requesters);
    EXPECT_EQ(twice.load(), 0) << "an item served twice or not at all";
    EXPECT_EQ(KeRundownQueue(&queue), nullptr);
}

// Requesters hand work over in bursts with pauses longer than any spin between them, so
// that every server's spin shrinks in the pauses and grows again in the bursts while entries
// flow and the machine's load is sampled from many threads at once. Every item is served
// exactly once, and every spin stays between none and a fresh thread's.
TEST_F(Stress, SpinsChangeWhileBurstsAndPausesHandOff) {
    constexpr int Requesters = 6, Servers = 8, Bursts = 30, PerBurst = 25;
    KQUEUE queue;
    KeInitializeQueue(&queue, 0);
    std::atomic<int> twice{0}, outside{0}, changed{0};
    std::deque<std::function<void()>> bodies;
    std::vector<PKTHREAD> servers, requesters;
    for (int s = 0; s < Servers; s++) {
        bodies.emplace_back([&] {
            const std::chrono::nanoseconds fresh = tvnt::QueueSpin();
            std::chrono::nanoseconds last = fresh;
            LARGE_INTEGER timeout = Milliseconds(20);
            for (;;) {
                PLIST_ENTRY entry = KeRemoveQueue(&queue, KernelMode, &timeout);
                std::chrono::nanoseconds spin = tvnt::QueueSpin();
                if (spin.count() <= 0 || spin > fresh)
                    outside++;
                if (spin != last)
                    changed++;
                last = spin;
                if (entry == (PLIST_ENTRY)(LONG_PTR)STATUS_TIMEOUT)
                    continue;
                if (!Serve(entry, twice))
                    return;
            }
        });
        servers.push_back(StartSystemThread(&bodies.back()));
    }
    for (int r = 0; r < Requesters; r++) {
        bodies.emplace_back([&] {
            LARGE_INTEGER pause = Milliseconds(1);
            for (int b = 0; b < Bursts; b++) {
                for (int i = 0; i < PerBurst; i++) {
                    QueueWork work;
                    KeInitializeEvent(&work.Done, NotificationEvent, FALSE);
                    KeInsertQueue(&queue, &work.Entry);
                    KeWaitForSingleObject(&work.Done, Executive, KernelMode, FALSE, nullptr);
                    if (work.Served != 1)
                        twice++;
                }
                KeDelayExecutionThread(KernelMode, FALSE, &pause);
            }
        });
        requesters.push_back(StartSystemThread(&bodies.back()));
    }
    auto start = std::chrono::steady_clock::now();
    for (PKTHREAD t : requesters)
        JoinThread(t);
    StopServers(&queue, servers);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(twice.load(), 0) << "an item served twice or not at all";
    EXPECT_EQ(outside.load(), 0) << "a spin below none or above a fresh thread's";
    EXPECT_GT(changed.load(), 0) << "the pauses shorten the servers' spins";
    EXPECT_EQ(KeRundownQueue(&queue), nullptr);
}

} // namespace
