// Queues: the concurrency limit, a blocked worker giving its slot away, which waiter an
// entry goes to, timeouts, rundown and the spin a waiting thread learns.
#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

#include "kernel_fixture.h"

namespace {

class Queue : public KernelTest {};

// Waits, however busy the machine, until done() holds; fails after a long while.
template <typename Done> bool Until(Done done) {
    for (auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30); !done();) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::yield();
    }
    return true;
}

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
            // Work that does not wait: the thread keeps its slot. The first entries hold theirs
            // until the limit is reached, so that it is reached on a busy machine too.
            if (done == 0)
                Until([&] { return running.load() >= (int)limit || done != 0; });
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

// An inserter's entry goes to the waiting thread that took its last one, even when another
// thread began waiting since; the first entry of an inserter goes to the most recent waiter.
TEST_F(Queue, AnEntryGoesToTheThreadThatServedItsInserterLast) {
    struct Tagged {
        LIST_ENTRY Entry;
        int Id;
    };
    constexpr int Workers = 3, Stop = -1;
    KQUEUE queue;
    KeInitializeQueue(&queue, 0);
    KEVENT gates[Workers];
    std::atomic<int> takenBy[4] = {};
    std::deque<std::function<void()>> bodies;
    std::vector<PKTHREAD> threads;
    for (int w = 0; w < Workers; w++) {
        KeInitializeEvent(&gates[w], SynchronizationEvent, FALSE);
        bodies.emplace_back([&, w] {
            for (;;) {
                auto *item = CONTAINING_RECORD(KeRemoveQueue(&queue, KernelMode, nullptr), Tagged, Entry);
                if (item->Id == Stop)
                    return;
                takenBy[item->Id] = w + 1;
                KeWaitForSingleObject(&gates[w], Executive, KernelMode, FALSE, nullptr);
            }
        });
        threads.push_back(StartSystemThread(&bodies.back()));
        // Workers wait in order 1, 2, 3.
        ASSERT_TRUE(Until([&] { return tvnt::QueueWaiters(&queue) == (ULONG)w + 1; }));
    }
    // A second inserter: the test's own thread is the first.
    KEVENT insertNow;
    KeInitializeEvent(&insertNow, SynchronizationEvent, FALSE);
    Tagged a1{{}, 0}, b1{{}, 1}, a2{{}, 2}, b2{{}, 3};
    bodies.emplace_back([&] {
        for (Tagged *item : {&b1, &b2}) {
            KeWaitForSingleObject(&insertNow, Executive, KernelMode, FALSE, nullptr);
            KeInsertQueue(&queue, &item->Entry);
        }
    });
    threads.push_back(StartSystemThread(&bodies.back()));

    KeInsertQueue(&queue, &a1.Entry);
    ASSERT_TRUE(Until([&] { return takenBy[0] != 0; }));
    KeSetEvent(&insertNow, IO_NO_INCREMENT, FALSE);
    ASSERT_TRUE(Until([&] { return takenBy[1] != 0; }));
    int servedA = takenBy[0], servedB = takenBy[1];
    ASSERT_EQ(servedA, 3) << "the first entry goes to the most recent waiter";
    ASSERT_EQ(servedB, 2);
    // A's server waits again first, then B's: B's is now the most recent waiter.
    KeSetEvent(&gates[servedA - 1], IO_NO_INCREMENT, FALSE);
    ASSERT_TRUE(Until([&] { return tvnt::QueueWaiters(&queue) == 2; }));
    KeSetEvent(&gates[servedB - 1], IO_NO_INCREMENT, FALSE);
    ASSERT_TRUE(Until([&] { return tvnt::QueueWaiters(&queue) == 3; }));
    KeInsertQueue(&queue, &a2.Entry);
    KeSetEvent(&insertNow, IO_NO_INCREMENT, FALSE);
    ASSERT_TRUE(Until([&] { return takenBy[2] != 0 && takenBy[3] != 0; }));
    EXPECT_EQ(takenBy[2].load(), servedA);
    EXPECT_EQ(takenBy[3].load(), servedB);

    Tagged stops[Workers];
    for (int w = 0; w < Workers; w++) {
        stops[w].Id = Stop;
        KeSetEvent(&gates[w], IO_NO_INCREMENT, FALSE);
    }
    ASSERT_TRUE(Until([&] { return tvnt::QueueWaiters(&queue) == Workers; }));
    for (Tagged &stop : stops)
        KeInsertQueue(&queue, &stop.Entry);
    for (PKTHREAD t : threads)
        JoinThread(t);
    EXPECT_EQ(KeRundownQueue(&queue), nullptr);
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

// A thread whose waits run long (here, time-outs) spins less and less before it sleeps, but
// never not at all; once its entries come soon after it waits it spins the longest again.
TEST_F(Queue, AThreadSpinsLessWhileItsEntriesComeSeldomAndMoreOnceTheyComeSoon) {
    KQUEUE queue;
    KeInitializeQueue(&queue, 1);
    std::chrono::nanoseconds fresh{}, least{};
    std::vector<std::chrono::nanoseconds> backing;
    std::atomic<bool> backedOff{false}, learnt{false};
    Item item{};
    std::function<void()> server = [&] {
        fresh = tvnt::QueueSpin();
        LARGE_INTEGER timeout = Milliseconds(2);
        for (int i = 0; i < 10; i++) {
            EXPECT_EQ(KeRemoveQueue(&queue, KernelMode, &timeout), (PLIST_ENTRY)(LONG_PTR)STATUS_TIMEOUT);
            backing.push_back(tvnt::QueueSpin());
        }
        least = tvnt::QueueSpin();
        backedOff = true;
        // Entries now come as soon as the thread waits: a busy machine may still stretch a
        // wait past the spin now and then.
        for (int i = 0; i < 1000 && tvnt::QueueSpin() != fresh; i++)
            EXPECT_EQ(KeRemoveQueue(&queue, KernelMode, nullptr), &item.Entry);
        learnt = tvnt::QueueSpin() == fresh;
        backedOff = false;
    };
    PKTHREAD thread = StartSystemThread(&server);
    ASSERT_TRUE(Until([&] { return backedOff.load(); }));
    while (backedOff) {
        if (tvnt::QueueWaiters(&queue) == 1)
            KeInsertQueue(&queue, &item.Entry);
        std::this_thread::yield();
    }
    JoinThread(thread);
    EXPECT_GT(least.count(), 0);
    EXPECT_LT(least, fresh / 8);
    for (size_t i = 1; i < backing.size(); i++)
        EXPECT_LE(backing[i], backing[i - 1]) << "a long wait never lengthens the spin";
    EXPECT_TRUE(learnt.load()) << "short waits bring the longest spin back";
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
