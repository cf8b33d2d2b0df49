// The dirty-sector map of a store: one bit per 512-byte sector, set by every write and
// discard, searched by incremental saves, cleared after a load and taken by a save, grown with the
// volume.
//
// Two levels, so that a dynamic volume pays for what was written rather than for its
// size: a top array of leaf pointers that grows with the highest leaf written, and leaves
// of STORE_DIRTY_LEAF_BITS bits made on the first mark in their range. A missing leaf
// reads as all clear. Marks on existing leaves take no lock (atomic OR); the mutex guards
// making leaves and growing the top array.
#pragma once

#include <ntddk.h>

#define STORE_DIRTY_LEAF_SHIFT 17 // 16 KiB of bits: 64 MiB of volume per leaf
#define STORE_DIRTY_LEAF_BITS (1ull << STORE_DIRTY_LEAF_SHIFT)
#define STORE_DIRTY_LEAF_WORDS (STORE_DIRTY_LEAF_BITS / 64)
#define STORE_TAG_DIRTY_MAP PxTag("TVdm")

struct StoreDirtyLeaves {
    ULONGLONG slots;
    PVOID volatile *leaf;    // slots entries, each null or STORE_DIRTY_LEAF_WORDS words
    StoreDirtyLeaves *older; // superseded top arrays, freed with the map
};

struct StoreDirtyMap {
    LONG64 volatile bitCount;
    StoreDirtyLeaves *volatile top;
    LONG64 volatile bytes; // held by the map, object included
    FAST_MUTEX mutex;
};

NTSTATUS StoreDirtyMapCreate(StoreDirtyMap **out, ULONGLONG bitCount);
void StoreDirtyMapDestroy(StoreDirtyMap **map);
// Sets bits [first, first + count). STATUS_INVALID_PARAMETER for a null map, first at or
// past the end, count 0 or a run past the end; STATUS_INSUFFICIENT_RESOURCES when a leaf
// could not be made (the bits of the leaves that exist are set).
NTSTATUS StoreDirtyMapMark(StoreDirtyMap *map, ULONGLONG first, ULONGLONG count);
// The first run of set bits at or after first: 0, or STATUS_RANGE_NOT_FOUND.
NTSTATUS StoreDirtyMapFindSet(StoreDirtyMap *map, ULONGLONG first, ULONGLONG *start, ULONGLONG *length);
NTSTATUS StoreDirtyMapClearAll(StoreDirtyMap *map);
// Moves every set bit into a new map (*taken, of the same bit count) and clears it in map, word
// by word: a save copies what *taken names, and a write landing meanwhile marks map again, for
// the next save. A writer marks after its data is in place, and each word is taken before the
// caller reads the data, so no change is left unmarked in both. STATUS_INSUFFICIENT_RESOURCES
// when a leaf of *taken could not be made: *taken is null and the bits already moved are lost,
// so the caller must forget the map.
NTSTATUS StoreDirtyMapTake(StoreDirtyMap *map, StoreDirtyMap **taken);
// The number of bits (sectors) the map covers; 0 for a null map.
ULONGLONG StoreDirtyMapBitCount(StoreDirtyMap *map);
// A larger bit count; new bits are clear. Nothing is allocated.
NTSTATUS StoreDirtyMapGrow(StoreDirtyMap *map, ULONGLONG newBitCount);
// Bytes the map holds (object, top arrays and leaves), for the memory-cost checks.
ULONGLONG StoreDirtyMapFootprint(StoreDirtyMap *map);
