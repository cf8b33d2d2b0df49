// exFAT reclaim: a thread per dynamic memory volume with discard reads the allocation
// bitmap of an exFAT file system on the volume twice, some seconds apart, and discards the
// clusters free in both reads (and still free when the discard happens), so that the
// memory of deleted files goes back.
#pragma once

#include <ntddk.h>

struct TvStore;

#define RECLAIM_TAG PxTag("xfTV")

// What the thread reads of the file system. Compared whole between reads.
struct StoreReclaimExfatLayout {
    ULONG bytesPerSector;
    ULONG sectorsPerCluster;
    ULONGLONG clusterSize;
    ULONG heapOffset; // sectors
    ULONG clusterCount;
    ULONGLONG volumeLength;    // sectors
    ULONGLONG partitionOffset; // bytes: 0, or the sector size behind a partition table
    ULONGLONG bitmapLength;    // bytes, as the directory entry gives it
    ULONG bitmapFirstCluster;
    ULONG reserved;
    ULONGLONG bitmapOffset; // bytes in the store
};
static_assert(sizeof(StoreReclaimExfatLayout) == 64);

enum StoreReclaimStage : ULONG {
    RECLAIM_WAITING = 0,
    RECLAIM_READING_LAYOUT = 1,
    RECLAIM_READING_BITMAP = 2,
    RECLAIM_WAITING_TO_REREAD = 3,
    RECLAIM_REREADING = 4,
    RECLAIM_RELEASING = 5,
    RECLAIM_ENDED = 6,
};

struct StoreReclaimContext {
    HANDLE threadHandle;
    PVOID thread; // referenced thread object
    KEVENT stopEvent;
    LONG volatile stop;
    LONG volatile stage; // StoreReclaimStage
    UCHAR layoutValid;
    StoreReclaimExfatLayout layout;
    ULONGLONG *copy1; // bitmap reads, paged
    ULONGLONG *copy2;
    ULONGLONG copySize; // bytes, a multiple of 8
    ULONGLONG completedPasses;
    ULONGLONG clustersReleased;
    TvStore *store;
    PVOID volume; // the TvVolume over the store, once there is one (StoreReclaimSetVolume)
};

// Flushes the file systems mounted on a volume (a reclaim context's volume). Driver entry
// installs it; without it the bitmap is read as the store holds it.
typedef NTSTATUS (*STORE_RECLAIM_FLUSH_ROUTINE)(PVOID volume);
extern STORE_RECLAIM_FLUSH_ROUTINE StoreReclaimFlushHook;

// Reads and checks the exFAT boot sector (at 0, or behind a partition table at sector 1)
// and finds the allocation bitmap. STATUS_UNRECOGNIZED_VOLUME for anything that is not a
// consistent exFAT layout inside the store.
NTSTATUS StoreReclaimReadExfatLayout(TvStore *store, StoreReclaimExfatLayout *layout);
// Makes the context and starts the thread; on failure the store stays without reclaim.
NTSTATUS StoreReclaimStart(TvStore *store);
// The volume whose file systems the thread flushes before each read of the bitmap: a
// file-system driver may hold freed clusters in its own copy of the bitmap for as long as
// nothing syncs it. The volume must stop the thread (StoreReclaimStop) before it goes.
// Nothing for a store without reclaim.
void StoreReclaimSetVolume(TvStore *store, PVOID volume);
// Stops the thread, waits until it has gone and frees the context; nothing without one.
void StoreReclaimStop(TvStore *store);
void StoreReclaimExfatThread(PVOID context);
