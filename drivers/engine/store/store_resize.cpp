// StoreResize: stores only grow; the memory store in whole 2 MiB steps.
#include "store_internal.h"

namespace {

void GrowDirtyMap(TvStore *store, ULONGLONG size) {
    if (!NT_SUCCESS(StoreDirtyMapGrow(store->dirtyMap, (size + STORE_SECTOR_SIZE - 1) / STORE_SECTOR_SIZE))) {
        store->dirtyMapLost = 1;
    }
}

NTSTATUS GrowTable(TvStore *store, ULONGLONG size) {
    ULONGLONG capacity = size >> STORE_CHUNK_SHIFT;
    if (capacity > STORE_MAX_CHUNKS) {
        return STATUS_INVALID_PARAMETER;
    }
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&store->storeLock);
    store->chunkCapacity = capacity;
    KeReleaseSpinLock(&store->storeLock, irql);
    return STATUS_SUCCESS;
}

NTSTATUS GrowTree(TvStore *store, ULONGLONG size) {
    ULONGLONG oldSize = StoreGetSize(store);
    PxPageSet *pages = PxAllocatePages(size - oldSize, PX_PAGES_ALL_OR_NOTHING | PX_PAGES_ZEROED, store->numaNode);
    if (pages == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG first = store->extentCount;
    NTSTATUS status = StoreMakeExtents(store, pages, oldSize + store->dataOffset, TRUE);
    if (!NT_SUCCESS(status)) {
        StoreFreePageSet(&pages);
        return status;
    }
    ULONGLONG added = pages->totalBytes;
    // The grown tree is built aside and published whole before the size changes.
    status = StorePublishExtents(store, first, size);
    if (!NT_SUCCESS(status)) {
        store->extents[first]->pages = nullptr;
        while (store->extentCount > first) {
            StoreChunk *extent = store->extents[--store->extentCount];
            StoreWipeExtent(extent);
            StoreFreeChunkNode(extent);
        }
        StoreFreePageSet(&pages);
        return status;
    }
    InterlockedAdd64(&StatsAllocatedMemory, (LONG64)added);
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS StoreCheckGrowth(const TvStore *store, ULONGLONG newSize) {
    if (newSize <= StoreGetSize(store) || newSize > ~0ull - STORE_CHUNK_SIZE) {
        return STATUS_INVALID_PARAMETER;
    }
    return STATUS_SUCCESS;
}

NTSTATUS StoreMemoryResize(PVOID context, ULONGLONG newSize, ULONGLONG *size) {
    auto *store = static_cast<TvStore *>(context);
    NTSTATUS status = StoreCheckGrowth(store, newSize);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    *size = (newSize + STORE_CHUNK_SIZE - 1) & ~(STORE_CHUNK_SIZE - 1);
    return store->tableMode ? GrowTable(store, *size) : GrowTree(store, *size);
}

NTSTATUS StoreResize(TvStore *store, ULONGLONG newSize) {
    if (store == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (StoreFlags(store) & STORE_WRITE_PROTECTED) {
        return STATUS_MEDIA_WRITE_PROTECTED;
    }
    ULONGLONG size = 0;
    NTSTATUS status = store->ops->Resize(store->opsContext, newSize, &size);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Marks of the new sectors are kept from the moment writes can reach them.
    GrowDirtyMap(store, size);
    InterlockedExchange64(&store->size, (LONG64)size);
    if (store->resized != nullptr) {
        store->resized(store->resizedContext, size);
    }
    return STATUS_SUCCESS;
}
