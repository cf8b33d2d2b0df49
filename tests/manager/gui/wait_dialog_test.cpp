// The wait card: shown at least 500 ms, closable only once the job is done, the job on a worker
// with a 4 MiB stack, and the job's exception raised again on the main thread as itself.
#include "volume_error.h"
#include "wait_dialog.h"

#include "components/loop/main_thread.h"

// X11's names after the engine's headers.
#include "gui_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace mgr {
namespace {

using namespace mgr::testing;

// Runs TWaitDialog and TWaitThread with real jobs and checks what both threads see. Execute
// returns once the job has ended, so a test that must look at the card does it in a TWhenShown
// callback set up beforehand and checks the collected values afterwards. Jobs, callbacks and test
// share locals: plain ones where one side is read after the other has finished, atomics where both
// run at once. The last test leaves the dialog out, starts many threads directly and pumps the
// main thread until their end reports are in.
TEST(WaitDialogTest, AQuickJobStillShowsTheCardForHalfASecond) {
    MGR_NEED_DISPLAY();
    bool waitingWhileShown = false, onWorker = false;
    size_t stack = 0;
    TWhenShown<TfmWait> shown([&](TfmWait &card) {
        waitingWhileShown = IsWaiting();
        EXPECT_EQ(card.GetCaption(), "Ardeno");
        EXPECT_EQ(card.hvBody.GetDesignBounds().Width(), 340);
        EXPECT_GT(card.hvBody.GetDesignBounds().Height(), 44);
    });
    TWaitDialog wait("Creating image...", [&] {
        onWorker = !tvui::IsMainThread();
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
    });
    const auto start = std::chrono::steady_clock::now();
    wait.Execute();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_TRUE(shown.Ran);
    EXPECT_TRUE(waitingWhileShown);
    EXPECT_FALSE(IsWaiting());
    EXPECT_TRUE(onWorker);
    EXPECT_GE(stack, TWaitThread::kStackSize); // the sanitizers may give more
}

TEST(WaitDialogTest, TheCardClosesOnlyWhenTheJobIsDone) {
    MGR_NEED_DISPLAY();
    std::atomic<bool> release{false}, finished{false};
    bool stayedOpen = false;
    TWhenShown<TfmWait> shown([&](TfmWait &card) {
        card.Close();             // the close box
        SendKeys(card, "alt+F4"); // and the keyboard
        // The unfinished job is part of the condition: a card still showing counts as a refused
        // close only while the job runs. The release comes after this reading, or the job could
        // end first and the card close rightly.
        stayedOpen = card.IsShowing() && !finished;
        release = true;
    });
    TWaitDialog wait("Saving...", [&] {
        // The job holds itself open until the callback has tried both ways of closing, so the test
        // does not depend on timing.
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        finished = true;
    });
    wait.Execute();
    EXPECT_TRUE(stayedOpen);
    EXPECT_TRUE(finished);
    EXPECT_TRUE(wait.Done);
}

TEST(WaitDialogTest, TheJobsExceptionReachesTheMainThreadAsItself) {
    MGR_NEED_DISPLAY();
    {
        TWaitDialog wait("Mounting...", [] {
            EVolumeError error = EVolumeError::Formatted("The image could not be read");
            // Set after the message is built, so the code and the text must both survive the trip
            // between the threads. An exception cut down to a base class would miss the handler
            // below.
            error.ErrorCode = 1117;
            throw error;
        });
        try {
            wait.Execute();
            ADD_FAILURE() << "nothing raised";
        } catch (const EVolumeError &e) {
            EXPECT_STREQ(e.what(), "The image could not be read");
            EXPECT_EQ(e.ErrorCode, 1117u);
        }
        // A failing job must also take the card down and end the waiting state, or the next dialog
        // would start from a wrong one.
        EXPECT_FALSE(wait.Form().IsShowing());
        EXPECT_FALSE(IsWaiting());
    }
    TWaitDialog wait("Creating image...", [] {
        throw EFormattedError::CreateFmt("%s requires %s", {"FAT", "a small disk"});
    });
    try {
        wait.Execute();
        ADD_FAILURE() << "nothing raised";
    } catch (const EFormattedError &e) {
        EXPECT_STREQ(e.what(), "FAT requires a small disk");
        // The pattern and its arguments travel beside the finished text, so a handler can still
        // reach the parts.
        EXPECT_EQ(e.Format, "%s requires %s");
        EXPECT_EQ(e.Arguments.size(), 2u);
    }
}

TEST(WaitDialogTest, ManyWorkersReportTheirEndsOnTheMainThread) {
    MGR_NEED_DISPLAY();
    constexpr int kWorkers = 48;
    std::atomic<int> ran{0};
    int ended = 0, failed = 0;
    std::vector<std::unique_ptr<TWaitThread>> threads;
    for (int i = 0; i < kWorkers; ++i) {
        threads.push_back(std::make_unique<TWaitThread>(
            [&ran, i] {
                ++ran;
                // Throws for 0, 3, 6 up to 45, which is 16 of the 48 jobs and matches kWorkers / 3
                // below.
                if (i % 3 == 0)
                    throw std::runtime_error("job " + std::to_string(i));
            },
            [&, i] {
                EXPECT_TRUE(tvui::IsMainThread());
                // Plain counters are enough here because the end callbacks run on the main thread;
                // ran is raised by the workers and has to be atomic.
                ++ended;
                failed += threads[size_t(i)]->FatalException != nullptr;
            }));
    }
    // Started after the vector is complete, since an end callback finds its own thread in it by
    // index.
    for (auto &thread : threads)
        thread->Start();
    EXPECT_TRUE(PumpUntil([&] { return ended == kWorkers; }));
    EXPECT_EQ(ran, kWorkers);
    EXPECT_EQ(failed, kWorkers / 3);
    threads.clear(); // joins every worker
}

} // namespace
} // namespace mgr
