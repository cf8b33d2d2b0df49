#include "volume/volume_references.h"

#include "final_count.h"
#include "pool.h"
#include "volume/volume.h"

namespace {

constexpr ULONG kMostSlots = 256; // processor numbers beyond fold onto the slots (a power of two)
// A slot's count while it is open stays far from this value; a closed slot holds it.
constexpr LONG64 kClosed = -0x7FFFFFFFFFFFFFFFll - 1;
// Held on refCount while the slots are closed one by one: a reference taken on a slot not
// yet closed may already be dropped on one that is, and must not take refCount to 0 meanwhile.
constexpr LONG64 kClosingHold = 1ll << 40;

// The slot count is a power of two: a mask, not a division, picks the slot.
VolReferenceSlot &CurrentSlot(TvVolume *volume) {
    return volume->referenceSlots[KeGetCurrentProcessorNumberEx(nullptr) & (volume->referenceSlotCount - 1)];
}

// Adds delta to the slot unless it is closed; false when it is.
bool AddOnSlot(VolReferenceSlot &slot, LONG64 delta) {
    LONG64 seen = ReadNoFence64(&slot.count);
    while (seen != kClosed) {
        LONG64 before = InterlockedCompareExchange64(&slot.count, seen + delta, seen);
        if (before == seen) {
            return true;
        }
        seen = before;
    }
    return false;
}

// Moves every slot's count to refCount and drops the slots' reference; refCount after that.
LONG64 CloseSlots(TvVolume *volume) {
    InterlockedAdd64(&volume->refCount, kClosingHold);
    LONG64 moved = 0;
    for (ULONG i = 0; i < volume->referenceSlotCount; i++) {
        moved += InterlockedExchange64(&volume->referenceSlots[i].count, kClosed);
    }
    return InterlockedAdd64(&volume->refCount, moved - kClosingHold - 1);
}

} // namespace

NTSTATUS VolReferencesCreate(TvVolume *volume) {
    ULONG processors = KeQueryActiveProcessorCountEx(ALL_PROCESSOR_GROUPS);
    ULONG count = 1;
    while (count < processors && count < kMostSlots) {
        count *= 2;
    }
    SIZE_T bytes = sizeof(VolReferenceSlot) * (count + 1); // room to align the first slot
    PVOID block = PxAllocHook(bytes, VOLUME_SLOTS_TAG, NonPagedPoolNx);
    if (block == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG_PTR first = ((ULONG_PTR)block + alignof(VolReferenceSlot) - 1) & ~(ULONG_PTR)(alignof(VolReferenceSlot) - 1);
    volume->referenceBlock = block;
    volume->referenceSlots = reinterpret_cast<VolReferenceSlot *>(first);
    volume->referenceSlotCount = count;
    volume->refCount = 2; // the creation's reference and the slots'
    return STATUS_SUCCESS;
}

void VolReferencesFree(TvVolume *volume) {
    if (volume->referenceBlock != nullptr) {
        PxFree(volume->referenceBlock);
        volume->referenceBlock = nullptr;
        volume->referenceSlots = nullptr;
    }
}

// The released state is read after the count: the slot's line is this processor's, and the
// state's is written only as the volume changes state.
BOOLEAN VolTryTransferReference(TvVolume *volume) {
    if (!AddOnSlot(CurrentSlot(volume), 1)) {
        return VolTryReference(volume);
    }
    if ((VolState(volume) & VOL_STATE_RELEASED) != 0) {
        VolReleaseTransfer(volume);
        return FALSE;
    }
    return TRUE;
}

void VolReleaseTransfer(TvVolume *volume) {
    if (!AddOnSlot(CurrentSlot(volume), -1)) {
        VolRelease(volume);
    }
}

bool VolDropReference(TvVolume *volume) {
    LONG64 left = InterlockedDecrement64(&volume->refCount);
    if (left == 1 && volume->referenceSlots != nullptr && InterlockedExchange(&volume->referenceSlotsClosed, 1) == 0) {
        left = CloseSlots(volume);
    }
    return left == 0;
}

LONG64 VolReferences(const TvVolume *volume) {
    LONG64 total = ReadNoFence64(&volume->refCount);
    if (volume->referenceSlots == nullptr || ReadNoFence(&volume->referenceSlotsClosed) != 0) {
        return total;
    }
    for (ULONG i = 0; i < volume->referenceSlotCount; i++) {
        total += ReadNoFence64(&volume->referenceSlots[i].count);
    }
    return total - 1;
}
