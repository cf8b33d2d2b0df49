// Waking satisfied waiters after the dispatcher lock is released. Each thread sleeps on
// its own futex word: Armed while it waits, Asleep once it sleeps in the kernel, Woken
// when its waker is done with it. The waiter leaves its wait only on Woken, so the waker
// may still read the thread up to that store; afterwards it only passes the word's
// address to FUTEX_WAKE, which for a private futex is a key and touches no memory (a
// word reused meanwhile sees a spurious wake, which every futex sleeper tolerates).
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "internal/ke.h"

namespace tvnt::internal {
namespace {

constexpr uint32_t Armed = 0;
constexpr uint32_t Woken = 1;
constexpr uint32_t Asleep = 2;

// Threads to wake once the dispatcher lock is released, in the order they were
// satisfied. Under the dispatcher lock.
PKTHREAD WakeHead = nullptr;
PKTHREAD WakeTail = nullptr;

void Wake(PKTHREAD thread) {
    std::atomic<uint32_t> *word = &thread->WakeState;
    if (word->exchange(Woken, std::memory_order_release) == Asleep)
        syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

timespec TimespecOf(std::chrono::steady_clock::time_point when) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    if (ns < 0)
        ns = 0;
    return timespec{(time_t)(ns / 1000000000), (long)(ns % 1000000000)};
}

} // namespace

void DispatcherGuard::unlock() {
    PKTHREAD thread = WakeHead;
    WakeHead = WakeTail = nullptr;
    Lock.unlock();
    while (thread != nullptr) {
        PKTHREAD next = thread->NextWake; // read before the wake lets the thread go
        Wake(thread);
        thread = next;
    }
}

void KiDeferWake(PKTHREAD thread) {
    thread->NextWake = nullptr;
    if (WakeTail != nullptr)
        WakeTail->NextWake = thread;
    else
        WakeHead = thread;
    WakeTail = thread;
}

void KiArmWake(PKTHREAD thread) {
    thread->WakeState.store(Armed, std::memory_order_relaxed);
}

bool KiWoken(PKTHREAD thread) {
    return thread->WakeState.load(std::memory_order_acquire) == Woken;
}

bool KiSleepUntilWoken(PKTHREAD thread, const std::chrono::steady_clock::time_point *deadline) {
    std::atomic<uint32_t> *word = &thread->WakeState;
    timespec until{};
    if (deadline != nullptr)
        until = TimespecOf(*deadline);
    for (;;) {
        uint32_t state = word->load(std::memory_order_acquire);
        if (state == Woken)
            return true;
        if (state == Armed && !word->compare_exchange_weak(state, Asleep, std::memory_order_acquire))
            continue;
        // An absolute CLOCK_MONOTONIC deadline, the clock steady_clock reads.
        long rc = syscall(SYS_futex, word, FUTEX_WAIT_BITSET_PRIVATE, Asleep, deadline != nullptr ? &until : nullptr,
                          nullptr, FUTEX_BITSET_MATCH_ANY);
        if (rc != 0 && errno == ETIMEDOUT)
            return word->load(std::memory_order_acquire) == Woken;
    }
}

} // namespace tvnt::internal
