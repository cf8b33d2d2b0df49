#include "store/chunk_hold.h"

namespace {

// One slot per cache line, so that holders on different processors share no written line.
struct alignas(64) HoldSlot {
    PVOID volatile chunk;
};

HoldSlot HoldSlots[STORE_HOLD_SLOTS];

} // namespace

ULONG StoreTakeHoldSlot(StoreChunk *chunk) {
    ULONG index = KeGetCurrentProcessorNumberEx(nullptr) % STORE_HOLD_SLOTS;
    if (InterlockedCompareExchangePointer(&HoldSlots[index].chunk, chunk, nullptr) != nullptr) {
        return 0;
    }
    return index + 1;
}

void StoreDropHoldSlot(ULONG hold) {
    WritePointerRelease(&HoldSlots[hold - 1].chunk, nullptr);
}

BOOLEAN StoreChunkInHoldSlot(const StoreChunk *chunk) {
    for (HoldSlot &slot : HoldSlots) {
        if (ReadPointerAcquire(&slot.chunk) == chunk) {
            return TRUE;
        }
    }
    return FALSE;
}
