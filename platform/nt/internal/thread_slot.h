// Slots for counters written on every request from several processors: each thread takes a
// slot in turn and keeps it, so a slot's line is written by few threads.
#pragma once

#include <atomic>

namespace tvnt::internal {

constexpr unsigned ThreadSlotCount = 64;

// The calling thread's slot, below ThreadSlotCount.
inline unsigned ThreadSlot() {
    static std::atomic<unsigned> next{0};
    thread_local unsigned mine = next.fetch_add(1, std::memory_order_relaxed) % ThreadSlotCount;
    return mine;
}

} // namespace tvnt::internal
