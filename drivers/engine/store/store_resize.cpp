// StoreResize: stores only grow, in whole 2 MiB steps.
#include "store_internal.h"

#include "image/image_file.h"
#include "image/image_header.h"

namespace {

void GrowDirtyMap(TvBackend *backend, ULONGLONG size) {
    if (!NT_SUCCESS(StoreDirtyMapGrow(backend->dirtyMap, (size + BACKEND_SECTOR_SIZE - 1) / BACKEND_SECTOR_SIZE))) {
        backend->dirtyMapLost = 1;
    }
}

NTSTATUS GrowTable(TvBackend *backend, ULONGLONG size) {
    ULONGLONG capacity = size >> STORE_CHUNK_SHIFT;
    if (capacity > STORE_MAX_CHUNKS) {
        return STATUS_INVALID_PARAMETER;
    }
    GrowDirtyMap(backend, size);
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&backend->storeLock);
    backend->chunkCapacity = capacity;
    InterlockedExchange64(&backend->size, (LONG64)size);
    KeReleaseSpinLock(&backend->storeLock, irql);
    return STATUS_SUCCESS;
}

NTSTATUS GrowTree(TvBackend *backend, ULONGLONG size) {
    ULONGLONG oldSize = StoreGetSize(backend);
    PxPageSet *pages = PxAllocatePages(size - oldSize, PX_PAGES_ALL_OR_NOTHING, backend->numaNode);
    if (pages == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG first = backend->extentCount;
    NTSTATUS status = StoreMakeExtents(backend, pages, oldSize + backend->dataOffset, TRUE);
    if (!NT_SUCCESS(status)) {
        StoreFreePageSet(&pages);
        return status;
    }
    ULONGLONG added = pages->totalBytes;
    // The grown tree is built aside and published whole before the size changes.
    status = StorePublishExtents(backend, first, size);
    if (!NT_SUCCESS(status)) {
        backend->extents[first]->pages = nullptr;
        while (backend->extentCount > first) {
            StoreChunk *extent = backend->extents[--backend->extentCount];
            StoreWipeExtent(extent);
            StoreFreeChunkNode(extent);
        }
        StoreFreePageSet(&pages);
        return status;
    }
    GrowDirtyMap(backend, size);
    InterlockedExchange64(&backend->size, (LONG64)size);
    InterlockedAdd64(&StoreAllocatedMemory, (LONG64)added);
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS StoreResize(TvBackend *backend, ULONGLONG newSize) {
    if (backend == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (BackendFlags(backend) & BACKEND_WRITE_PROTECTED) {
        return STATUS_MEDIA_WRITE_PROTECTED;
    }
    if (!(BackendFlags(backend) & BACKEND_MEMORY) && backend->imageHandle == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (newSize <= StoreGetSize(backend)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (newSize > ~0ull - STORE_CHUNK_SIZE) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!(BackendFlags(backend) & BACKEND_MEMORY)) {
        return StoreFileResize(backend, newSize);
    }
    ULONGLONG size = (newSize + STORE_CHUNK_SIZE - 1) & ~(STORE_CHUNK_SIZE - 1);
    NTSTATUS status = backend->tableMode ? GrowTable(backend, size) : GrowTree(backend, size);
    if (NT_SUCCESS(status) && backend->header != nullptr) {
        // The header the next save writes; whole 2 MiB steps keep it a loadable size.
        auto *header = static_cast<TvImageHeader *>(backend->header);
        LARGE_INTEGER now;
        KeQuerySystemTime(&now);
        header->volumeSize = size;
        header->resizeTime = (ULONGLONG)now.QuadPart;
    }
    return status;
}
