// The lock of a file's list of pending requests: taken twice by every request, for a few
// instructions each time, and held for a whole cancel pass when the file's last handle
// closes. Its holder may take it again (a cancel routine that completes the request at
// once finishes it on the closing thread, inside the pass). A waiter spins briefly, then
// yields its processor, so a long pass costs others little.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "nt/ke.h"

namespace tvnt::internal {

class IoPendingLock {
public:
    void lock() {
        uintptr_t self = Self();
        // Only this thread ever stores its own id, so finding it means this thread holds the lock.
        if (Owner.load(std::memory_order_relaxed) == self) {
            Depth++;
            return;
        }
        for (unsigned tries = 0;; tries++) {
            uintptr_t none = 0;
            if (Owner.load(std::memory_order_relaxed) == 0 &&
                Owner.compare_exchange_weak(none, self, std::memory_order_acquire, std::memory_order_relaxed))
                return;
            if (tries < kSpins)
                YieldProcessor();
            else
                std::this_thread::yield();
        }
    }
    void unlock() {
        if (Depth != 0) {
            Depth--;
            return;
        }
        Owner.store(0, std::memory_order_release);
    }

private:
    static constexpr unsigned kSpins = 64;
    static uintptr_t Self() { return (uintptr_t)pthread_self(); }

    std::atomic<uintptr_t> Owner{0};
    unsigned Depth = 0; // holds beyond the first, by the owner alone
};

} // namespace tvnt::internal
