// The main loop's queued calls, posted messages, worker threads and thread checks.
#include "components/loop/main_thread.h"
#include "components/loop/queued_calls.h"
#include "components/loop/thread.h"
#include "child_test_run.h"
#include "display_test_support.h"

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

namespace tvui {
namespace {

using testing::PumpUntil;

// The addresses of a and b serve as targets that tell the calls apart; their values don't matter.
TEST(QueuedCalls, RunInOrderOnTheMainThreadAndRemovedOnesNever) {
    TVUI_NEED_DISPLAY();
    int a = 0, b = 0;
    std::vector<int> order;
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i) {
            // The call runs after the loop has moved on, so i is copied. The vector is touched on
            // the main thread alone and needs no lock.
            QueueAsyncCall(&a, [&order, i] {
                EXPECT_TRUE(IsMainThread());
                order.push_back(i);
            });
            QueueAsyncCall(&b, [&order] { order.push_back(100); });
        }
    });
    // The main thread handles no events before this point, so after the join all five calls for b
    // are still waiting and can be counted exactly.
    worker.join();
    EXPECT_EQ(PendingCalls(&b), 5u);
    RemoveAsyncCalls(&b);
    EXPECT_EQ(PendingCalls(&b), 0u);
    ASSERT_TRUE(PumpUntil([&] { return order.size() == 5; }));
    // One more round gives a call for b that wrongly survived the chance to run; it would put a
    // 100 into the list.
    Application.ProcessMessages();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(QueuedCalls, ACallRemovedByAnEarlierCallOfTheSameRoundNeverRuns) {
    TVUI_NEED_DISPLAY();
    int target = 0;
    bool ranSecond = false, ranFirst = false;
    // A null target is allowed for a call that belongs to no object. Both calls are queued before
    // the loop runs, so the removal happens while the second may already be part of the round in
    // progress.
    QueueAsyncCall(nullptr, [&] {
        ranFirst = true;
        RemoveAsyncCalls(&target);
    });
    QueueAsyncCall(&target, [&] { ranSecond = true; });
    ASSERT_TRUE(PumpUntil([&] { return ranFirst; }));
    Application.ProcessMessages();
    EXPECT_FALSE(ranSecond);
}

TEST(QueuedCalls, PostedMessagesFromWorkersArriveAndPendingOnesOfOneWindowCanBeRemoved) {
    TVUI_NEED_DISPLAY();
    constexpr uint32_t kStateChange = 0x8020;
    int window = 0, other = 0;
    // Atomic, so that the counts stay well defined even if a message ran on the wrong thread,
    // which is the very failure offMain records.
    std::atomic<int> arrived{0};
    std::atomic<int> otherArrived{0};
    std::atomic<bool> offMain{false};
    // Several workers post at once while the main thread removes: every message either arrives
    // once on the main thread or is removed.
    std::vector<std::thread> workers;
    // Four workers with 200 rounds each post 800 messages for each of the two windows.
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                QueuePostedMessage(&window, kStateChange, [&] {
                    offMain = offMain || !IsMainThread();
                    ++arrived;
                });
                QueuePostedMessage(&other, kStateChange, [&] { ++otherArrived; });
            }
        });
    size_t removed = 0;
    for (int i = 0; i < 50; ++i)
        removed += RemovePostedMessages(&window, kStateChange);
    for (std::thread &w : workers)
        w.join();
    // The removals in the loop race with the posting and may miss messages that come later. After
    // the join nothing more is posted, so this call takes the rest and leaves none pending.
    removed += RemovePostedMessages(&window, kStateChange);
    EXPECT_EQ(PendingCalls(&window, kStateChange), 0u);
    // The other window's messages carry the same number but all arrive: a removal goes by window
    // and number together.
    ASSERT_TRUE(PumpUntil([&] { return otherArrived == 800; }));
    Application.ProcessMessages();
    // A lost message would make the sum smaller than 800, and one both removed and delivered would
    // make it larger.
    EXPECT_EQ(arrived + removed, 800u);
    EXPECT_FALSE(offMain);
}

class TCountingThread : public TThread {
public:
    std::function<void()> Work;

protected:
    // Runs on the new thread. Work has to be set before Start, since calling an empty
    // std::function throws.
    void Execute() override { Work(); }
};

TEST(Thread, SynchronizeWaitsForTheMainThreadAndRaisesItsErrorInTheCaller) {
    TVUI_NEED_DISPLAY();
    TCountingThread thread;
    std::vector<std::string> seen;
    bool terminated = false;
    thread.Work = [&] {
        int value = 0;
        // The worker waits until the main thread has run the function. That is why it may write to
        // a local by reference and why value is 42 on the next line.
        TThread::Synchronize([&] {
            EXPECT_TRUE(IsMainThread());
            value = 42;
        });
        seen.push_back("value " + std::to_string(value));
        try {
            // The exception is thrown on the main thread but reaches the worker, where an ordinary
            // catch around Synchronize gets it.
            TThread::Synchronize([] { throw std::runtime_error("no such disk"); });
        } catch (const std::runtime_error &e) {
            seen.push_back(e.what());
        }
        // Leaves Execute uncaught. It doesn't end the program: it is kept in FatalException, and
        // OnTerminate still runs.
        throw std::logic_error("worker failed");
    };
    thread.OnTerminate = [&](TThread &t) {
        EXPECT_TRUE(IsMainThread());
        EXPECT_TRUE(t.Finished());
        terminated = true;
    };
    thread.Start();
    // The main thread has to keep handling events here: both calls of Synchronize wait for it, and
    // a plain wait for the thread would leave each side waiting for the other.
    ASSERT_TRUE(PumpUntil([&] { return terminated; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"value 42", "no such disk"}));
    ASSERT_TRUE(thread.FatalException);
    EXPECT_THROW(std::rethrow_exception(thread.FatalException), std::logic_error);
}

TEST(Thread, MainThreadCallsFromAWorkerAreRefusedByName) {
    TVUI_NEED_DISPLAY();
    std::string message;
    std::thread worker([&] {
        // The error is caught within the worker, because an exception that leaves a std::thread's
        // function ends the program. If nothing were thrown, message would stay empty and the
        // check would fail.
        try {
            Application.ProcessMessages();
        } catch (const EThreadError &e) {
            message = e.what();
        }
    });
    worker.join();
    EXPECT_EQ(message, "TApplication::ProcessMessages must be called on the main thread");
}

TEST(Application, AnExceptionInACallGoesToTheHandlerAndTheLoopGoesOn) {
    TVUI_NEED_DISPLAY();
    std::string handled;
    Application.OnException = [&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception &x) {
            handled = x.what();
        }
    };
    bool after = false;
    QueueAsyncCall(nullptr, [] { throw std::runtime_error("bad call"); });
    // Queued behind the call that throws, so it shows that the loop outlived the error.
    QueueAsyncCall(nullptr, [&] { after = true; });
    ASSERT_TRUE(PumpUntil([&] { return after; }));
    // The handler refers to a local of this test while Application lives on, so it must be taken
    // off before the test returns.
    Application.OnException = nullptr;
    EXPECT_EQ(handled, "bad call");
}

TEST(Application, NestedModalLoopsEndInnermostFirst) {
    TVUI_NEED_DISPLAY();
    std::vector<std::string> steps;
    bool innerDone = false, outerDone = false;
    QueueAsyncCall(nullptr, [&] {
        steps.push_back("outer running");
        EXPECT_EQ(Application.ModalLevel(), 1);
        // Queued while the outer call is still running. The inner loop has to deliver it all the
        // same, or innerDone would never turn true and neither loop would end.
        QueueAsyncCall(nullptr, [&] {
            steps.push_back("inner running");
            innerDone = true;
        });
        Application.RunModalLoop([&] { return innerDone; });
        steps.push_back("inner returned");
        // Set after the inner loop has returned, so the outer loop can't end before it.
        outerDone = true;
    });
    Application.RunModalLoop([&] { return outerDone; });
    EXPECT_EQ(steps, (std::vector<std::string>{"outer running", "inner running", "inner returned"}));
    EXPECT_EQ(Application.ModalLevel(), 0);
}

// Runs this program again with the given child role and display; answers its exit status.
int RunChild(const char *role, const char *display) {
    return testing::RunDisabledTest("Child.DISABLED_Role",
                                    {std::string("TVUI_CHILD=") + role, std::string("DISPLAY=") + display});
}

TEST(Application, WithoutADisplayTheProgramSaysSoAndFails) {
    // Status 3 comes from one place in the child, the expected error with the expected text, so an
    // ordinary test failure (1) can't pass for it.
    EXPECT_EQ(RunChild("nodisplay", ":59999"), 3);
}

TEST(Application, TheEndOfTheSessionIsNoticedAndEndsTheLoop) {
    TVUI_NEED_DISPLAY();
    EXPECT_EQ(RunChild("endsession", std::getenv("DISPLAY")), 0);
}

// Not a test of its own: the roles the tests above run this program in.
TEST(Child, DISABLED_Role) {
    const char *role = std::getenv("TVUI_CHILD");
    ASSERT_NE(role, nullptr);
    if (std::string(role) == "nodisplay") {
        try {
            Application.Initialize();
        } catch (const EDisplayError &e) {
            EXPECT_STREQ(e.what(), "cannot open the display \":59999\"");
            // HasFailure is true when the message above didn't match, and the status is then 1.
            // Reaching the exit below means that a display was opened after all.
            std::exit(HasFailure() ? 1 : 3);
        }
        std::exit(1);
    }
    Application.Initialize();
    bool noticed = false;
    Application.OnEndSession = [&] { noticed = true; };
    // Queued, not raised at once, so the signal comes when Run is already handling events. By
    // default SIGTERM would kill the process, and the parent would not see status 0.
    QueueAsyncCall(nullptr, [] { std::raise(SIGTERM); });
    Application.Run();
    // Both must hold: the handler was called, and the application counts as terminated once Run
    // has returned.
    std::exit(noticed && Application.Terminated() ? 0 : 1);
}

} // namespace
} // namespace tvui
