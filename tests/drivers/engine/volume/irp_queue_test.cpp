// The cancel-safe IRP queue: parking and taking in order, cancellation while parked, after
// taking and before parking, the owner callback's answers, and cancel racing the consumer.
#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "irp_fixture.h"
#include "volume/irp_queue.h"

namespace {

// Every test gets its own queue: the engine comes up first, and the queue is destroyed before the
// engine goes down, so its entries never outlive the engine they came from.
class IrpQueue : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(VolCsqQueueCreate(&queue_), STATUS_SUCCESS);
        // Insertion refuses a null object, so some real object is needed; the current thread is at
        // hand.
        object_ = PsGetCurrentThread();
    }
    void TearDown() override {
        // A test may destroy the queue itself, which leaves the pointer null; the check keeps
        // teardown from destroying it a second time.
        if (queue_ != nullptr) {
            EXPECT_EQ(VolCsqQueueDestroy(&queue_), STATUS_SUCCESS);
        }
        EngineTest::TearDown();
    }

    // The next request the consumer owns, completed with success; null when none.
    PIRP TakeAndComplete(BOOLEAN *cancelled = nullptr) {
        PIRP irp = nullptr;
        BOOLEAN wasCancelled = FALSE;
        if (VolCsqRemoveNextIrp(queue_, &irp, &wasCancelled) != STATUS_SUCCESS) {
            return nullptr;
        }
        if (cancelled != nullptr) {
            *cancelled = wasCancelled;
        }
        // The queue hands over a request whose cancellation it noticed instead of completing it,
        // so the taker has to choose the final status from the flag.
        irp->IoStatus.Status = wasCancelled ? STATUS_CANCELLED : STATUS_SUCCESS;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        // The request is already completed here; callers compare the address and do not read
        // through it.
        return irp;
    }

    VolCsqQueue *queue_ = nullptr;
    PVOID object_ = nullptr;
};

TEST_F(IrpQueue, ParkedRequestsAreTakenInOrder) {
    TestIrp a(IRP_MJ_DEVICE_CONTROL, 0), b(IRP_MJ_DEVICE_CONTROL, 0), c(IRP_MJ_DEVICE_CONTROL, 0);
    for (TestIrp *request : {&a, &b, &c}) {
        ASSERT_EQ(VolCsqInsertIrp(queue_, request->irp, object_), STATUS_SUCCESS);
        // A parked request is finished later from another context, so the insert must mark it
        // pending before anyone else can complete it.
        EXPECT_TRUE(request->Stack()->Control & SL_PENDING_RETURNED);
    }
    EXPECT_EQ(VolCsqPendingCount(queue_), 3u);
    EXPECT_EQ(TakeAndComplete(), a.irp);
    EXPECT_EQ(VolCsqPendingCount(queue_), 2u);
    EXPECT_EQ(TakeAndComplete(), b.irp);
    EXPECT_EQ(TakeAndComplete(), c.irp);
    EXPECT_EQ(TakeAndComplete(), nullptr);
    EXPECT_EQ(VolCsqPendingCount(queue_), 0u);
    for (TestIrp *request : {&a, &b, &c}) {
        EXPECT_EQ(request->completions.load(), 1);
        EXPECT_EQ(request->status, STATUS_SUCCESS);
    }
}

TEST_F(IrpQueue, MissingArgumentsChangeNothing) {
    TestIrp a(IRP_MJ_DEVICE_CONTROL, 0);
    EXPECT_EQ(VolCsqInsertIrp(nullptr, a.irp, object_), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(VolCsqInsertIrp(queue_, nullptr, object_), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(VolCsqInsertIrp(queue_, a.irp, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(VolCsqPendingCount(queue_), 0u);
    EXPECT_EQ(VolCsqPendingCount(nullptr), 0u);
    // A refused insert must leave no cancel routine behind: a later cancel would otherwise run it
    // for a request the queue does not hold.
    EXPECT_EQ(a.irp->CancelRoutine, nullptr);
}

TEST_F(IrpQueue, CancelWhileParkedCompletesOnceWithCancelled) {
    TestIrp a(IRP_MJ_DEVICE_CONTROL, 0), b(IRP_MJ_DEVICE_CONTROL, 0);
    ASSERT_EQ(VolCsqInsertIrp(queue_, a.irp, object_), STATUS_SUCCESS);
    ASSERT_EQ(VolCsqInsertIrp(queue_, b.irp, object_), STATUS_SUCCESS);
    // TRUE means a cancel routine was armed and has been called. It completes the request before
    // returning, which is why the next lines check without waiting.
    EXPECT_TRUE(IoCancelIrp(a.irp));
    EXPECT_EQ(a.completions.load(), 1);
    EXPECT_EQ(a.status, STATUS_CANCELLED);
    EXPECT_EQ(VolCsqPendingCount(queue_), 1u);
    EXPECT_EQ(TakeAndComplete(), b.irp);
    EXPECT_EQ(TakeAndComplete(), nullptr);
    // Draining the queue after the cancel must not reach the first request again, so its count is
    // still one.
    EXPECT_EQ(a.completions.load(), 1);
}

TEST_F(IrpQueue, TakenRequestIsNotCompletedByCancel) {
    TestIrp a(IRP_MJ_DEVICE_CONTROL, 0);
    ASSERT_EQ(VolCsqInsertIrp(queue_, a.irp, object_), STATUS_SUCCESS);
    PIRP irp = nullptr;
    // Starts as TRUE so that the FALSE checked below must have been written by the call.
    BOOLEAN cancelled = TRUE;
    ASSERT_EQ(VolCsqRemoveNextIrp(queue_, &irp, &cancelled), STATUS_SUCCESS);
    EXPECT_FALSE(cancelled);
    EXPECT_FALSE(IoCancelIrp(irp)) << "the consumer took the cancel routine back";
    // The cancel only set the flag; completing the request stays the duty of the consumer that
    // took it.
    EXPECT_EQ(a.completions.load(), 0);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    EXPECT_EQ(a.completions.load(), 1);
    EXPECT_EQ(a.status, STATUS_SUCCESS);
}

TEST_F(IrpQueue, CancelledBeforeParkingIsParkedAndReportedWhenTaken) {
    TestIrp a(IRP_MJ_DEVICE_CONTROL, 0);
    EXPECT_FALSE(IoCancelIrp(a.irp)); // no routine yet: only the flag
    ASSERT_EQ(VolCsqInsertIrp(queue_, a.irp, object_), STATUS_SUCCESS);
    EXPECT_EQ(VolCsqPendingCount(queue_), 1u);
    // The insert saw that the cancel had already happened and left no routine armed. Nobody would
    // call one any more, so the request waits in the queue and the flag is reported when it is
    // taken.
    EXPECT_EQ(a.irp->CancelRoutine, nullptr);
    BOOLEAN cancelled = FALSE;
    EXPECT_EQ(TakeAndComplete(&cancelled), a.irp);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(a.completions.load(), 1);
    EXPECT_EQ(a.status, STATUS_CANCELLED);
}

TEST_F(IrpQueue, PendingCountIgnoresTakenEntriesAndMatchFindsByRequest) {
    TestIrp a(IRP_MJ_DEVICE_CONTROL, 0), b(IRP_MJ_DEVICE_CONTROL, 0);
    ASSERT_EQ(VolCsqInsertIrp(queue_, a.irp, object_), STATUS_SUCCESS);
    ASSERT_EQ(VolCsqInsertIrp(queue_, b.irp, object_), STATUS_SUCCESS);

    // A search by request finds the second entry without taking it. The match comes back with a
    // reference that the caller must release.
    PxTableMatchContext find = {PX_MATCH_IRP, b.irp, nullptr};
    ASSERT_EQ(PxTableEnumerate(queue_->list, PxTableMatchCallback, &find, nullptr), STATUS_SUCCESS);
    ASSERT_NE(find.entry, nullptr);
    EXPECT_EQ(find.entry->irp, b.irp);
    VolCsqReleaseReference(&find.entry);

    // This kind of match also marks the entry as taken, so it stays in the list but leaves the
    // pending count, which falls from 2 to 1. The oldest untaken entry wins, here the first
    // request.
    PxTableMatchContext take = {PX_MATCH_UNTAKEN, nullptr, nullptr};
    ASSERT_EQ(PxTableEnumerate(queue_->list, PxTableMatchCallback, &take, nullptr), STATUS_SUCCESS);
    ASSERT_NE(take.entry, nullptr);
    EXPECT_EQ(take.entry->irp, a.irp);
    EXPECT_EQ(VolCsqPendingCount(queue_), 1u) << "the taken entry is not pending";
    // Success means the cancel routine was still armed and has been withdrawn, so from here on the
    // taker alone completes the request.
    EXPECT_EQ(VolCsqDisarmCancel(queue_, take.entry), STATUS_SUCCESS);
    VolCsqReleaseReference(&take.entry);
    // Releasing the taken entry does not lower the count again; the one left is the second
    // request.
    EXPECT_EQ(VolCsqPendingCount(queue_), 1u);
    a.irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(a.irp, IO_NO_INCREMENT);
    EXPECT_EQ(TakeAndComplete(), b.irp);
}

// The callback's context: the answer it should give to a cancel, and how often it was called for
// each purpose.
struct OwnerState {
    LONG answer;
    int asked = 0;
    int cleanups = 0;
};

// Any event other than a cancel counts as the cleanup call, whose return value carries no
// decision.
LONG Owner(PVOID context, PIRP, ULONG event) {
    auto *state = static_cast<OwnerState *>(context);
    if (event == CSQ_OWNER_CANCEL) {
        state->asked++;
        return state->answer;
    }
    state->cleanups++;
    return 0;
}

TEST_F(IrpQueue, OwnerCallbackDecidesWhoCompletes) {
    for (LONG answer : {CSQ_OWNER_COMPLETE_HERE, CSQ_OWNER_COMPLETES}) {
        TestIrp a(IRP_MJ_DEVICE_CONTROL, 0);
        OwnerState state{answer};
        ASSERT_EQ(VolCsqInsertIrpWithOwner(queue_, a.irp, object_, Owner, &state), STATUS_SUCCESS);
        EXPECT_TRUE(IoCancelIrp(a.irp));
        EXPECT_EQ(state.asked, 1);
        EXPECT_EQ(state.cleanups, 1) << "the entry is freed once the routine is done";
        // With this answer the cancel leaves the request uncompleted, so the test completes it in
        // the owner's place. Otherwise the queue has done so already.
        if (answer == CSQ_OWNER_COMPLETES) {
            EXPECT_EQ(a.completions.load(), 0);
            a.irp->IoStatus.Status = STATUS_CANCELLED;
            IoCompleteRequest(a.irp, IO_NO_INCREMENT);
        }
        EXPECT_EQ(a.completions.load(), 1) << answer;
        EXPECT_EQ(a.status, STATUS_CANCELLED) << answer;
    }
    EXPECT_EQ(VolCsqPendingCount(queue_), 0u);
}

TEST_F(IrpQueue, DestroyCompletesParkedRequestsDeviceRemoved) {
    TestIrp a(IRP_MJ_DEVICE_CONTROL, 0);
    ASSERT_EQ(VolCsqInsertIrp(queue_, a.irp, object_), STATUS_SUCCESS);
    EXPECT_EQ(VolCsqQueueDestroy(&queue_), STATUS_SUCCESS);
    // The cleared pointer also tells TearDown that there is nothing left to destroy.
    EXPECT_EQ(queue_, nullptr);
    EXPECT_EQ(a.completions.load(), 1);
    EXPECT_EQ(a.status, STATUS_DEVICE_REMOVED);
}

// Many rounds in which one thread cancels every parked request in random order while a
// consumer drains the queue: each request ends exactly once, by one side or the other.
TEST_F(IrpQueue, CancelRacingTheConsumerCompletesEveryRequestOnce) {
    constexpr int kRounds = 300;
    constexpr int kPerRound = 32;
    // The fixed seed repeats the same cancel orders on every run; how the threads interleave still
    // varies.
    std::mt19937 random(12345);
    int cancelledTotal = 0;
    int consumedTotal = 0;
    auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < kRounds; round++) {
        std::vector<std::unique_ptr<TestIrp>> requests;
        std::vector<PIRP> order;
        for (int i = 0; i < kPerRound; i++) {
            requests.push_back(std::make_unique<TestIrp>(IRP_MJ_DEVICE_CONTROL, 0));
            ASSERT_EQ(VolCsqInsertIrp(queue_, requests.back()->irp, object_), STATUS_SUCCESS);
            order.push_back(requests.back()->irp);
        }
        // The consumer takes from the front, so a shuffled cancel order makes the two threads meet
        // at changing places in the queue.
        std::shuffle(order.begin(), order.end(), random);
        // Both threads spin on this flag, so they start close together instead of one finishing
        // before the other is created.
        std::atomic<bool> go{false};
        std::thread canceller([&] {
            while (!go.load()) {
            }
            for (PIRP irp : order) {
                IoCancelIrp(irp);
            }
        });
        std::atomic<int> consumed{0};
        std::thread consumer([&] {
            while (!go.load()) {
            }
            PIRP irp = nullptr;
            BOOLEAN cancelled = FALSE;
            // All requests were parked before the start, so the first take that fails means that
            // nothing is left for the consumer.
            while (VolCsqRemoveNextIrp(queue_, &irp, &cancelled) == STATUS_SUCCESS) {
                // The cancelled flag is ignored on purpose: with success stored here, a cancelled
                // status below can only come from the cancel routine, and the two counts do not
                // overlap.
                irp->IoStatus.Status = STATUS_SUCCESS;
                IoCompleteRequest(irp, IO_NO_INCREMENT);
                consumed.fetch_add(1);
            }
        });
        go = true;
        canceller.join();
        consumer.join();
        int cancelled = 0;
        for (auto &request : requests) {
            ASSERT_EQ(request->completions.load(), 1) << "round " << round;
            cancelled += request->status == STATUS_CANCELLED;
        }
        // Each request is counted on exactly one side, for example 20 cancelled and 12 consumed
        // out of 32.
        EXPECT_EQ(cancelled + consumed.load(), kPerRound);
        EXPECT_EQ(VolCsqPendingCount(queue_), 0u);
        // The pending count skips taken entries, so the list itself is checked too: an entry that
        // was taken but never freed would show up here.
        EXPECT_EQ(PxListCount(queue_->list), 0u);
        cancelledTotal += cancelled;
        consumedTotal += consumed.load();
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::seconds(60));
    // Both sides must have won some rounds, or the race was not exercised.
    EXPECT_GT(cancelledTotal, 0);
    EXPECT_GT(consumedTotal, 0);
}

TEST(IrpQueueDeath, OwnerAnswerOtherThanOneOrTwoStopsTheSystem) {
    // In this style the child process runs the test binary afresh, so the kernel is booted inside
    // the statement, in the child alone. That is also why this test does without the fixture.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            tvnt::Boot({});
            PxLookasideCreateAll();
            VolCsqQueue *queue = nullptr;
            VolCsqQueueCreate(&queue);
            TestIrp a(IRP_MJ_DEVICE_CONTROL, 0);
            OwnerState state{3};
            VolCsqInsertIrpWithOwner(queue, a.irp, PsGetCurrentThread(), Owner, &state);
            IoCancelIrp(a.irp);
        },
        "STOP: 0x00000121");
}

} // namespace
