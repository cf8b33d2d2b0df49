// What the store's files share among themselves; the rest of the engine uses store_api.h.
#pragma once

#include <ntddk.h>

#include "statistics/statistics_slots.h"
#include "store/dirty_map.h"
#include "store/extent_tree.h"
#include "store/in_flight.h"
#include "store/store_api.h"
#include "store/store_chunk.h"

// flags
#define STORE_BUSY 0x1u
#define STORE_WRITE_PROTECTED 0x2u

#define STORE_TAG PxTag("TVst")

// A released chunk waiting in the delay ring before it is freed.
struct StoreReleaseSlot {
    StoreChunk *chunk;
    ULONGLONG queued; // interrupt time
    ULONGLONG zero;
};
#define STORE_RELEASE_RING_SLOTS 256u

struct StoreReclaimContext;

struct TvStore {
    LONG volatile flags;
    LONG64 volatile size; // replaced with one atomic store when the volume grows
    USHORT sectorSize;
    ULONG dataOffset; // room an extent tree keeps for the image header, past its data
    UCHAR memory;     // the memory store; else ops move the bytes
    const StoreOps *ops;
    PVOID opsContext;
    StoreResizedRoutine resized;
    PVOID resizedContext;

    UCHAR dirtyMapLost;
    StoreDirtyMap *dirtyMap;

    // Memory store.
    PxPageSet *pageSet; // extent-tree mode: all pages of the store at creation
    ULONG extentCount;
    ULONG smallestExtent;
    StoreExtentIndex *volatile extentIndex; // published tree, read without a lock
    StoreChunk **extents;                   // every extent record, in store order
    ULONG extentSlots;
    StoreChunk ***directory; // chunk-table mode
    ULONG directorySize;
    UCHAR tableMode;
    UCHAR discardEnabled;
    KSPIN_LOCK storeLock;
    KMUTEX resizeLock; // one growth at a time: each starts from the size the one before left
    ULONGLONG chunkCapacity;
    ULONG allocatedChunks;
    ULONGLONG allocatedBytes;
    ULONG numaNode;
    LIST_ENTRY emptyList;
    ULONG emptyCount;

    // Release thread (release_thread.cpp): settings, figures and the delay ring.
    UCHAR releaseRunning;
    HANDLE releaseThreadHandle;
    PVOID releaseThread;       // referenced thread object
    KEVENT releaseWake;        // wakes the thread early; also the stop signal
    KEVENT releaseDone;        // set by the thread when it ends
    LONG volatile releaseStop; // 1 asks the thread to end
    ULONG releasePeriod;       // seconds between passes
    ULONG releaseMinAge;       // seconds a chunk must have been empty
    ULONG releaseBatch;        // most chunks collected per pass
    ULONG releaseDelay;        // milliseconds a released chunk stays mapped in the ring
    ULONGLONG releasedChunks;
    ULONGLONG releasedBytes;
    ULONGLONG releasePasses;
    ULONGLONG lastPassStart;
    ULONG lastPassMs;
    StoreReleaseSlot delayRing[STORE_RELEASE_RING_SLOTS];
    ULONG ringHead;
    ULONG ringTail;
    ULONG ringCount;
    KSPIN_LOCK ringLock;
    StoreReclaimContext *reclaim; // exFAT reclaim (exfat_reclaim.cpp), or null

    StoreInFlight inFlight; // non-internal writes and discards inside the store

    // The share the store counts in (store_share.cpp), or null, and what it counts there.
    StoreShare *volatile share;
    LONG64 volatile shareHeld;
};

// The memory store's own table (store_io.cpp); context = the store.
extern const StoreOps StoreMemoryOps;
// Its growth (store_resize.cpp).
NTSTATUS StoreMemoryResize(PVOID context, ULONGLONG newSize, ULONGLONG *size);
// Whether the machine has less memory free than the floor below which no chunk is made.
bool StoreMemoryBelowFloor();
// Whether the machine has bytes free for a full store's creation or growth (taken all at
// once); else STATUS_INSUFFICIENT_RESOURCES, before anything is taken. A dynamic store takes
// its chunks as they are written, each only while free memory stays above the floor.
NTSTATUS StoreCheckMemory(ULONGLONG bytes);

// The store's share (store_share.cpp): StoreShareTakeChunk takes one chunk from it (true
// without a share), StoreShareCount adds bytes (negative: gives them back), StoreShareLeave
// gives back all the store counts and detaches it.
bool StoreShareTakeChunk(TvStore *store);
void StoreShareCount(TvStore *store, LONG64 bytes);
void StoreShareLeave(TvStore *store);

// The bits of [first, last] (bit numbers, inclusive) that lie in 64-bit word number `word`.
inline ULONGLONG StoreBitsInWord(ULONGLONG first, ULONGLONG last, ULONGLONG word) {
    ULONGLONG from = first > word * 64 ? first - word * 64 : 0;
    ULONGLONG to = last < word * 64 + 63 ? last - word * 64 : 63;
    return (~0ull >> (63 - to)) & (~0ull << from);
}

// The flags word; busy and write-protect bits change under other threads, so it is read atomically.
inline LONG StoreFlags(const TvStore *store) {
    return ReadNoFence(&store->flags);
}

// Chunk table (chunk_table.cpp). The *Locked routines run under storeLock.
StoreChunk *StoreLookupChunkLocked(TvStore *store, ULONGLONG chunkNumber);
// The table slot of a chunk whose table exists; read and written atomically.
PVOID volatile *StoreChunkSlot(TvStore *store, ULONGLONG chunkNumber);
// Holds an installed chunk without taking storeLock, or null when the chunk is absent or
// is being unlinked (the caller then takes the locked path). Changes nothing else.
StoreChunk *StoreHoldPublishedChunk(TvStore *store, ULONGLONG chunkNumber);
// TRUE when every page [offset, offset + length) touches is marked written, read without
// the lock: a write there changes no bit and revives nothing.
BOOLEAN StorePagesMarked(const StoreChunk *chunk, ULONG offset, ULONG length);
// Marks the pages [offset, offset + length) of the chunk written; TRUE when the chunk had
// no page written before (it is revived: generation + 1, off the empty list).
BOOLEAN StoreMarkPagesLocked(TvStore *store, StoreChunk *chunk, ULONG offset, ULONG length);
// Undoes the marks of a revived chunk after a failed write; an empty chunk that was on
// the empty list before goes back to its tail.
void StoreUnmarkRevivedLocked(TvStore *store, StoreChunk *chunk, ULONG offset, ULONG length);
// Forgets the pages lying wholly inside [offset, offset + length); a chunk left with no
// page written becomes empty now and goes to the tail of the empty list.
void StoreForgetPagesLocked(TvStore *store, StoreChunk *chunk, ULONG offset, ULONG length);
BOOLEAN StoreChunkIsEmpty(const StoreChunk *chunk);
// A transfer holds a chunk from its lookup under storeLock until its copy is done.
inline void StoreHoldChunkLocked(StoreChunk *chunk) {
    InterlockedIncrement(&chunk->users);
}
inline void StoreDropChunk(StoreChunk *chunk) {
    InterlockedDecrement(&chunk->users);
}
// The chunk comes back held (StoreDropChunk when the copy is done).
NTSTATUS StoreAllocateChunk(TvStore *store, ULONGLONG chunkOffset, ULONG offsetInChunk, ULONG length, const VOID *data,
                            StoreCopyRoutine copy, UCHAR *dataWritten, StoreChunk **chunk);

// Mapping and access (store_map.cpp).
NTSTATUS StoreMapChunk(PMDL mdl, PVOID *address);
void StoreUnmapChunk(PMDL mdl, PVOID address);
// Copies between a caller's buffer and a chunk's memory, attached to the kept system
// process when the chunk lives in its user space.
void StoreChunkCopyOut(const StoreChunk *chunk, ULONG offset, PVOID buffer, ULONG length, StoreCopyRoutine copy);
void StoreChunkCopyIn(const StoreChunk *chunk, ULONG offset, const VOID *buffer, ULONG length, StoreCopyRoutine copy);
void StoreChunkZero(const StoreChunk *chunk, ULONG offset, ULONG length);

// Memory transfers (store_io.cpp): the memory half of StoreRead and StoreWrite, without
// the busy and in-flight steps. *bytes receives what was moved.
NTSTATUS StoreMemoryRead(PVOID context, PVOID buffer, ULONGLONG offset, ULONG length, StoreCopyRoutine copy,
                         ULONG *bytes);
NTSTATUS StoreMemoryWrite(PVOID context, const VOID *buffer, ULONGLONG offset, ULONG length, StoreCopyRoutine copy,
                          ULONG *bytes);

// Extent-tree store (extent_store.cpp).
// Maps every MDL of a page set into extent records at store offsets from base, appended
// to store->extents (extentCount, smallestExtent kept). ownsSet: the first record owns
// the set (growth); else the store's pageSet does (creation). On failure nothing made
// is left; the caller frees the set.
NTSTATUS StoreMakeExtents(TvStore *store, PxPageSet *pages, ULONGLONG base, BOOLEAN ownsSet);
// Copies a write into an extent and marks the 2 MiB blocks it reaches touched. A plain
// copy into blocks no write reached before goes through the kernel's writer of new memory,
// which spares clearing the bytes the write covers; later writes copy through the mapping.
void StoreExtentCopyIn(StoreChunk *extent, ULONG offset, const VOID *buffer, ULONG length, StoreCopyRoutine copy);
// Publishes a tree of the current tree's extents plus extents[first, extentCount), built
// aside, for the given volume size.
NTSTATUS StorePublishExtents(TvStore *store, ULONG first, ULONGLONG size);

// Busy protocol (store_busy.cpp).
// For release: waits for any holder of the busy flag, takes it for good and drains.
void StoreBeginTeardown(TvStore *store);

// Freeing (store_free.cpp).
// Wipes, unmaps and frees a chunk and its pages; StoreFreeChunk also takes its bytes off
// the engine-wide counter (a chunk that was never installed was never counted).
void StoreDiscardChunk(StoreChunk *chunk);
void StoreFreeChunk(StoreChunk *chunk);
// Zero-fills an extent's touched blocks (the others hold the zeros they came with) and
// unmaps it.
void StoreWipeExtent(StoreChunk *extent);
void StoreFreeChunkNode(StoreChunk *extent);
void StoreFreeAllChunks(TvStore *store);
void StoreFreePageSet(PxPageSet **pages);
