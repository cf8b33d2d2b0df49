// Engine events inside the manager without an engine: codes become kinds, events are queued to
// the main thread and handled there, and the handle list an unmount waits on.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "components/loop/queued_calls.h"
#include "engine_events.h"

namespace mgr {
namespace {

TEST(EngineEvents, EventsAreQueuedAndHandledOnTheMainThread) {
    TUserVolumeList volumes;
    TVolumeHandleList handles;
    int views = 0;
    auto events =
        std::make_unique<TEngineEvents>(volumes, handles, TEngineEvents::THooks{nullptr, [&] { ++views; }, nullptr});
    std::thread library([&] {
        TEngineEvent removed{ekRemoved, 0x1234};
        events->OnEngineEvent(&removed);
        TEngineEvent ignored{ekLastReference, 0x99};
        events->OnEngineEvent(&ignored);
    });
    library.join();
    EXPECT_EQ(handles.Count(), 0u); // nothing happens until the main thread runs its queue
    EXPECT_EQ(tvui::PendingCalls(events.get()), 2u);
    tvui::RunQueuedCalls();
    EXPECT_EQ(views, 1); // code 2 has no visible effect
    EXPECT_TRUE(handles.Collect(0x1234));
    EXPECT_FALSE(handles.Collect(0x1234));
    // Calls still queued when the receiver goes are dropped.
    TEngineEvent late{ekRemoved, 7};
    events->OnEngineEvent(&late);
    events.reset();
    tvui::RunQueuedCalls();
    EXPECT_EQ(handles.Count(), 0u);
}

TEST(EngineEvents, SavesMarkTheirDiskOnly) {
    TUserVolumeList volumes;
    TVolumeHandleList handles;
    int views = 0;
    TEngineEvents events(volumes, handles, TEngineEvents::THooks{nullptr, [&] { ++views; }, nullptr});
    auto disk = std::make_unique<TUserVolume>();
    disk->Volume.CreateResult.Handle = 42;
    TUserVolume *kept = disk.get();
    volumes.AddLoaded(std::move(disk));
    events.DispatchEngineEvent({ekSaveStarted, 41}); // an image mounted directly
    EXPECT_EQ(kept->LastSaved, 0);
    EXPECT_EQ(views, 0);
    events.DispatchEngineEvent({ekSaveStarted, 42});
    EXPECT_EQ(kept->LastSaved, -1);
    double before = LocalTimeStamp();
    events.DispatchEngineEvent({ekSaveEnded, 42});
    EXPECT_GE(kept->LastSaved, before);
    EXPECT_LT(kept->LastSaved - before, 1.0 / 24);
    EXPECT_EQ(views, 2);
    EXPECT_GT(before, 46000.0); // days since 1899-12-30: past 2025
}

TEST(EngineEvents, TheWaitForGoneEndsWhenTheHandleComesOrTimeRunsOut) {
    TVolumeHandleList handles;
    handles.Add(5);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitForVolumeGone(handles, 5));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(handles.Count(), 0u);
    EXPECT_FALSE(WaitForVolumeGone(handles, 6, std::chrono::milliseconds(30), std::chrono::milliseconds(10)));
    // Added by another thread while the wait polls.
    std::thread adder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        handles.Add(8);
    });
    EXPECT_TRUE(WaitForVolumeGone(handles, 8, std::chrono::milliseconds(10000), std::chrono::milliseconds(5)));
    adder.join();
}

} // namespace
} // namespace mgr
