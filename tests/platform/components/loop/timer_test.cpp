// Timers on the injected clock: nothing sleeps, every tick falls at its own moment.
#include "components/loop/timer.h"
#include "display_test_support.h"

#include <string>
#include <vector>

namespace tvui {
namespace {

// Clock is a member of the fixture, so TearDown takes it out as the timer source before the
// fixture is destroyed and no pointer to a dead clock stays installed.
class ManualClock : public ::testing::Test {
protected:
    void SetUp() override { SetTimerSource(&Clock); }
    void TearDown() override { SetTimerSource(nullptr); }
    TManualTimerSource Clock;
};

TEST_F(ManualClock, ATimerTicksAtEachIntervalWhileEnabledAndStopsWhenFreed) {
    // Declared outside the inner block because the callback holds a reference to it, and it is
    // read again after the timer is gone.
    std::vector<uint32_t> ticks;
    {
        TTimer timer;
        timer.SetInterval(530);
        timer.SetOnTimer([&] { ticks.push_back(GetTickCount()); });
        Clock.Advance(1600);
        EXPECT_EQ(ticks, (std::vector<uint32_t>{530, 1060, 1590}));
        timer.SetEnabled(false);
        Clock.Advance(1000);
        EXPECT_EQ(ticks.size(), 3u);
        timer.SetEnabled(true); // restarts from now (2600)
        timer.SetInterval(15);  // and again with the new interval
        // The clock stood at 1600 + 1000 = 2600, so the 15 ms ticks fall at 2615 and 2630. The
        // second lands exactly where this advance ends and still counts.
        Clock.Advance(30);
        EXPECT_EQ(ticks, (std::vector<uint32_t>{530, 1060, 1590, 2615, 2630}));
    }
    EXPECT_EQ(Clock.Count(), 0u);
    Clock.Advance(1000);
    EXPECT_EQ(ticks.size(), 5u);
}

TEST_F(ManualClock, TimersByIdFireInTimeOrderAndCanStopThemselves) {
    TIdTimers timers;
    int window = 0;
    std::vector<std::string> fired;
    timers.Set(&window, 4, 50, [&] { fired.push_back("4@" + std::to_string(GetTickCount())); });
    timers.Set(&window, 7, 120, [&] {
        fired.push_back("7@" + std::to_string(GetTickCount()));
        timers.Kill(&window, 7);
    });
    timers.Set(&window, 1, 1000, [&] { fired.push_back("1"); });
    // Timer 4 is due at 50, 100 and 150, timer 7 at 120 only, since it kills itself from inside
    // its own callback.
    Clock.Advance(150);
    EXPECT_EQ(fired, (std::vector<std::string>{"4@50", "4@100", "7@120", "4@150"}));
    EXPECT_FALSE(timers.Running(&window, 7));
    timers.Set(&window, 4, 10, [&] { fired.push_back("4 again"); }); // setting again replaces it
    Clock.Advance(10);
    EXPECT_EQ(fired.back(), "4 again");
    timers.KillAll(&window);
    EXPECT_FALSE(timers.Kill(&window, 1));
    EXPECT_EQ(Clock.Count(), 0u);
}

TEST(MainLoopClock, ATimerTicksFromTheMainLoop) {
    TVUI_NEED_DISPLAY();
    TTimer timer;
    int ticks = 0;
    timer.SetInterval(5);
    timer.SetOnTimer([&] { ++ticks; });
    // Waiting for two ticks shows that the timer repeats on the real loop.
    ASSERT_TRUE(testing::PumpUntil([&] { return ticks >= 2; }));
}

} // namespace
} // namespace tvui
