// Rundown protection: references counted on the taking thread's slot and dropped on any
// thread, references beyond a slot's room, and a stress of takers, hand-offs and waiters.
#include <atomic>
#include <deque>
#include <random>
#include <vector>

#include "kernel_fixture.h"

namespace {

class Rundown : public KernelTest {};

// Runs body on a system thread and waits for it.
void OnOtherThread(std::function<void()> body) {
    JoinThread(StartSystemThread(&body));
}

// A waiter on another thread; Finished tells whether its wait has returned.
struct Waiter {
    explicit Waiter(PEX_RUNDOWN_REF ref) {
        Body = [this, ref] {
            ExWaitForRundownProtectionRelease(ref);
            Finished = true;
        };
        Thread = StartSystemThread(&Body);
    }
    void Join() { JoinThread(Thread); }
    std::function<void()> Body;
    std::atomic<bool> Finished{false};
    PKTHREAD Thread;
};

void Pause() {
    LARGE_INTEGER t = Milliseconds(20);
    KeDelayExecutionThread(KernelMode, FALSE, &t);
}

// Waits until the waiter's rundown has begun, seen as a new reference being refused; a reference
// granted before that is given back. False when it has not begun within ten seconds.
bool WaitForRundownToBegin(PEX_RUNDOWN_REF ref) {
    for (int tries = 0; tries < 10000; tries++) {
        if (!ExAcquireRundownProtection(ref))
            return true;
        ExReleaseRundownProtection(ref);
        LARGE_INTEGER t = Milliseconds(1);
        KeDelayExecutionThread(KernelMode, FALSE, &t);
    }
    return false;
}

// References taken on one thread and dropped on another (each thread's count of the
// reference then goes negative or positive alone) still hold the waiter until the last.
TEST_F(Rundown, ReferencesDroppedOnAnotherThreadHoldTheWaiterUntilTheLast) {
    struct Case {
        const char *Name;
        ULONG Taken;     // by one Ex call on the test thread
        ULONG DroppedEx; // by one Ex call on another thread, before the waiter starts
    };
    const Case cases[] = {
        {"one taken, none dropped", 1, 0}, {"five taken, two dropped", 5, 2}, {"three taken, two dropped", 3, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        EX_RUNDOWN_REF ref;
        ExInitializeRundownProtection(&ref);
        ASSERT_TRUE(ExAcquireRundownProtectionEx(&ref, c.Taken));
        if (c.DroppedEx != 0)
            OnOtherThread([&] { ExReleaseRundownProtectionEx(&ref, c.DroppedEx); });
        Waiter waiter(&ref);
        ASSERT_TRUE(WaitForRundownToBegin(&ref)) << "no new reference once rundown began";
        EXPECT_FALSE(waiter.Finished.load());
        ULONG left = c.Taken - c.DroppedEx;
        for (ULONG i = 0; i + 1 < left; i++)
            OnOtherThread([&] { ExReleaseRundownProtection(&ref); });
        Pause();
        EXPECT_FALSE(waiter.Finished.load()) << "one reference is still out";
        OnOtherThread([&] { ExReleaseRundownProtection(&ref); });
        waiter.Join();
        EXPECT_TRUE(waiter.Finished.load());
        ExReInitializeRundownProtection(&ref);
        EXPECT_TRUE(ExAcquireRundownProtection(&ref)) << "a reinitialised reference is granted again";
        ExReleaseRundownProtection(&ref);
        ExWaitForRundownProtectionRelease(&ref);
    }
}

// More live references than one thread's slot has room for are counted in their own words
// and run down the same way, whichever thread drops them.
TEST_F(Rundown, MoreReferencesThanASlotHoldsRunDownAlike) {
    constexpr int Count = 48;
    std::vector<EX_RUNDOWN_REF> refs(Count);
    for (EX_RUNDOWN_REF &ref : refs) {
        ExInitializeRundownProtection(&ref);
        ASSERT_TRUE(ExAcquireRundownProtectionEx(&ref, 2));
    }
    OnOtherThread([&] {
        for (EX_RUNDOWN_REF &ref : refs)
            ExReleaseRundownProtection(&ref);
    });
    // The first one shows the wait; every one then runs down and starts again.
    Waiter waiter(&refs[0]);
    Pause();
    EXPECT_FALSE(waiter.Finished.load());
    ExReleaseRundownProtection(&refs[0]);
    waiter.Join();
    for (int i = 0; i < Count; i++) {
        SCOPED_TRACE(i);
        if (i != 0) {
            ExReleaseRundownProtection(&refs[i]);
            ExWaitForRundownProtectionRelease(&refs[i]);
        }
        EXPECT_FALSE(ExAcquireRundownProtection(&refs[i]));
        ExReInitializeRundownProtection(&refs[i]);
        EXPECT_TRUE(ExAcquireRundownProtection(&refs[i]));
        ExReleaseRundownProtection(&refs[i]);
    }
}

// Threads take references, hand some of them to a neighbour to drop, and keep trying
// while the test thread runs the reference down and starts it again, round after round:
// the wait returns only with no reference out, and none is granted after it.
TEST_F(Rundown, TakersHandOffsAndWaitersStress) {
    constexpr int Threads = 6, Rounds = 1000;
    EX_RUNDOWN_REF ref;
    ExInitializeRundownProtection(&ref);
    std::atomic<long> holders{0}, violations{0}, granted{0};
    std::atomic<bool> stop{false}, done{false};
    std::vector<std::atomic<long>> mailboxes(Threads);
    auto drain = [&](int t) {
        for (long n = mailboxes[t].exchange(0); n > 0; n--) {
            holders--;
            ExReleaseRundownProtection(&ref);
        }
    };
    std::deque<std::function<void()>> bodies;
    std::vector<PKTHREAD> threads;
    for (int t = 0; t < Threads; t++) {
        bodies.emplace_back([&, t] {
            std::mt19937 random(t);
            while (!stop.load()) {
                drain(t);
                ULONG n = 1 + random() % 3;
                if (!ExAcquireRundownProtectionEx(&ref, n))
                    continue;
                if (done.load())
                    violations++; // the wait returned while this reference was out
                holders += n;
                granted++;
                for (ULONG i = 0; i < n; i++) {
                    if (random() % 4 == 0) {
                        mailboxes[(t + 1) % Threads]++;
                    } else {
                        holders--;
                        ExReleaseRundownProtection(&ref);
                    }
                }
            }
            drain(t);
        });
        threads.push_back(StartSystemThread(&bodies.back()));
    }
    long bad = 0;
    for (int round = 0; round < Rounds; round++) {
        for (int spin = 0; spin < 2000; spin++)
            YieldProcessor();
        ExWaitForRundownProtectionRelease(&ref);
        done = true;
        bad += holders.load() != 0;
        for (const std::atomic<long> &mailbox : mailboxes)
            bad += mailbox.load() != 0;
        done = false;
        ExReInitializeRundownProtection(&ref);
    }
    stop = true;
    for (PKTHREAD thread : threads)
        JoinThread(thread);
    EXPECT_EQ(bad, 0) << "rounds that ended with references still out";
    EXPECT_EQ(violations.load(), 0);
    EXPECT_GT(granted.load(), Rounds);
}

} // namespace
