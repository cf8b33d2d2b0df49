// One line per figure, as scripts/bench prints them:
//   NAME VALUE UNIT baseline=BASELINE ratio=R
// where R is our figure over the baseline's, both measured in the same run.
#pragma once

#include <cstdio>
#include <string>

inline void BenchReport(const std::string &name, double value, const char *unit, double baseline) {
    double ratio = baseline != 0 ? value / baseline : 0;
    std::printf("%s %.4g %s baseline=%.4g ratio=%.3f\n", name.c_str(), value, unit, baseline, ratio);
    std::fflush(stdout);
}
