// The memory half of a backend's life: allocation, creation without an image, release
// and statistics. Loading from and binding to image files is image_load.cpp's.
#include "image/backend.h"

#include "image/backend_threads.h"
#include "image/image_file.h"
#include "image/image_header.h"
#include "image/image_load.h"
#include "image/image_vdisk.h"
#include "pool_string.h"
#include "protocol/bit_words.h"
#include "protocol/image_problem.h"
#include "store/store_internal.h"

namespace {

NTSTATUS MakeTableStore(TvBackend *backend, ULONG mountFlags, ULONG numaNode) {
    ULONGLONG capacity = (StoreGetSize(backend) + STORE_CHUNK_SIZE - 1) >> STORE_CHUNK_SHIFT;
    if (capacity > STORE_MAX_CHUNKS) {
        return STATUS_INVALID_PARAMETER;
    }
    backend->chunkCapacity = capacity;
    backend->numaNode = numaNode;
    backend->directorySize = STORE_DIRECTORY_ENTRIES;
    backend->directory = static_cast<StoreChunk ***>(
        PxAllocHook(STORE_DIRECTORY_ENTRIES * sizeof(StoreChunk **), STORE_TAG_DIRECTORY, NonPagedPoolNx));
    if (backend->directory == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    backend->tableMode = 1;
    // The release and reclaim threads that return discarded chunks start with discard
    // support; without them the store keeps its chunks.
    backend->discardEnabled = (mountFlags & TV_MOUNT_DISCARD) != 0;
    if (backend->discardEnabled) {
        BackendStartThreads(backend);
    }
    return STATUS_SUCCESS;
}

NTSTATUS MakeTreeStore(TvBackend *backend, ULONG mountFlags, ULONG numaNode) {
    ULONGLONG bytes = StoreGetSize(backend) + backend->dataOffset;
    ULONG flags = PX_PAGES_ALL_OR_NOTHING | ((mountFlags & TV_MOUNT_NUMA_NODE) ? PX_PAGES_LOCAL_NODE_ONLY : 0);
    backend->numaNode = numaNode;
    PxPageSet *pages = PxAllocatePages(bytes, flags, numaNode);
    if (pages == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = StoreMakeExtents(backend, pages, 0, FALSE);
    if (NT_SUCCESS(status)) {
        status = StorePublishExtents(backend, 0, StoreGetSize(backend));
    }
    // Held by the backend from here: StoreFreeAllChunks returns it.
    backend->pageSet = pages;
    InterlockedAdd64(&StoreAllocatedMemory, (LONG64)pages->totalBytes);
    return status;
}

} // namespace

NTSTATUS BackendMakeStore(TvBackend *backend, ULONG mountFlags, ULONG numaNode) {
    if (StoreGetSize(backend) > (STORE_MAX_CHUNKS << STORE_CHUNK_SHIFT)) {
        return STATUS_INVALID_PARAMETER; // past what the chunk directory addresses
    }
    bool table = (mountFlags & TV_MOUNT_MEMORY) && (mountFlags & TV_MOUNT_DYNAMIC);
    return table ? MakeTableStore(backend, mountFlags, numaNode) : MakeTreeStore(backend, mountFlags, numaNode);
}

NTSTATUS BackendAllocate(BOOLEAN memory, BOOLEAN raw, PCUNICODE_STRING imagePath, HANDLE imageHandle,
                         ULONGLONG rawSize, TvBackend **out) {
    if (out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *out = nullptr;
    auto *backend = static_cast<TvBackend *>(PxAllocHook(sizeof(TvBackend), BACKEND_TAG, NonPagedPoolNx));
    if (backend == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    backend->sectorSize = BACKEND_SECTOR_SIZE;
    backend->fileSectorSize = BACKEND_SECTOR_SIZE;
    KeInitializeSpinLock(&backend->storeLock);
    InitializeListHead(&backend->emptyList);
    KeInitializeMutex(&backend->imageMutex, 0);
    backend->flags = (raw ? BACKEND_RAW : 0) | (memory ? BACKEND_MEMORY : 0);
    NTSTATUS status = STATUS_SUCCESS;
    if (imageHandle != nullptr) {
        PFILE_OBJECT file = nullptr;
        status = ObReferenceObjectByHandle(imageHandle, 0, nullptr, KernelMode, (PVOID *)&file, nullptr);
        if (NT_SUCCESS(status)) {
            backend->imageFile = file;
            PDEVICE_OBJECT device = file->DeviceObject;
            ULONG sector = device != nullptr && device->SectorSize != 0 ? device->SectorSize : BACKEND_SECTOR_SIZE;
            if (sector % BACKEND_SECTOR_SIZE != 0 || sector > 0xFFFF) {
                status = (NTSTATUS)0xC03A001DL;
            } else if (raw && rawSize % BACKEND_SECTOR_SIZE != 0) {
                status = (NTSTATUS)0xC038001DL;
            }
            backend->fileSectorSize = (USHORT)sector;
        }
    }
    if (NT_SUCCESS(status) && imagePath != nullptr) {
        status = PxDupUnicodeString(&backend->imagePath, imagePath);
    }
    if (!NT_SUCCESS(status)) {
        BackendRelease(&backend);
        return status;
    }
    // Set last: a half-made backend never closes its caller's handle.
    backend->imageHandle = imageHandle;
    *out = backend;
    return STATUS_SUCCESS;
}

NTSTATUS BackendCreate(ULONG mountFlags, ULONG numaNode, ULONGLONG size, PCUNICODE_STRING imagePath,
                       TvBackend **out, ULONG *problem) {
    if (out == nullptr || problem == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *out = nullptr;
    *problem = TV_PROBLEM_EARLY;
    if (imagePath != nullptr) {
        return BackendLoadImage(mountFlags, numaNode, imagePath, out, problem);
    }
    if (size == 0 || !(mountFlags & TV_MOUNT_MEMORY)) {
        return STATUS_INVALID_PARAMETER;
    }
    BOOLEAN raw = (mountFlags & TV_MOUNT_RAW_IMAGE) != 0;
    TvBackend *backend = nullptr;
    NTSTATUS status = BackendAllocate(TRUE, raw, nullptr, nullptr, size, &backend);
    if (!NT_SUCCESS(status)) {
        *problem = TV_PROBLEM_NO_BACKEND;
        return status;
    }
    // The header block ahead of the data, for saving into a native image; none when raw.
    backend->dataOffset = raw ? 0 : BACKEND_HEADER_BLOCK;
    backend->size = (LONG64)size;
    status = StoreDirtyMapCreate(&backend->dirtyMap, (size + BACKEND_SECTOR_SIZE - 1) / BACKEND_SECTOR_SIZE);
    if (NT_SUCCESS(status)) {
        status = BackendMakeStore(backend, mountFlags, numaNode);
    }
    if (NT_SUCCESS(status)) {
        // The header a native save writes ahead of the data.
        TvImageHeader *header = nullptr;
        status = ImgNewHeader(size, &header);
        backend->header = header;
    }
    if (!NT_SUCCESS(status)) {
        BackendRelease(&backend);
        return status;
    }
    *problem = TV_PROBLEM_NONE;
    *out = backend;
    return STATUS_SUCCESS;
}

void BackendRelease(TvBackend **pointer) {
    if (pointer == nullptr || *pointer == nullptr) {
        return;
    }
    TvBackend *backend = *pointer;
    // Busy for good: nothing new gets in, and nothing in flight is freed under it.
    StoreBeginTeardown(backend);
    // Both threads are gone before any memory is.
    BackendStopThreads(backend);
    if (backend->header != nullptr) {
        PxFreeHook(&backend->header);
    }
    ImgCloseVirtualDisk(backend);
    BackendCloseImage(backend);
    PxFreeString(&backend->imagePath);
    if (BackendFlags(backend) & BACKEND_MEMORY) {
        for (ULONG i = 0; i < backend->extentCount; i++) {
            StoreWipeExtent(backend->extents[i]);
        }
        StoreFreeAllChunks(backend);
    }
    StoreDirtyMapDestroy(&backend->dirtyMap);
    PxFree(*pointer);
}

BOOLEAN BackendGetStatistics(TvBackend *backend, ULONGLONG *chunkCapacity, ULONGLONG *allocatedChunks,
                             ULONGLONG *allocatedBytes, ULONGLONG *emptyChunks, ULONGLONG *releasedChunks,
                             ULONGLONG *releasedBytes, ULONGLONG *releasePasses, ULONG *lastPassMs) {
    if (backend == nullptr || !backend->tableMode) {
        return FALSE;
    }
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&backend->storeLock);
    ULONGLONG capacity = backend->chunkCapacity;
    ULONGLONG chunks = backend->allocatedChunks;
    ULONGLONG bytes = backend->allocatedBytes;
    ULONGLONG empty = backend->emptyCount;
    KeReleaseSpinLock(&backend->storeLock, irql);
    auto put = [](auto *slot, auto value) {
        if (slot != nullptr) {
            *slot = value;
        }
    };
    put(chunkCapacity, capacity);
    put(allocatedChunks, chunks);
    put(allocatedBytes, bytes);
    put(emptyChunks, empty);
    // The release thread updates these figures atomically while a query may run.
    auto figure = [](const ULONGLONG &value) {
        return (ULONGLONG)ReadNoFence64(reinterpret_cast<const LONG64 volatile *>(&value));
    };
    put(releasedChunks, figure(backend->releasedChunks));
    put(releasedBytes, figure(backend->releasedBytes));
    put(releasePasses, figure(backend->releasePasses));
    put(lastPassMs, (ULONG)ReadNoFence(reinterpret_cast<const LONG volatile *>(&backend->lastPassMs)));
    return TRUE;
}
