// A machine of the bench's own: a temporary state folder, the real tellvane-host with the
// drivers beside it, stopped (SIGTERM) at the end.
#pragma once

#include <string>

#include "bench_scratch.h"

class BenchMachine {
public:
    BenchMachine();
    ~BenchMachine();
    BenchMachine(const BenchMachine &) = delete;
    BenchMachine &operator=(const BenchMachine &) = delete;
    // Starts it and points this process's tools at it (TELLVANE_HOME).
    bool Start();

private:
    TBenchScratch Scratch;
    std::string Root;
};
