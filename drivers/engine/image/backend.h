// TvBackend: the storage behind one volume. This file holds the object and the memory
// half of its life: allocation, creation without an image, release, statistics.
#pragma once

#include <ntddk.h>

#include "store/dirty_map.h"
#include "store/extent_tree.h"
#include "store/store_api.h"
#include "store/store_chunk.h"

// flags
#define BACKEND_BUSY 0x1u
#define BACKEND_WRITE_PROTECTED 0x2u
#define BACKEND_MEMORY 0x4u
#define BACKEND_RAW 0x8u
#define BACKEND_FROM_VHD 0x20u
#define BACKEND_FROM_VHDX 0x40u

#define BACKEND_TAG PxTag("TVib")
#define BACKEND_SECTOR_SIZE 512u
#define BACKEND_HEADER_BLOCK 4096u

// A released chunk waiting in the delay ring before it is freed.
struct StoreReleaseSlot {
    StoreChunk *chunk;
    ULONGLONG queued; // interrupt time
    ULONGLONG zero;
};
#define STORE_RELEASE_RING_SLOTS 256u

struct ReclaimContext;

struct TvBackend {
    LONG volatile flags;
    LONG64 volatile size; // replaced with one atomic store when the volume grows
    HANDLE imageHandle;
    PVOID imageFile;
    PUNICODE_STRING imagePath;
    USHORT sectorSize;
    USHORT fileSectorSize;
    ULONG dataOffset;
    PVOID headerSection;
    PVOID header;
    PVOID virtualDisk;
    ULONGLONG virtualDiskOffset;

    // Memory store.
    UCHAR dirtyMapLost;
    StoreDirtyMap *dirtyMap;
    PxPageSet *pageSet; // extent-tree mode: all pages of the store at creation
    ULONG extentCount;
    ULONG smallestExtent;
    StoreExtentIndex *volatile extentIndex; // published tree, read without a lock
    StoreChunk **extents;                   // every extent record, in store order
    ULONG extentSlots;
    StoreChunk ***directory;                // chunk-table mode
    ULONG directorySize;
    UCHAR tableMode;
    UCHAR discardEnabled;
    KSPIN_LOCK storeLock;
    ULONGLONG chunkCapacity;
    ULONG allocatedChunks;
    ULONGLONG allocatedBytes;
    ULONG numaNode;
    LIST_ENTRY emptyList;
    ULONG emptyCount;

    // Release thread (release_thread.cpp): settings, figures and the delay ring.
    UCHAR releaseRunning;
    HANDLE releaseThreadHandle;
    PVOID releaseThread; // referenced thread object
    KEVENT releaseWake;  // wakes the thread early; also the stop signal
    KEVENT releaseDone;  // set by the thread when it ends
    LONG volatile releaseStop; // 1 asks the thread to end
    ULONG releasePeriod; // seconds between passes
    ULONG releaseMinAge; // seconds a chunk must have been empty
    ULONG releaseBatch;  // most chunks collected per pass
    ULONG releaseDelay;  // milliseconds a released chunk stays mapped in the ring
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
    ReclaimContext *reclaim; // exFAT reclaim (exfat_reclaim.cpp), or null

    LONG volatile inFlight; // non-internal writes and discards inside the store
    KMUTEX imageMutex;
    NTSTATUS lastSaveStatus; // outcome of the last save (image_save.cpp), under imageMutex
};

// The flags word; busy and write-protect bits change under other threads, so it is read atomically.
inline LONG BackendFlags(const TvBackend *backend) { return ReadNoFence(&backend->flags); }

// With an image handle the backend references its file object and, on success, owns the
// handle (closed by BackendRelease); on failure the caller still owns it.
NTSTATUS BackendAllocate(BOOLEAN memory, BOOLEAN raw, PCUNICODE_STRING imagePath, HANDLE imageHandle,
                         ULONGLONG rawSize, TvBackend **out);
// The memory store of a backend whose size and dataOffset are set: chunk table for
// dynamic volumes (mount flags 0x8 and 0x800), else the extent tree.
NTSTATUS BackendMakeStore(TvBackend *backend, ULONG mountFlags, ULONG numaNode);
NTSTATUS BackendCreate(ULONG mountFlags, ULONG numaNode, ULONGLONG size, PCUNICODE_STRING imagePath,
                       TvBackend **out, ULONG *problem);
void BackendRelease(TvBackend **backend);
// 1 and the figures for a chunk-table store, else 0 and nothing written. Any out may be null.
BOOLEAN BackendGetStatistics(TvBackend *backend, ULONGLONG *chunkCapacity, ULONGLONG *allocatedChunks,
                             ULONGLONG *allocatedBytes, ULONGLONG *emptyChunks, ULONGLONG *releasedChunks,
                             ULONGLONG *releasedBytes, ULONGLONG *releasePasses, ULONG *lastPassMs);
NTSTATUS BackendWritePartitionTable(TvBackend *backend);
