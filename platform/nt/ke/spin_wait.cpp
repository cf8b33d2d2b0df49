// Brief spins before a sleep. Linux takes several microseconds to wake a sleeping thread
// on another processor (more inside a virtual machine); a waiter whose wake is near saves
// that, and its waker saves the futex call. Only so many threads spin at once, so that
// spinners never keep the threads they wait for off the processors; a queue's threads
// waiting for entries count apart from the threads waiting for the entries' work.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "internal/ke.h"
#include "ke/spin_wait.h"

namespace tvnt::internal {
namespace {

// Threads spinning now: those waiting for something else's end, and a queue's threads
// waiting for their next entry.
std::atomic<ULONG> Spinners{0};
std::atomic<ULONG> EntrySpinners{0};

// Linux's processors: the modelled topology may claim more than there are.
ULONG Processors() {
    static const ULONG count = std::max(1u, std::thread::hardware_concurrency());
    return count;
}

// Half of them for each kind of spinner.
ULONG MaxSpinners() {
    return std::max<ULONG>(1, Processors() / 2);
}

// Linux's runnable threads now (the fourth field of /proc/loadavg, "runnable/all"), or -1
// when it cannot be read. The file stays open and is read again from its start.
long RunnableThreads() {
    static const int file = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    char text[128];
    ssize_t length = file >= 0 ? pread(file, text, sizeof text - 1, 0) : -1;
    if (length <= 0)
        return -1;
    text[length] = 0;
    const char *field = text;
    for (int skip = 0; skip < 3 && field != nullptr; skip++) {
        field = std::strchr(field, ' ');
        if (field != nullptr)
            field++;
    }
    return field != nullptr ? std::strtol(field, nullptr, 10) : -1;
}

// The runnable threads other than this process's spinners, smoothed over the last few
// samples (a quarter of each new one), in sixteenths. Whichever caller finds the sample older
// than kSampleEvery takes the next one.
constexpr std::chrono::milliseconds kSampleEvery{10};
std::atomic<long> RunnableSixteenths{0};
std::atomic<std::chrono::steady_clock::rep> NextSample{0};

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
        // A thread Linux has waiting on this processor (often the very one the spinner
        // waits for) runs first; with none the call returns at once.
        if (!finished)
            sched_yield();
    } while (!finished && std::chrono::steady_clock::now() < until);
    spinners.fetch_sub(1, std::memory_order_relaxed);
    return finished;
}

} // namespace

std::chrono::nanoseconds KiTransferSpin(ULONG bytes) {
    constexpr std::chrono::nanoseconds kHandOff = std::chrono::microseconds(100);
    constexpr std::chrono::nanoseconds kPerKiB = std::chrono::microseconds(1);
    constexpr std::chrono::nanoseconds kMost = std::chrono::milliseconds(4);
    return std::min(kMost, kHandOff + kPerKiB * (bytes / 1024));
}

bool KiSpinBriefly(std::chrono::nanoseconds budget, bool (*done)(void *), void *context) {
    return Spin(Spinners, budget, done, context);
}

bool KiSpinBrieflyForEntry(std::chrono::nanoseconds budget, bool (*done)(void *), void *context) {
    return Spin(EntrySpinners, budget, done, context);
}

bool KiProcessorsCrowded() {
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    auto next = NextSample.load(std::memory_order_relaxed);
    if (now >= next &&
        NextSample.compare_exchange_strong(next, now + std::chrono::steady_clock::duration(kSampleEvery).count(),
                                           std::memory_order_relaxed)) {
        long runnable = RunnableThreads();
        if (runnable >= 0) {
            long ours =
                (long)(Spinners.load(std::memory_order_relaxed) + EntrySpinners.load(std::memory_order_relaxed));
            long sample = std::max(0L, runnable - ours) * 16;
            long smoothed = RunnableSixteenths.load(std::memory_order_relaxed);
            RunnableSixteenths.store(smoothed + (sample - smoothed) / 4, std::memory_order_relaxed);
        }
    }
    return RunnableSixteenths.load(std::memory_order_relaxed) > (long)Processors() * 16 * 2;
}

} // namespace tvnt::internal
