#include "ex/address_counts.h"

#include <atomic>
#include <cstdint>

#include "internal/thread_slot.h"

namespace tvnt::internal {
namespace {

constexpr unsigned EntriesPerSlot = 16; // four lines a slot

struct Entry {
    std::atomic<const void *> Address{nullptr};
    std::atomic<LONG64> Count{0};
};

struct alignas(64) Slot {
    Entry Entries[EntriesPerSlot];
};

Slot Slots[ThreadSlotCount];

unsigned FirstEntry(const void *address) {
    uint64_t key = reinterpret_cast<uintptr_t>(address) * 0x9E3779B97F4A7C15ull;
    return (unsigned)(key >> 60) % EntriesPerSlot;
}

// This slot's entry of address, claimed when it has none; null when the slot is full. An
// entry keeps its address until that address is forgotten, so an address found once is
// found again; two entries of one address in a slot (after a forget left a hole) are
// both summed.
Entry *FindOrClaim(Slot &slot, const void *address) {
    unsigned first = FirstEntry(address);
    for (unsigned i = 0; i < EntriesPerSlot; i++) {
        Entry &entry = slot.Entries[(first + i) % EntriesPerSlot];
        const void *seen = entry.Address.load(std::memory_order_acquire);
        if (seen == nullptr && entry.Address.compare_exchange_strong(seen, address, std::memory_order_seq_cst))
            return &entry;
        if (seen == address)
            return &entry;
    }
    return nullptr;
}

} // namespace

bool AddressCountAdd(const void *address, LONG64 delta) {
    Entry *entry = FindOrClaim(Slots[ThreadSlot()], address);
    if (entry == nullptr)
        return false;
    entry->Count.fetch_add(delta, std::memory_order_seq_cst);
    return true;
}

LONG64 AddressCountSum(const void *address) {
    LONG64 sum = 0;
    for (Slot &slot : Slots)
        for (Entry &entry : slot.Entries)
            if (entry.Address.load(std::memory_order_seq_cst) == address)
                sum += entry.Count.load(std::memory_order_seq_cst);
    return sum;
}

void AddressCountForget(const void *address) {
    for (Slot &slot : Slots)
        for (Entry &entry : slot.Entries) {
            if (entry.Address.load(std::memory_order_seq_cst) != address)
                continue;
            entry.Count.store(0, std::memory_order_seq_cst);
            const void *expected = address;
            entry.Address.compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst);
        }
}

} // namespace tvnt::internal
