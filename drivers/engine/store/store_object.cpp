// The store object: making it (the memory store in its two shapes, or a store on a medium
// served through a table of operations), registering its growth routine, and freeing it.
#include "store_internal.h"

#include "protocol/bit_words.h"
#include "protocol/records.h"
#include "store/exfat_reclaim.h"
#include "store/release_thread.h"

static_assert(TV_MAX_VOLUME_SIZE == (STORE_MAX_CHUNKS << STORE_CHUNK_SHIFT),
              "the protocol's size limit is what the chunk directory addresses");

namespace {

NTSTATUS Allocate(const StoreOps *ops, PVOID context, ULONGLONG size, ULONG dataOffset, TvStore **out) {
    auto *store = static_cast<TvStore *>(PxAllocHook(sizeof(TvStore), STORE_TAG, NonPagedPoolNx));
    if (store == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    store->sectorSize = STORE_SECTOR_SIZE;
    store->size = (LONG64)size;
    store->dataOffset = dataOffset;
    store->ops = ops;
    store->opsContext = context;
    KeInitializeSpinLock(&store->storeLock);
    KeInitializeMutex(&store->resizeLock, 0);
    InitializeListHead(&store->emptyList);
    *out = store;
    return StoreDirtyMapCreate(&store->dirtyMap, (size + STORE_SECTOR_SIZE - 1) / STORE_SECTOR_SIZE);
}

NTSTATUS MakeTable(TvStore *store, ULONG mountFlags, ULONG numaNode) {
    ULONGLONG capacity = (StoreGetSize(store) + STORE_CHUNK_SIZE - 1) >> STORE_CHUNK_SHIFT;
    if (capacity > STORE_MAX_CHUNKS) {
        return STATUS_INVALID_PARAMETER;
    }
    store->chunkCapacity = capacity;
    store->numaNode = numaNode;
    store->directorySize = STORE_DIRECTORY_ENTRIES;
    store->directory = static_cast<StoreChunk ***>(
        PxAllocHook(STORE_DIRECTORY_ENTRIES * sizeof(StoreChunk **), STORE_TAG_DIRECTORY, NonPagedPoolNx));
    if (store->directory == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    store->tableMode = 1;
    // The release and reclaim threads that return discarded chunks start with discard
    // support; without them the store keeps its chunks. A thread that cannot start leaves
    // the store without it. A read-only volume never has its data discarded, whatever its
    // file system says is free.
    store->discardEnabled = (mountFlags & TV_MOUNT_DISCARD) != 0 && !(mountFlags & TV_MOUNT_READ_ONLY);
    if (store->discardEnabled) {
        StoreReleaseStart(store);
        StoreReclaimStart(store);
    }
    return STATUS_SUCCESS;
}

NTSTATUS MakeTree(TvStore *store, ULONG mountFlags, ULONG numaNode) {
    ULONGLONG bytes = StoreGetSize(store) + store->dataOffset;
    ULONG flags =
        PX_PAGES_ALL_OR_NOTHING | PX_PAGES_ZEROED | ((mountFlags & TV_MOUNT_NUMA_NODE) ? PX_PAGES_LOCAL_NODE_ONLY : 0);
    store->numaNode = numaNode;
    NTSTATUS status = StoreCheckMemory(bytes);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PxPageSet *pages = PxAllocatePages(bytes, flags, numaNode);
    if (pages == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    status = StoreMakeExtents(store, pages, 0, FALSE);
    if (NT_SUCCESS(status)) {
        status = StorePublishExtents(store, 0, StoreGetSize(store));
    }
    // Held by the store from here: StoreFreeAllChunks returns it.
    store->pageSet = pages;
    InterlockedAdd64(&StatsAllocatedMemory, (LONG64)pages->totalBytes);
    return status;
}

} // namespace

NTSTATUS StoreCreateMemory(ULONG mountFlags, ULONG numaNode, ULONGLONG size, ULONG dataOffset, TvStore **out) {
    *out = nullptr;
    TvStore *store = nullptr;
    NTSTATUS status = Allocate(&StoreMemoryOps, nullptr, size, dataOffset, &store);
    if (store != nullptr) {
        store->opsContext = store;
        store->memory = 1;
    }
    if (NT_SUCCESS(status)) {
        bool table = (mountFlags & TV_MOUNT_MEMORY) && (mountFlags & TV_MOUNT_DYNAMIC);
        status = table ? MakeTable(store, mountFlags, numaNode) : MakeTree(store, mountFlags, numaNode);
    }
    if (!NT_SUCCESS(status)) {
        StoreDestroy(&store);
        return status;
    }
    *out = store;
    return STATUS_SUCCESS;
}

NTSTATUS StoreCreateOn(const StoreOps *ops, PVOID context, ULONGLONG size, ULONG dataOffset, TvStore **out) {
    *out = nullptr;
    TvStore *store = nullptr;
    NTSTATUS status = Allocate(ops, context, size, dataOffset, &store);
    if (!NT_SUCCESS(status)) {
        StoreDestroy(&store);
        return status;
    }
    *out = store;
    return STATUS_SUCCESS;
}

void StoreOnResize(TvStore *store, StoreResizedRoutine routine, PVOID context) {
    store->resized = routine;
    store->resizedContext = context;
}

void StoreDestroy(TvStore **pointer) {
    if (pointer == nullptr || *pointer == nullptr) {
        return;
    }
    TvStore *store = *pointer;
    // Busy for good: nothing new gets in, and nothing in flight is freed under it.
    StoreBeginTeardown(store);
    // Both threads are gone before any memory is.
    StoreReclaimStop(store);
    StoreReleaseStop(store);
    StoreShareLeave(store);
    if (store->memory) {
        for (ULONG i = 0; i < store->extentCount; i++) {
            StoreWipeExtent(store->extents[i]);
        }
        StoreFreeAllChunks(store);
    }
    StoreDirtyMapDestroy(&store->dirtyMap);
    PxFree(*pointer);
}
