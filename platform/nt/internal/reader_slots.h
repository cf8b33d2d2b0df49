// A reader-writer lock for tables read on every request and changed seldom: a reader counts
// itself in on a line of its own slot (threads take slots in turn), so readers on different
// processors share no written line; a writer raises its flag and waits until every slot is
// empty. A reader that meets the flag counts itself out again and waits for the writer.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "internal/thread_slot.h"

namespace tvnt::internal {

class ReaderSlots {
public:
    // The standard lock names, for std::lock_guard and std::shared_lock. A thread keeps its
    // slot, so a shared hold is released on the slot it was taken on.
    void lock_shared() {
        std::atomic<long> &count = Slots[ThreadSlot()].Count;
        for (;;) {
            count.fetch_add(1, std::memory_order_seq_cst);
            if (!Writing.load(std::memory_order_seq_cst))
                return;
            count.fetch_sub(1, std::memory_order_seq_cst);
            std::lock_guard wait(Writer); // held by the writer until it is done
        }
    }
    void unlock_shared() { Slots[ThreadSlot()].Count.fetch_sub(1, std::memory_order_release); }

    void lock() {
        Writer.lock();
        Writing.store(true, std::memory_order_seq_cst);
        for (const Slot &slot : Slots)
            while (slot.Count.load(std::memory_order_seq_cst) != 0)
                std::this_thread::yield();
    }
    void unlock() {
        Writing.store(false, std::memory_order_seq_cst);
        Writer.unlock();
    }

private:
    struct alignas(64) Slot {
        std::atomic<long> Count{0};
    };
    Slot Slots[ThreadSlotCount];
    std::atomic<bool> Writing{false};
    std::mutex Writer;
};

} // namespace tvnt::internal
