// The store as the rest of the engine reaches it: one TvStore per volume, made here and
// used only through these routines. Every read and write of a volume ends in StoreRead or
// StoreWrite, whatever its origin (the formatter, the volume devices, the port callbacks,
// image load and save).
//
// A store is the memory store (chunk table or extent tree, made by StoreCreateMemory) or a
// medium another layer serves through a StoreOps table (StoreCreateOn), such as a volume
// whose data stays in a file. The busy protocol, the write-protect flag, the dirty map and
// the growth bookkeeping are the store's for both.
#pragma once

#include <ntddk.h>

struct TvStore;
struct StoreDirtyMap;

// Outcome of one transfer: status and bytes moved.
struct StoreStatusBlock {
    NTSTATUS Status;
    ULONGLONG Information;
};

// Moves bytes between the store and the caller's buffer (destination, source, count).
typedef void (*StoreCopyRoutine)(PVOID destination, const VOID *source, SIZE_T count);

// Range-walk callback: (context, store, piece flags in/out, buffer, piece length).
// Setting flag 0x2 asks the walk to write the buffer back.
typedef NTSTATUS (*StoreRangeCallback)(PVOID context, TvStore *store, ULONG *pieceFlags, PVOID buffer, ULONG length);

#define STORE_WRITE_INTERNAL 0x1u   // StoreWrite option: the formatter's and loader's own writes
#define STORE_RANGE_NO_READ 0x1u    // StoreForEachRange mode: don't fill the piece from the store
#define STORE_PIECE_WRITE_BACK 0x2u // piece flag set by a callback
#define STORE_SECTOR_SIZE 512u

// The medium behind a store, with the context it was registered with. Transfers get a
// copy routine (never null) and set *bytes to what was moved; the store has done the busy,
// write-protect and buffer checks, and marks the dirty map and counts the statistics.
//
// Read: from offset; a read from the size on is STATUS_END_OF_FILE, one past it is cut.
typedef NTSTATUS (*StoreReadRoutine)(PVOID context, PVOID buffer, ULONGLONG offset, ULONG length, StoreCopyRoutine copy,
                                     ULONG *bytes);
// Write: at offset; a write that would reach past the end is refused whole.
typedef NTSTATUS (*StoreWriteRoutine)(PVOID context, const VOID *buffer, ULONGLONG offset, ULONG length,
                                      StoreCopyRoutine copy, ULONG *bytes);
// Resize: grows the medium for at least newSize bytes (checked with StoreCheckGrowth);
// *size is the size the store takes on. The store then grows its dirty map and publishes
// the size.
typedef NTSTATUS (*StoreResizeRoutine)(PVOID context, ULONGLONG newSize, ULONGLONG *size);

struct StoreOps {
    StoreReadRoutine Read;
    StoreWriteRoutine Write;
    StoreResizeRoutine Resize;
};

// Called after every growth of a store with its new size.
typedef void (*StoreResizedRoutine)(PVOID context, ULONGLONG size);

// The memory store of size bytes (an extent tree keeps dataOffset bytes of room for the
// image header besides the data): a chunk table for dynamic memory volumes (mount flags 0x8 and 0x800, with
// the release and reclaim threads when 0x1000 asks for discard and 0x1 does not make the
// volume read-only), else an extent tree.
NTSTATUS StoreCreateMemory(ULONG mountFlags, ULONG numaNode, ULONGLONG size, ULONG dataOffset, TvStore **out);

// One user's memory across that user's stores: what they hold and what requests at work took
// for stores to come. StoreShareTake adds bytes to used only while the sum stays within limit
// (false, nothing added, when it would not); StoreShareGive takes them off again.
struct StoreShare {
    LONG64 volatile used;
    ULONGLONG limit;
    LONG volatile stores; // how many stores count in it
};
bool StoreShareTake(StoreShare *share, ULONGLONG bytes);
void StoreShareGive(StoreShare *share, ULONGLONG bytes);
// The memory store counts in share from now on: what it holds now is added (whatever the
// limit: its request took it already), each chunk it makes later is taken from the share (one
// the share cannot give is refused with STATUS_INSUFFICIENT_RESOURCES, as below the machine's
// floor), each it lets go is given back, a full store's growth is added (its request took it
// already), and what it holds is given back when it is destroyed. Before the store is in use;
// a store whose bytes are not in memory counts nothing.
void StoreAttachShare(TvStore *store, StoreShare *share);
// A store whose bytes the table's routines move; ops and context outlive the store.
NTSTATUS StoreCreateOn(const StoreOps *ops, PVOID context, ULONGLONG size, ULONG dataOffset, TvStore **out);
// Waits until nothing is inside the store, stops its threads and frees it; clears *store.
void StoreDestroy(TvStore **store);
// Registers the routine told of every growth (one per store; null for none).
void StoreOnResize(TvStore *store, StoreResizedRoutine routine, PVOID context);

void StoreCopyPlain(PVOID destination, const VOID *source, SIZE_T count);

NTSTATUS StoreRead(TvStore *store, PVOID buffer, ULONGLONG offset, ULONG length, StoreStatusBlock *status,
                   StoreCopyRoutine copy);
NTSTATUS StoreWrite(TvStore *store, ULONG options, const VOID *buffer, ULONGLONG offset, ULONG length,
                    StoreStatusBlock *status, StoreCopyRoutine copy);
NTSTATUS StoreWriteBuffer(TvStore *store, const VOID *buffer, ULONGLONG offset, ULONG length);
NTSTATUS StoreForEachRange(TvStore *store, ULONG mode, ULONGLONG start, ULONGLONG length, StoreRangeCallback callback,
                           PVOID context);
NTSTATUS StoreZeroCallback(PVOID context, TvStore *store, ULONG *pieceFlags, PVOID buffer, ULONG length);

// Busy protocol: a long operation takes the busy flag (STATUS_DEVICE_BUSY when another
// holds it), so that requests arriving meanwhile are refused, and waits until no write or
// discard is inside the store.
NTSTATUS StoreBeginExclusive(TvStore *store);
void StoreEndExclusive(TvStore *store);
// A caller outside the disk stack whose store work met STATUS_DEVICE_BUSY tries again, as
// the disk stack retries a busy answer: after 1 ms, at most STORE_BUSY_RETRIES times, counted
// in *tries (0 before the first try). TRUE after that wait; FALSE, without waiting, for any
// other status or once the tries are spent, so that the caller returns its status.
#define STORE_BUSY_RETRIES 120000u
BOOLEAN StoreRetryWhenBusy(NTSTATUS status, ULONG *tries);
// Waits in the same steps, from the same *tries, while a long operation holds the store: for a
// caller whose retry costs more than a wait. FALSE when the tries ran out first.
BOOLEAN StoreWaitWhileHeld(TvStore *store, ULONG *tries);
// Transfers of the busy flag's holder (loads and saves): straight to the medium, without
// dirty marks or statistics. *bytes receives what was moved.
// Whether [offset, offset + length) is known to read as zeros without reading it: a store in
// chunk-table mode whose chunks there are all missing or hold no written page.
BOOLEAN StoreRangeKnownZero(TvStore *store, ULONGLONG offset, ULONGLONG length);
NTSTATUS StoreReadHeld(TvStore *store, PVOID buffer, ULONGLONG offset, ULONG length, ULONG *bytes);
NTSTATUS StoreWriteHeld(TvStore *store, const VOID *buffer, ULONGLONG offset, ULONG length, ULONG *bytes);

// Size, sector size, and the write-protect flag the formatter holds while it works.
ULONGLONG StoreGetSize(const TvStore *store);
USHORT StoreGetSectorSize(const TvStore *store);
void StoreSetWriteProtected(TvStore *store, BOOLEAN on);
BOOLEAN StoreIsWriteProtected(const TvStore *store);
BOOLEAN StoreDiscardEnabled(TvStore *store);

// The dirty-sector map (store/dirty_map.h): one bit per sector written or discarded since
// the last clear. Lost: a growth of the map failed, so it no longer covers the volume.
StoreDirtyMap *StoreGetDirtyMap(TvStore *store);
BOOLEAN StoreDirtyMapLost(const TvStore *store);
// Marks the map lost: a save cleared it but its file never became the image, so the map
// no longer tells what differs from the image.
void StoreDirtyMapForget(TvStore *store);

// 1 and the figures for a chunk-table store, else 0 and nothing written. Any out may be null.
BOOLEAN StoreGetStatistics(TvStore *store, ULONGLONG *chunkCapacity, ULONGLONG *allocatedChunks,
                           ULONGLONG *allocatedBytes, ULONGLONG *emptyChunks, ULONGLONG *releasedChunks,
                           ULONGLONG *releasedBytes, ULONGLONG *releasePasses, ULONG *lastPassMs);

// Grows the store to newSize (memory: rounded up to 2 MiB); stores never shrink.
NTSTATUS StoreResize(TvStore *store, ULONGLONG newSize);
// The checks every medium makes of a growth: larger than now, and not within 2 MiB of 2^64.
NTSTATUS StoreCheckGrowth(const TvStore *store, ULONGLONG newSize);
