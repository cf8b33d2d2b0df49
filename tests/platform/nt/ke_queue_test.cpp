// Queues: the concurrency limit, a blocked worker giving its slot away, timeouts and
// rundown.
#include <atomic>
#include <deque>
#include <thread>
#include <vector>

#include "kernel_fixture.h"

namespace {

class Queue : public KernelTest {};

struct Item {
    LIST_ENTRY Entry;
    bool Stop;
};

TEST_F(Queue, NoMoreThanTheConcurrencyLimitRunAtOnce) {
    constexpr ULONG limit = 2;
    KQUEUE queue;
    KeInitializeQueue(&queue, limit);
    std::atomic<int> running{0}, most{0}, done{0};
    std::function<void()> worker = [&] {
        while (true) {
            PLIST_ENTRY entry = KeRemoveQueue(&queue, KernelMode, nullptr);
            if (CONTAINING_RECORD(entry, Item, Entry)->Stop)
                return;
            int now = ++running;
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            // Work that does not wait: the thread keeps its slot.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            running--;
            done++;
        }
    };
    std::vector<PKTHREAD> threads;
    for (int i = 0; i < 6; i++)
        threads.push_back(StartSystemThread(&worker));
    std::vector<Item> items(60), stops(6);
    for (Item &item : items)
        KeInsertQueue(&queue, &item.Entry);
    for (Item &stop : stops) {
        stop.Stop = true;
        KeInsertQueue(&queue, &stop.Entry);
    }
    for (PKTHREAD t : threads)
        JoinThread(t);
    EXPECT_EQ(done.load(), 60);
    EXPECT_EQ(most.load(), (int)limit);
    EXPECT_EQ(KeRundownQueue(&queue), nullptr);
}

TEST_F(Queue, AWorkerThatWaitsLetsAnotherRun) {
    KQUEUE queue;
    KeInitializeQueue(&queue, 1);
    KEVENT second;
    KeInitializeEvent(&second, NotificationEvent, FALSE);
    std::atomic<int> handled{0};
    std::function<void()> worker = [&] {
        PLIST_ENTRY entry = KeRemoveQueue(&queue, KernelMode, nullptr);
        // The first item waits for the second: with one slot that needs the slot given away.
        if (!CONTAINING_RECORD(entry, Item, Entry)->Stop)
            KeWaitForSingleObject(&second, Executive, KernelMode, FALSE, nullptr);
        else
            KeSetEvent(&second, IO_NO_INCREMENT, FALSE);
        handled++;
    };
    PKTHREAD a = StartSystemThread(&worker);
    PKTHREAD b = StartSystemThread(&worker);
    Item first{{}, false}, other{{}, true};
    KeInsertQueue(&queue, &first.Entry);
    KeInsertQueue(&queue, &other.Entry);
    JoinThread(a);
    JoinThread(b);
    EXPECT_EQ(handled.load(), 2);
    KeRundownQueue(&queue);
}

TEST_F(Queue, RemoveTimesOutOnAnEmptyQueue) {
    KQUEUE queue;
    KeInitializeQueue(&queue, 1);
    LARGE_INTEGER t = Milliseconds(20);
    EXPECT_EQ(KeRemoveQueue(&queue, KernelMode, &t), (PLIST_ENTRY)(LONG_PTR)STATUS_TIMEOUT);
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeRemoveQueue(&queue, KernelMode, &zero), (PLIST_ENTRY)(LONG_PTR)STATUS_TIMEOUT);
    Item item{};
    EXPECT_EQ(KeInsertQueue(&queue, &item.Entry), 0);
    EXPECT_EQ(KeReadStateQueue(&queue), 1);
    EXPECT_EQ(KeRemoveQueue(&queue, KernelMode, &zero), &item.Entry);
    KeRundownQueue(&queue);
}

TEST_F(Queue, RundownReturnsTheEntriesAndReleasesWaiters) {
    KQUEUE queue;
    KeInitializeQueue(&queue, 1);
    Item items[3] = {};
    KeInsertQueue(&queue, &items[1].Entry);
    KeInsertQueue(&queue, &items[2].Entry);
    KeInsertHeadQueue(&queue, &items[0].Entry);
    PLIST_ENTRY first = KeRundownQueue(&queue);
    ASSERT_EQ(first, &items[0].Entry);
    EXPECT_EQ(first->Flink, &items[1].Entry);
    EXPECT_EQ(first->Flink->Flink, &items[2].Entry);
    EXPECT_EQ(first->Flink->Flink->Flink, first) << "the entries stay linked to one another";

    KQUEUE empty;
    KeInitializeQueue(&empty, 1);
    std::atomic<PLIST_ENTRY> result{nullptr};
    std::function<void()> waiter = [&] { result = KeRemoveQueue(&empty, KernelMode, nullptr); };
    PKTHREAD thread = StartSystemThread(&waiter);
    LARGE_INTEGER t = Milliseconds(30);
    KeDelayExecutionThread(KernelMode, FALSE, &t);
    EXPECT_EQ(KeRundownQueue(&empty), nullptr);
    JoinThread(thread);
    EXPECT_EQ(result.load(), (PLIST_ENTRY)(LONG_PTR)STATUS_ABANDONED);
}

} // namespace
