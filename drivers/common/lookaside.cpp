/*
 * Wraps the kernel's paged and non-paged lookaside lists in one type with its own lock, and keeps
 * four shared lists in globals. PxLookasideCreateAll has to run before those lists can serve
 * entries, because PxLookasideAlloc returns null for a list that does not exist. The paged flag,
 * fixed at creation, decides which lock and which kernel list every later call uses.
 */
#include "lookaside.h"

PxLookaside *PxLookasideVld = nullptr;
PxLookaside *PxLookasideHas = nullptr;
PxLookaside *PxLookasideMmh = nullptr;
PxLookaside *PxLookasideMdh = nullptr;

namespace {

// Holds the list's lock for a scope. Paged lists take a fast mutex, which stays at APC_LEVEL where
// page faults are still allowed; a spin lock raises to DISPATCH_LEVEL, where touching paged pool
// is not.
class LookasideLock {
public:
    explicit LookasideLock(PxLookaside *lookaside) : lookaside_(lookaside) {
        if (lookaside_->flags & PX_LOOKASIDE_PAGED) {
            ExAcquireFastMutex(&lookaside_->lock.mutex);
        } else {
            irql_ = KeAcquireSpinLockRaiseToDpc(&lookaside_->lock.spinLock);
        }
    }
    ~LookasideLock() {
        if (lookaside_->flags & PX_LOOKASIDE_PAGED) {
            ExReleaseFastMutex(&lookaside_->lock.mutex);
        } else {
            KeReleaseSpinLock(&lookaside_->lock.spinLock, irql_);
        }
    }
    LookasideLock(const LookasideLock &) = delete;
    LookasideLock &operator=(const LookasideLock &) = delete;

private:
    PxLookaside *lookaside_;
    KIRQL irql_ = PASSIVE_LEVEL;
};

} // namespace

NTSTATUS PxLookasideCreate(PxLookaside **out, ULONG entrySize, ULONG tag, ULONG flags) {
    if (out == nullptr || entrySize == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    auto *lookaside = static_cast<PxLookaside *>(PxAllocHook(sizeof(PxLookaside), PX_TAG_LOOKASIDE, NonPagedPoolNx));
    if (lookaside == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Only the paged bit is kept; other bits passed in are ignored.
    lookaside->flags = flags & PX_LOOKASIDE_PAGED;
    lookaside->entrySize = entrySize;
    if (lookaside->flags & PX_LOOKASIDE_PAGED) {
        ExInitializeFastMutex(&lookaside->lock.mutex);
        ExInitializePagedLookasideList(&lookaside->list.paged, nullptr, nullptr, 0, entrySize, tag, 0);
    } else {
        KeInitializeSpinLock(&lookaside->lock.spinLock);
        ExInitializeNPagedLookasideList(&lookaside->list.nonPaged, nullptr, nullptr, POOL_NX_ALLOCATION, entrySize, tag,
                                        0);
    }
    *out = lookaside;
    return STATUS_SUCCESS;
}

NTSTATUS PxLookasideCreateAll() {
    struct ListSpec {
        PxLookaside **slot;
        ULONG entrySize;
        ULONG tag;
    };
    // The sizes must cover what users store. PxListAppend puts a PxPayload in an "Xvld" entry: on
    // 64-bit a 4-byte size, 4 bytes of padding and an 8-byte pointer make exactly 16.
    const ListSpec lists[] = {
        {&PxLookasideVld, 16, PxTag("Xvld")},
        {&PxLookasideHas, 64, PxTag("Xhas")},
        {&PxLookasideMmh, 40, PxTag("Xmmh")},
        {&PxLookasideMdh, 48, PxTag("Xmdh")},
    };
    for (const ListSpec &spec : lists) {
        // A slot already filled is kept, so a repeated call does not replace a list that is in
        // use.
        if (*spec.slot != nullptr) {
            continue;
        }
        if (!NT_SUCCESS(PxLookasideCreate(spec.slot, spec.entrySize, spec.tag, 0))) {
            // One failure tears down all four lists, including those that existed before this
            // call.
            PxLookasideDestroyAll();
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    return STATUS_SUCCESS;
}

PVOID PxLookasideAlloc(PxLookaside *lookaside) {
    if (lookaside == nullptr) {
        return nullptr;
    }
    // The lock is released only after the return value has been computed.
    LookasideLock hold(lookaside);
    if (lookaside->flags & PX_LOOKASIDE_PAGED) {
        return ExAllocateFromPagedLookasideList(&lookaside->list.paged);
    }
    return ExAllocateFromNPagedLookasideList(&lookaside->list.nonPaged);
}

// The entry must come from this same list, which is not checked. The caller's pointer is cleared,
// so a second call through it does nothing.
void PxLookasideFree(PxLookaside *lookaside, PVOID *entry) {
    if (lookaside == nullptr || entry == nullptr || *entry == nullptr) {
        return;
    }
    {
        LookasideLock hold(lookaside);
        if (lookaside->flags & PX_LOOKASIDE_PAGED) {
            ExFreeToPagedLookasideList(&lookaside->list.paged, *entry);
        } else {
            ExFreeToNPagedLookasideList(&lookaside->list.nonPaged, *entry);
        }
    }
    *entry = nullptr;
}

void PxLookasideDestroy(PxLookaside **lookaside) {
    if (lookaside == nullptr || *lookaside == nullptr) {
        return;
    }
    {
        // The lock is part of the block being freed, so this scope must end before PxFree. No
        // other thread may still be using or waiting for the list.
        LookasideLock hold(*lookaside);
        if ((*lookaside)->flags & PX_LOOKASIDE_PAGED) {
            ExDeletePagedLookasideList(&(*lookaside)->list.paged);
        } else {
            ExDeleteNPagedLookasideList(&(*lookaside)->list.nonPaged);
        }
    }
    PxFree(*lookaside);
}

void PxLookasideDestroyAll() {
    PxLookasideDestroy(&PxLookasideVld);
    PxLookasideDestroy(&PxLookasideHas);
    PxLookasideDestroy(&PxLookasideMmh);
    PxLookasideDestroy(&PxLookasideMdh);
}
