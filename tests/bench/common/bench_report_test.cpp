#include "bench_report.h"

#include <gtest/gtest.h>

TEST(BenchReport, SpeedupIsAboveOneWhenOursIsBetterWhateverTheUnit) {
    struct {
        const char *Unit;
        double Ours, Baseline, Speedup;
    } const cases[] = {
        {"MB/s", 300, 100, 3.0},      // a rate: ours over theirs
        {"req/s", 50, 100, 0.5},      //
        {"fps", 120, 60, 2.0},        //
        {"s", 1, 4, 4.0},             // a time: theirs over ours
        {"ms", 8, 2, 0.25},           //
        {"ns/word", 10, 20, 2.0},     // a per-item cost
        {"bytes/node", 64, 32, 0.5},  // a size
        {"KiB", 100, 100, 1.0},       //
        {"%", 1, 2, 2.0},             // a share of the machine
        {"wakeups/s", 10, 20, 2.0},   // costs counted per time
        {"ticks/10s", 5, 10, 2.0},    //
        {"wakes/min", 1, 4, 4.0},     //
        {"of-frame", 0.5, 0.25, 0.5}, // a share of a frame's time
        {"MB/s", 0, 100, 0.0},        // a side that failed prints no ratio
        {"s", 1, 0, 0.0},             //
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(BenchSpeedup(c.Ours, c.Unit, c.Baseline), c.Speedup) << c.Unit << " " << c.Ours;
}

TEST(BenchReport, LineNamesThePeerAndEndsWithTheSpeedup) {
    EXPECT_EQ(BenchLine("store.create_1g", 0.5, "s", 1.0, "fallocate-tmpfs-huge"),
              "store.create_1g 0.5 s peer=fallocate-tmpfs-huge baseline=1 speedup=2.000");
    EXPECT_EQ(BenchLine("store.load_1g", 0.5, "s", 0, "cp-tmpfs-huge"),
              "store.load_1g 0.5 s peer=cp-tmpfs-huge baseline=failed speedup=none");
}

TEST(BenchReport, UnknownUnitAborts) {
    EXPECT_DEATH(BenchHigherIsBetter("furlongs"), "furlongs");
}
