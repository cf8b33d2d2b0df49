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
    // Returns the slot to hand back to UnlockShared.
    unsigned LockShared() {
        unsigned slot = ThreadSlot();
        std::atomic<long> &count = Slots[slot].Count;
        for (;;) {
            count.fetch_add(1, std::memory_order_seq_cst);
            if (!Writing.load(std::memory_order_seq_cst))
                return slot;
            count.fetch_sub(1, std::memory_order_seq_cst);
            std::lock_guard wait(Writer); // held by the writer until it is done
        }
    }
    void UnlockShared(unsigned slot) { Slots[slot].Count.fetch_sub(1, std::memory_order_release); }

    void Lock() {
        Writer.lock();
        Writing.store(true, std::memory_order_seq_cst);
        for (const Slot &slot : Slots)
            while (slot.Count.load(std::memory_order_seq_cst) != 0)
                std::this_thread::yield();
    }
    void Unlock() {
        Writing.store(false, std::memory_order_seq_cst);
        Writer.unlock();
    }

    // The standard lock names, for std::lock_guard and std::shared_lock: a thread keeps
    // its slot, so a shared hold is released on the slot it was taken on.
    void lock() { Lock(); }
    void unlock() { Unlock(); }
    void lock_shared() { LockShared(); }
    void unlock_shared() { UnlockShared(ThreadSlot()); }

private:
    struct alignas(64) Slot {
        std::atomic<long> Count{0};
    };
    Slot Slots[ThreadSlotCount];
    std::atomic<bool> Writing{false};
    std::mutex Writer;
};

// Scoped holds.
class SharedHold {
public:
    explicit SharedHold(ReaderSlots &lock) : Lock(lock), Slot(lock.LockShared()) {}
    ~SharedHold() { Lock.UnlockShared(Slot); }
    SharedHold(const SharedHold &) = delete;
    SharedHold &operator=(const SharedHold &) = delete;

private:
    ReaderSlots &Lock;
    unsigned Slot;
};

class ExclusiveHold {
public:
    explicit ExclusiveHold(ReaderSlots &lock) : Lock(lock) { Lock.Lock(); }
    ~ExclusiveHold() { Lock.Unlock(); }
    ExclusiveHold(const ExclusiveHold &) = delete;
    ExclusiveHold &operator=(const ExclusiveHold &) = delete;

private:
    ReaderSlots &Lock;
};

} // namespace tvnt::internal
