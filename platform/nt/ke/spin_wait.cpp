// Brief spins before a sleep. Linux takes several microseconds to wake a sleeping thread
// on another processor (more inside a virtual machine); a waiter whose wake is near saves
// that, and its waker saves the futex call. Only so many threads spin at once, so that
// spinners never keep the threads they wait for off the processors; a queue's threads
// waiting for entries count apart from the threads waiting for the entries' work.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "internal/ke.h"
#include "ke/spin_wait.h"

namespace tvnt::internal {
namespace {

// Threads spinning now: those waiting for something else's end, and a queue's threads
// waiting for their next entry.
std::atomic<ULONG> Spinners{0};
std::atomic<ULONG> EntrySpinners{0};

// Half of Linux's processors for each: the modelled topology may claim more than there are.
ULONG MaxSpinners() {
    static const ULONG most = std::max<ULONG>(1, std::thread::hardware_concurrency() / 2);
    return most;
}

bool Spin(std::atomic<ULONG> &spinners, std::chrono::nanoseconds budget, bool (*done)(void *), void *context) {
    if (spinners.fetch_add(1, std::memory_order_relaxed) >= MaxSpinners()) {
        spinners.fetch_sub(1, std::memory_order_relaxed);
        return done(context);
    }
    auto until = std::chrono::steady_clock::now() + budget;
    bool finished = false;
    do {
        for (int i = 0; i < 64 && !(finished = done(context)); i++)
            YieldProcessor();
    } while (!finished && std::chrono::steady_clock::now() < until);
    spinners.fetch_sub(1, std::memory_order_relaxed);
    return finished;
}

} // namespace

bool KiSpinBriefly(std::chrono::nanoseconds budget, bool (*done)(void *), void *context) {
    return Spin(Spinners, budget, done, context);
}

bool KiSpinBrieflyForEntry(std::chrono::nanoseconds budget, bool (*done)(void *), void *context) {
    return Spin(EntrySpinners, budget, done, context);
}

} // namespace tvnt::internal
