// TvBackend: the storage behind one volume, a store (store/store_api.h) and what ties it
// to its image. This file holds the object and its life: allocation, creation without an
// image, release, statistics.
#pragma once

#include <ntddk.h>

#include "store/store_api.h"

// flags
#define IMG_BACKEND_MEMORY 0x4u
#define IMG_BACKEND_RAW 0x8u
#define IMG_BACKEND_FROM_VHD 0x20u
#define IMG_BACKEND_FROM_VHDX 0x40u

#define IMG_BACKEND_TAG PxTag("TVib")
#define IMG_SECTOR_SIZE STORE_SECTOR_SIZE
#define IMG_HEADER_BLOCK 4096u

// What ties a store to its image: the file, its header and the virtual disk it was loaded
// from. The store holds the volume's bytes (memory) or reaches them in the file through
// the image's table of operations.
struct TvBackend {
    LONG volatile flags;
    HANDLE imageHandle;
    PVOID imageFile; // changed under bindingLock: ImgReferenceImageFile
    PUNICODE_STRING imagePath;
    HANDLE imageFolder; // imagePath's folder as the load found it: saves into the image go there
    USHORT fileSectorSize;
    ULONG dataOffset;
    PVOID headerSection;
    PVOID header;
    PVOID virtualDisk;
    ULONGLONG virtualDiskOffset;
    TvStore *store; // null until the backend is complete
    KMUTEX imageMutex;
    KSPIN_LOCK bindingLock;  // a save into the bound image binds the backend to the new file
    NTSTATUS lastSaveStatus; // outcome of the last save (image_save.cpp), under imageMutex
};

// The flags word; busy and write-protect bits change under other threads, so it is read atomically.
inline LONG ImgBackendFlags(const TvBackend *backend) {
    return ReadNoFence(&backend->flags);
}

// With an image handle the backend references its file object and, on success, owns the
// handle (closed by ImgReleaseBackend); on failure the caller still owns it.
NTSTATUS ImgAllocateBackend(BOOLEAN memory, BOOLEAN raw, PCUNICODE_STRING imagePath, HANDLE imageHandle,
                            ULONGLONG rawSize, TvBackend **out);
// The memory store of size bytes for a backend whose dataOffset is set: chunk table for
// dynamic volumes (mount flags 0x8 and 0x800), else the extent tree. Its growths update
// the header a native save writes.
NTSTATUS ImgMakeStore(TvBackend *backend, ULONG mountFlags, ULONG numaNode, ULONGLONG size);
NTSTATUS ImgCreateBackend(ULONG mountFlags, ULONG numaNode, ULONGLONG size, PCUNICODE_STRING imagePath, TvBackend **out,
                          ULONG *problem);
void ImgReleaseBackend(TvBackend **backend);
// StoreGetStatistics of the backend's store.
BOOLEAN ImgGetStatistics(TvBackend *backend, ULONGLONG *chunkCapacity, ULONGLONG *allocatedChunks,
                         ULONGLONG *allocatedBytes, ULONGLONG *emptyChunks, ULONGLONG *releasedChunks,
                         ULONGLONG *releasedBytes, ULONGLONG *releasePasses, ULONG *lastPassMs);
NTSTATUS ImgWritePartitionTable(TvBackend *backend);
