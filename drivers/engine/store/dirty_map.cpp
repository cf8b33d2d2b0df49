/*
 * Keeps a growable bitmap whose words are reached in two steps, from the current top array to a
 * leaf and then to a word. Marking looks the leaf up without a lock and enters the mutex when it
 * finds none, then sets bits atomically. Searching, clearing, taking and growing hold the mutex,
 * so they exclude one another but not marks on leaves that exist. A replaced top array stays
 * chained behind the new one, since a marker may still be reading it. Destroying takes no lock, so
 * no other call may still be using the map.
 */
#include "dirty_map.h"

#include "pool.h"

namespace {

// Rounds up, so a partly used last leaf counts: 131,072 bits need 1 leaf, 131,073 need 2.
ULONGLONG LeafCount(ULONGLONG bitCount) {
    return (bitCount + STORE_DIRTY_LEAF_BITS - 1) >> STORE_DIRTY_LEAF_SHIFT;
}

StoreDirtyLeaves *Top(StoreDirtyMap *map) {
    return static_cast<StoreDirtyLeaves *>(ReadPointerAcquire(reinterpret_cast<PVOID const volatile *>(&map->top)));
}

// Null covers both an index the top array has not grown to and an entry with no leaf yet; callers
// treat the two alike.
LONG64 volatile *Leaf(StoreDirtyLeaves *top, ULONGLONG index) {
    if (top == nullptr || index >= top->slots) {
        return nullptr;
    }
    return static_cast<LONG64 volatile *>(ReadPointerAcquire(&top->leaf[index]));
}

// Adds the size to the footprint. Callers leave some fields and entries unwritten, such as top in
// a new map, and later read them as null or zero, so they depend on blocks that come zeroed.
void *Allocate(StoreDirtyMap *map, SIZE_T bytes) {
    void *block = PxAllocHook(bytes, STORE_TAG_DIRTY_MAP, PagedPool);
    if (block != nullptr) {
        InterlockedAdd64(&map->bytes, (LONG64)bytes);
    }
    return block;
}

// The size must be the one given to Allocate, or the footprint drifts. Null is accepted, so a
// half-failed pair of allocations can be released without checks.
void Release(StoreDirtyMap *map, PVOID block, SIZE_T bytes) {
    if (block != nullptr) {
        InterlockedAdd64(&map->bytes, -(LONG64)bytes);
        PxFreeHook(&block);
    }
}

// Under the mutex: the leaf for index, made (and the top array grown) when missing.
LONG64 volatile *MakeLeafLocked(StoreDirtyMap *map, ULONGLONG index) {
    StoreDirtyLeaves *top = Top(map);
    if (top == nullptr || index >= top->slots) {
        // The top array covers the written range and doubles as it grows.
        ULONGLONG limit = LeafCount((ULONGLONG)ReadNoFence64(&map->bitCount));
        // With a limit of 100 leaves, a first mark in leaf 40 raises 16 to 41 slots; a later mark
        // in leaf 41 doubles that to 82, and the next growth is cut from 164 to 100.
        ULONGLONG slots = top != nullptr ? top->slots * 2 : 16;
        if (slots < index + 1) {
            slots = index + 1;
        }
        if (slots > limit) {
            slots = limit;
        }
        auto *grown = static_cast<StoreDirtyLeaves *>(Allocate(map, sizeof(StoreDirtyLeaves)));
        auto *leaves = static_cast<PVOID volatile *>(Allocate(map, slots * sizeof(PVOID)));
        if (grown == nullptr || leaves == nullptr) {
            Release(map, grown, sizeof(StoreDirtyLeaves));
            Release(map, const_cast<PVOID *>(leaves), slots * sizeof(PVOID));
            return nullptr;
        }
        // Both arrays now name the same leaves, so a marker still using the old array sets bits
        // that readers of the new one see.
        for (ULONGLONG i = 0; top != nullptr && i < top->slots; i++) {
            leaves[i] = top->leaf[i];
        }
        grown->slots = slots;
        grown->leaf = leaves;
        grown->older = top;
        // The release store comes after the fields and copied entries are written; it pairs with
        // the acquire load in Top, so a reader without the lock never sees a half-filled array.
        WritePointerRelease(reinterpret_cast<PVOID volatile *>(&map->top), grown);
        top = grown;
    }
    // Looked up again under the mutex, because another marker may have made this leaf since the
    // caller found none. Replacing it would lose that marker's bits.
    PVOID leaf = top->leaf[index];
    if (leaf == nullptr) {
        leaf = Allocate(map, STORE_DIRTY_LEAF_WORDS * sizeof(LONG64));
        if (leaf != nullptr) {
            WritePointerRelease(&top->leaf[index], leaf);
        }
    }
    return static_cast<LONG64 volatile *>(leaf);
}

// Works a word at a time: first 60 and count 10 set bits 60 to 63 of word 0, then bits 0 to 5 of
// word 1. The run must stay inside the leaf.
void SetBits(LONG64 volatile *leaf, ULONGLONG first, ULONGLONG count) {
    while (count != 0) {
        ULONGLONG bit = first & 63;
        ULONGLONG n = 64 - bit < count ? 64 - bit : count;
        // A full word is a case of its own, since shifting a 64-bit value by 64 is undefined.
        ULONGLONG mask = n == 64 ? ~0ull : ((1ull << n) - 1) << bit;
        // Skips the interlocked write when the bits are already set, so repeated writes to the
        // same sectors cost a read here.
        if (((ULONGLONG)ReadNoFence64(&leaf[first >> 6]) & mask) != mask) {
            InterlockedOr64(&leaf[first >> 6], (LONG64)mask);
        }
        first += n;
        count -= n;
    }
}

// The first bit equal to value at or after from, or end.
ULONGLONG FindBit(StoreDirtyMap *map, ULONGLONG from, ULONGLONG end, bool value) {
    StoreDirtyLeaves *top = Top(map);
    while (from < end) {
        ULONGLONG leafIndex = from >> STORE_DIRTY_LEAF_SHIFT;
        ULONGLONG leafEnd = (leafIndex + 1) << STORE_DIRTY_LEAF_SHIFT;
        LONG64 volatile *leaf = Leaf(top, leafIndex);
        // A missing leaf is all clear: a search for a clear bit ends here, and a search for a set
        // bit skips the whole leaf.
        if (leaf == nullptr) {
            if (!value) {
                return from;
            }
            from = leafEnd;
            continue;
        }
        ULONGLONG bit = from & (STORE_DIRTY_LEAF_BITS - 1);
        while (bit < STORE_DIRTY_LEAF_BITS) {
            ULONGLONG word = (ULONGLONG)ReadNoFence64(&leaf[bit >> 6]);
            if (!value) {
                word = ~word;
            }
            // Drops the bits below the starting position. From bit 70, the low 6 bits of word 1
            // are masked; if its bit 9 is the lowest left, the result is 64 + 9 = 73.
            word &= ~0ull << (bit & 63);
            if (word != 0) {
                ULONGLONG found = (leafIndex << STORE_DIRTY_LEAF_SHIFT) + (bit & ~63ull) + __builtin_ctzll(word);
                // The last leaf can reach past the end of the map, and inverted words show set
                // bits there, so the result is cut to end.
                return found < end ? found : end;
            }
            // Moves to the start of the next word, from 70 to 128, so just the first word is
            // searched from its middle.
            bit = (bit | 63) + 1;
        }
        from = leafEnd;
    }
    return end;
}

} // namespace

NTSTATUS StoreDirtyMapCreate(StoreDirtyMap **out, ULONGLONG bitCount) {
    if (out == nullptr || bitCount == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    // The object holds a fast mutex, which must live in nonpaged memory; top arrays and leaves
    // come from paged pool.
    auto *map = static_cast<StoreDirtyMap *>(PxAllocHook(sizeof(StoreDirtyMap), STORE_TAG_DIRTY_MAP, NonPagedPoolNx));
    if (map == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    map->bitCount = (LONG64)bitCount;
    map->bytes = sizeof(StoreDirtyMap);
    ExInitializeFastMutex(&map->mutex);
    *out = map;
    return STATUS_SUCCESS;
}

void StoreDirtyMapDestroy(StoreDirtyMap **map) {
    if (map == nullptr || *map == nullptr) {
        return;
    }
    // The newest top array names every leaf, as growth copies all entries, so leaves are freed
    // through it alone. The older arrays repeat some of those pointers, and only the arrays
    // themselves are freed.
    StoreDirtyLeaves *top = (*map)->top;
    for (ULONGLONG i = 0; top != nullptr && i < top->slots; i++) {
        PVOID leaf = top->leaf[i];
        PxFreeHook(&leaf);
    }
    while (top != nullptr) {
        StoreDirtyLeaves *older = top->older;
        PVOID leaves = const_cast<PVOID *>(top->leaf);
        PxFreeHook(&leaves);
        PxFree(top);
        top = older;
    }
    PxFree(*map);
}

NTSTATUS StoreDirtyMapMark(StoreDirtyMap *map, ULONGLONG first, ULONGLONG count) {
    if (map == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONGLONG bitCount = (ULONGLONG)ReadNoFence64(&map->bitCount);
    // Comparing count with the room left avoids the overflow that first + count could have.
    if (first >= bitCount || count == 0 || count > bitCount - first) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = STATUS_SUCCESS;
    while (count != 0) {
        ULONGLONG index = first >> STORE_DIRTY_LEAF_SHIFT;
        ULONGLONG inLeaf = first & (STORE_DIRTY_LEAF_BITS - 1);
        // Cuts the run at the leaf boundary: first 131,000 and count 200 give 72 bits in leaf 0,
        // then 128 in leaf 1.
        ULONGLONG n = STORE_DIRTY_LEAF_BITS - inLeaf < count ? STORE_DIRTY_LEAF_BITS - inLeaf : count;
        LONG64 volatile *leaf = Leaf(Top(map), index);
        if (leaf == nullptr) {
            ExAcquireFastMutex(&map->mutex);
            leaf = MakeLeafLocked(map, index);
            ExReleaseFastMutex(&map->mutex);
        }
        if (leaf != nullptr) {
            SetBits(leaf, inLeaf, n);
        } else {
            // The loop goes on after a failure, so later leaves still get their marks; the caller
            // learns that some are missing from the status.
            status = STATUS_INSUFFICIENT_RESOURCES;
        }
        first += n;
        count -= n;
    }
    return status;
}

// A start inside a run reports the rest of it: with bits 5 to 9 set, first 7 gives start 7 and
// length 3. The length may be left out by passing null.
NTSTATUS StoreDirtyMapFindSet(StoreDirtyMap *map, ULONGLONG first, ULONGLONG *start, ULONGLONG *length) {
    if (map == nullptr || start == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONGLONG bitCount = (ULONGLONG)ReadNoFence64(&map->bitCount);
    if (first >= bitCount) {
        return STATUS_INVALID_PARAMETER;
    }
    // Keeps a clear or take from emptying words between the two searches. Marks still run, so the
    // run may already be longer when it is returned.
    ExAcquireFastMutex(&map->mutex);
    ULONGLONG runStart = FindBit(map, first, bitCount, true);
    ULONGLONG runEnd = runStart < bitCount ? FindBit(map, runStart, bitCount, false) : bitCount;
    ExReleaseFastMutex(&map->mutex);
    if (runStart >= bitCount) {
        return STATUS_RANGE_NOT_FOUND;
    }
    *start = runStart;
    if (length != nullptr) {
        *length = runEnd - runStart;
    }
    return STATUS_SUCCESS;
}

NTSTATUS StoreDirtyMapClearAll(StoreDirtyMap *map) {
    if (map == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Leaves are cleared in place, not freed: marks on them run without the mutex.
    ExAcquireFastMutex(&map->mutex);
    StoreDirtyLeaves *top = Top(map);
    for (ULONGLONG i = 0; top != nullptr && i < top->slots; i++) {
        auto *leaf = static_cast<LONG64 volatile *>(top->leaf[i]);
        for (ULONGLONG w = 0; leaf != nullptr && w < STORE_DIRTY_LEAF_WORDS; w++) {
            // Words already zero are only read, not written.
            if (ReadNoFence64(&leaf[w]) != 0) {
                InterlockedExchange64(&leaf[w], 0);
            }
        }
    }
    ExReleaseFastMutex(&map->mutex);
    return STATUS_SUCCESS;
}

NTSTATUS StoreDirtyMapTake(StoreDirtyMap *map, StoreDirtyMap **taken) {
    if (map == nullptr || taken == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *taken = nullptr;
    StoreDirtyMap *into = nullptr;
    NTSTATUS status = StoreDirtyMapCreate(&into, StoreDirtyMapBitCount(map));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ExAcquireFastMutex(&map->mutex);
    StoreDirtyLeaves *top = Top(map);
    for (ULONGLONG i = 0; top != nullptr && i < top->slots && NT_SUCCESS(status); i++) {
        auto *leaf = static_cast<LONG64 volatile *>(top->leaf[i]);
        LONG64 volatile *copy = nullptr;
        for (ULONGLONG w = 0; leaf != nullptr && w < STORE_DIRTY_LEAF_WORDS; w++) {
            if (ReadNoFence64(&leaf[w]) == 0) {
                continue;
            }
            // The new map is still private, so its mutex is not needed. The copy leaf is made
            // before the first word is exchanged, so a failure here leaves this leaf's bits in
            // place.
            if (copy == nullptr && (copy = MakeLeafLocked(into, i)) == nullptr) {
                status = STATUS_INSUFFICIENT_RESOURCES;
                break;
            }
            // Reading and clearing are one step, so a mark landing at the same time ends up in the
            // copy or stays in the map; a separate read and store could drop it.
            copy[w] = InterlockedExchange64(&leaf[w], 0);
        }
    }
    ExReleaseFastMutex(&map->mutex);
    if (!NT_SUCCESS(status)) {
        StoreDirtyMapDestroy(&into);
        return status;
    }
    *taken = into;
    return STATUS_SUCCESS;
}

// Accepts only a larger count. Marks past the old end were refused, so the tail of the last leaf
// is still clear, and the top array grows at the first mark that needs it.
NTSTATUS StoreDirtyMapGrow(StoreDirtyMap *map, ULONGLONG newBitCount) {
    if (map == nullptr || newBitCount == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    ExAcquireFastMutex(&map->mutex);
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    if (newBitCount > (ULONGLONG)map->bitCount) {
        InterlockedExchange64(&map->bitCount, (LONG64)newBitCount);
        status = STATUS_SUCCESS;
    }
    ExReleaseFastMutex(&map->mutex);
    return status;
}

ULONGLONG StoreDirtyMapBitCount(StoreDirtyMap *map) {
    return map != nullptr ? (ULONGLONG)ReadNoFence64(&map->bitCount) : 0;
}

ULONGLONG StoreDirtyMapFootprint(StoreDirtyMap *map) {
    return map != nullptr ? (ULONGLONG)ReadNoFence64(&map->bytes) : 0;
}
