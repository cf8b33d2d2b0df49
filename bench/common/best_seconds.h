// The shortest of a few timed runs, so that one slow round (a page fault, another process) does
// not count.
#pragma once

#include <algorithm>
#include <chrono>

template <typename F> double BestSeconds(int rounds, F &&run) {
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        run();
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}
