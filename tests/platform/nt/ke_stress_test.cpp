// Many waiters and signalers on shared events, a mutex, a semaphore and a queue. Bounded
// in time; the sanitizers watch the dispatcher while it runs.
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

} // namespace
