// What the store's files share among themselves; the rest of the engine uses store_api.h.
#pragma once

#include "image/backend.h"
#include "statistics/statistics_slots.h"

// Chunk table (chunk_table.cpp). The *Locked routines run under storeLock.
StoreChunk *StoreLookupChunkLocked(TvBackend *backend, ULONGLONG chunkNumber);
// Marks the pages [offset, offset + length) of the chunk written; TRUE when the chunk had
// no page written before (it is revived: generation + 1, off the empty list).
BOOLEAN StoreMarkPagesLocked(TvBackend *backend, StoreChunk *chunk, ULONG offset, ULONG length);
// Undoes the marks of a revived chunk after a failed write; an empty chunk that was on
// the empty list before goes back to its tail.
void StoreUnmarkRevivedLocked(TvBackend *backend, StoreChunk *chunk, ULONG offset, ULONG length);
// Forgets the pages lying wholly inside [offset, offset + length); a chunk left with no
// page written becomes empty now and goes to the tail of the empty list.
void StoreForgetPagesLocked(TvBackend *backend, StoreChunk *chunk, ULONG offset, ULONG length);
BOOLEAN StoreChunkIsEmpty(const StoreChunk *chunk);
// A transfer holds a chunk from its lookup under storeLock until its copy is done.
inline void StoreHoldChunkLocked(StoreChunk *chunk) { InterlockedIncrement(&chunk->users); }
inline void StoreDropChunk(StoreChunk *chunk) { InterlockedDecrement(&chunk->users); }
// The chunk comes back held (StoreDropChunk when the copy is done).
NTSTATUS StoreAllocateChunk(TvBackend *backend, ULONGLONG chunkOffset, ULONG offsetInChunk, ULONG length,
                            const VOID *data, StoreCopyRoutine copy, UCHAR *dataWritten, StoreChunk **chunk);

// Mapping and access (store_map.cpp).
NTSTATUS StoreMapChunk(PMDL mdl, PVOID *address);
void StoreUnmapChunk(PMDL mdl, PVOID address);
// Copies between a caller's buffer and a chunk's memory, attached to the kept system
// process when the chunk lives in its user space.
void StoreChunkCopyOut(const StoreChunk *chunk, ULONG offset, PVOID buffer, ULONG length, StoreCopyRoutine copy);
void StoreChunkCopyIn(const StoreChunk *chunk, ULONG offset, const VOID *buffer, ULONG length,
                      StoreCopyRoutine copy);
void StoreChunkZero(const StoreChunk *chunk, ULONG offset, ULONG length);

// Memory transfers (store_io.cpp): the memory half of StoreRead and StoreWrite, without
// the busy and in-flight steps. *bytes receives what was moved.
NTSTATUS StoreMemoryRead(TvBackend *backend, PVOID buffer, ULONGLONG offset, ULONG length, StoreCopyRoutine copy,
                         ULONG *bytes);
NTSTATUS StoreMemoryWrite(TvBackend *backend, const VOID *buffer, ULONGLONG offset, ULONG length,
                          StoreCopyRoutine copy, ULONG *bytes);

// Extent-tree store (extent_store.cpp).
// Maps every MDL of a page set into extent records appended at store offset base.
// Maps every MDL of a page set into extent records at store offsets from base, appended
// to backend->extents (extentCount, smallestExtent kept). ownsSet: the first record owns
// the set (growth); else the backend's pageSet does (creation). On failure nothing made
// is left; the caller frees the set.
NTSTATUS StoreMakeExtents(TvBackend *backend, PxPageSet *pages, ULONGLONG base, BOOLEAN ownsSet);
// Publishes a tree of the current tree's extents plus extents[first, extentCount), built
// aside, for the given volume size.
NTSTATUS StorePublishExtents(TvBackend *backend, ULONG first, ULONGLONG size);

// Busy protocol (store_busy.cpp).
// Takes the busy flag (STATUS_DEVICE_BUSY when another long operation holds it) and
// waits until no write or discard is inside the store.
NTSTATUS StoreBeginExclusive(TvBackend *backend);
void StoreEndExclusive(TvBackend *backend);
// For release: waits for any holder of the busy flag, takes it for good and drains.
void StoreBeginTeardown(TvBackend *backend);

// Freeing (store_free.cpp).
// Wipes, unmaps and frees a chunk and its pages; StoreFreeChunk also takes its bytes off
// the engine-wide counter (a chunk that was never installed was never counted).
void StoreDiscardChunk(StoreChunk *chunk);
void StoreFreeChunk(StoreChunk *chunk);
void StoreWipeExtent(StoreChunk *extent);
void StoreFreeChunkNode(StoreChunk *extent);
void StoreFreeAllChunks(TvBackend *backend);
void StoreFreePageSet(PxPageSet **pages);


