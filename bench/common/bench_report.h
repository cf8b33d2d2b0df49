// One line per figure, as scripts/bench prints them:
//   NAME VALUE UNIT peer=PEER baseline=BASELINE speedup=R
// BASELINE is the peer's figure in the same unit, measured in the same run; R is our speed over the
// peer's, so above 1 is faster (or smaller) whatever the unit: BASELINE / VALUE for times, sizes and
// shares, VALUE / BASELINE for rates.
#pragma once

#include <string>

// Whether a larger figure in this unit is the better one: rates ("MB/s", "req/s", "/s", "fps") are,
// times ("s", "ms", "us", "ns", "ns/word"), sizes ("B", "KiB", "MiB", "bytes/node"), shares ("%",
// "of-frame") and wake-ups ("wakeups/s", "wakes/min", "ticks/10s") are not. Aborts on a unit it does not know, so that
// no line prints a ratio the wrong way up.
bool BenchHigherIsBetter(const std::string &unit);

// Our speed over the peer's; 0 when either figure is missing.
double BenchSpeedup(double ours, const std::string &unit, double baseline);

// The line itself (spaces in PEER become underscores, so that it stays one word), flushed at once so that a benchmark
// killed later keeps what it printed. A peer that failed (a BASELINE of 0) prints "baseline=failed speedup=none", so
// that the run goes on and the line says the figure is missing.
std::string BenchLine(const std::string &name, double ours, const std::string &unit, double baseline,
                      const std::string &peer);
void BenchReport(const std::string &name, double ours, const std::string &unit, double baseline,
                 const std::string &peer);
