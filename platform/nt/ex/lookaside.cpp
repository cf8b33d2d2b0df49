// Lookaside lists: freed entries are kept (up to the depth) and handed out again; beyond
// that they go back to the list's allocator. Kept entries are poisoned under the address
// sanitizer, so a use after free still shows.
#include "internal/ke.h"
#include "internal/poison.h"
#include "nt/ex.h"
#include "nt/rtl.h"

namespace {

// Keeps freed fixed-size blocks on a singly linked list so that later allocations can reuse them.
// The non-paged, paged and extended lists are thin wrappers over one GENERAL_LOOKASIDE, which must
// be initialised before use. Allocation pops the newest kept block or falls through to the
// allocator; freeing pushes the block until MaximumDepth is reached. The spin lock covers the list
// and its counters, while allocator and free callbacks run after it is released.
constexpr USHORT DefaultDepth = 64;

// Sets up everything except the callbacks, which each caller stores right after. Depth is the
// number of blocks now kept, and MaximumDepth is its ceiling.
void Initialize(PGENERAL_LOOKASIDE l, POOL_TYPE type, SIZE_T size, ULONG tag, bool extended) {
    l->ListHead.Next = nullptr;
    l->Depth = 0;
    l->MaximumDepth = DefaultDepth;
    l->TotalAllocates = l->AllocateMisses = l->TotalFrees = l->FreeMisses = 0;
    l->Type = type;
    l->Tag = tag;
    // Small sizes are raised to the minimum because a kept block holds the list link in its own
    // first bytes.
    l->Size = (ULONG)(size < LOOKASIDE_MINIMUM_BLOCK_SIZE ? LOOKASIDE_MINIMUM_BLOCK_SIZE : size);
    l->Extended = extended;
    InitializeListHead(&l->ListEntry);
    KeInitializeSpinLock(&l->Lock);
}

// Extended selects which callback signature applies, and a null callback means the pool. The cast
// back to PLOOKASIDE_LIST_EX relies on L being the first member of that struct.
PVOID CallAllocate(PGENERAL_LOOKASIDE l) {
    if (l->Extended)
        return l->AllocateEx != nullptr
                   ? l->AllocateEx(l->Type, l->Size, l->Tag, reinterpret_cast<PLOOKASIDE_LIST_EX>(l))
                   : ExAllocatePoolWithTag(l->Type, l->Size, l->Tag);
    return l->Allocate != nullptr ? l->Allocate(l->Type, l->Size, l->Tag)
                                  : ExAllocatePoolWithTag(l->Type, l->Size, l->Tag);
}

void CallFree(PGENERAL_LOOKASIDE l, PVOID entry) {
    if (l->Extended && l->FreeEx != nullptr)
        l->FreeEx(entry, reinterpret_cast<PLOOKASIDE_LIST_EX>(l));
    else if (!l->Extended && l->Free != nullptr)
        l->Free(entry);
    else
        ExFreePool(entry);
}

PVOID AllocateFrom(PGENERAL_LOOKASIDE l) {
    KIRQL old = KeAcquireSpinLockRaiseToDpc(&l->Lock);
    l->TotalAllocates++;
    PSINGLE_LIST_ENTRY entry = l->ListHead.Next;
    if (entry != nullptr) {
        // The link lies inside the poisoned block, so the block must be unpoisoned before Next is
        // read.
        UNPOISON(entry, l->Size);
        l->ListHead.Next = entry->Next;
        l->Depth--;
    } else {
        l->AllocateMisses++;
    }
    KeReleaseSpinLock(&l->Lock, old);
    // A reused block comes back with its old contents, not zeroed. On a miss the allocator is
    // called without the lock, at the caller's IRQL.
    return entry != nullptr ? entry : CallAllocate(l);
}

void FreeTo(PGENERAL_LOOKASIDE l, PVOID p) {
    KIRQL old = KeAcquireSpinLockRaiseToDpc(&l->Lock);
    l->TotalFrees++;
    // With a maximum of 64, the 64th kept block brings Depth to 64 and the next free goes to
    // CallFree. The choice is stored because Depth may change once the lock is dropped.
    bool keep = l->Depth < l->MaximumDepth;
    if (keep) {
        auto *entry = static_cast<PSINGLE_LIST_ENTRY>(p);
        entry->Next = l->ListHead.Next;
        l->ListHead.Next = entry;
        l->Depth++;
        // Comes after the link is written, since that write would itself hit poisoned memory.
        POISON(entry, l->Size);
    } else {
        l->FreeMisses++;
    }
    KeReleaseSpinLock(&l->Lock, old);
    if (!keep)
        CallFree(l, p);
}

// Detaches the whole chain under the lock, then frees it without the lock. The list is left empty
// but usable, and blocks still held by callers are not touched.
void Flush(PGENERAL_LOOKASIDE l) {
    KIRQL old = KeAcquireSpinLockRaiseToDpc(&l->Lock);
    PSINGLE_LIST_ENTRY entry = l->ListHead.Next;
    l->ListHead.Next = nullptr;
    l->Depth = 0;
    KeReleaseSpinLock(&l->Lock, old);
    while (entry != nullptr) {
        UNPOISON(entry, l->Size);
        // Read before CallFree, because the link disappears with the block.
        PSINGLE_LIST_ENTRY next = entry->Next;
        CallFree(l, entry);
        entry = next;
    }
}

} // namespace

extern "C" {

VOID ExInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PALLOCATE_FUNCTION Allocate, PFREE_FUNCTION Free,
                                     ULONG Flags, SIZE_T Size, ULONG Tag, USHORT Depth) {
    Initialize(&Lookaside->L, NonPagedPoolNx, Size, Tag, false);
    // Null is allowed here and for Free, and selects the pool routines.
    Lookaside->L.Allocate = Allocate;
    Lookaside->L.Free = Free;
}

VOID ExDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside) {
    Flush(&Lookaside->L);
}
PVOID ExAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside) {
    return AllocateFrom(&Lookaside->L);
}
VOID ExFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry) {
    FreeTo(&Lookaside->L, Entry);
}

VOID ExInitializePagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside, PALLOCATE_FUNCTION Allocate, PFREE_FUNCTION Free,
                                    ULONG Flags, SIZE_T Size, ULONG Tag, USHORT Depth) {
    Initialize(&Lookaside->L, PagedPool, Size, Tag, false);
    Lookaside->L.Allocate = Allocate;
    Lookaside->L.Free = Free;
}

VOID ExDeletePagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside) {
    Flush(&Lookaside->L);
}
PVOID ExAllocateFromPagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside) {
    return AllocateFrom(&Lookaside->L);
}
VOID ExFreeToPagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry) {
    FreeTo(&Lookaside->L, Entry);
}

NTSTATUS ExInitializeLookasideListEx(PLOOKASIDE_LIST_EX Lookaside, PALLOCATE_FUNCTION_EX Allocate,
                                     PFREE_FUNCTION_EX Free, POOL_TYPE PoolType, ULONG Flags, SIZE_T Size, ULONG Tag,
                                     USHORT Depth) {
    // Raise-on-fail and fail-without-raise exclude each other. The size limit is there because
    // Initialize narrows Size to a ULONG: 0x100000010 would become 0x10.
    if ((Flags & ~(EX_LOOKASIDE_LIST_EX_FLAGS_RAISE_ON_FAIL | EX_LOOKASIDE_LIST_EX_FLAGS_FAIL_NO_RAISE)) != 0 ||
        (Flags & EX_LOOKASIDE_LIST_EX_FLAGS_RAISE_ON_FAIL && Flags & EX_LOOKASIDE_LIST_EX_FLAGS_FAIL_NO_RAISE) ||
        Size > 0xFFFFFFFF)
        return STATUS_INVALID_PARAMETER;
    Initialize(&Lookaside->L, PoolType, Size, Tag, true);
    Lookaside->L.AllocateEx = Allocate;
    Lookaside->L.FreeEx = Free;
    return STATUS_SUCCESS;
}

VOID ExDeleteLookasideListEx(PLOOKASIDE_LIST_EX Lookaside) {
    Flush(&Lookaside->L);
}
// Does the same work as the delete above, and the list can go on being used, as Flush resets both
// the head and Depth.
VOID ExFlushLookasideListEx(PLOOKASIDE_LIST_EX Lookaside) {
    Flush(&Lookaside->L);
}
PVOID ExAllocateFromLookasideListEx(PLOOKASIDE_LIST_EX Lookaside) {
    return AllocateFrom(&Lookaside->L);
}
VOID ExFreeToLookasideListEx(PLOOKASIDE_LIST_EX Lookaside, PVOID Entry) {
    FreeTo(&Lookaside->L, Entry);
}

} // extern "C"
