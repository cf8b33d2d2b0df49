// StoreResize: stores only grow; the memory store in whole 2 MiB steps.
#include "store_internal.h"

namespace {

// Below this many available pages (1 GiB) no new chunk is made.
constexpr ULONGLONG kMemoryFloorPages = 0x40000;
// How often a request short of free memory looks again, 100 ms apart.
constexpr ULONG kMemoryRetries = 20;

// The machine's free memory in pages; nothing known: as much as asked.
bool AvailablePages(ULONGLONG *pages) {
    SYSTEM_PERFORMANCE_INFORMATION info;
    ULONG returned = 0;
    if (!NT_SUCCESS(ZwQuerySystemInformation(SystemPerformanceInformation, &info, sizeof info, &returned))) {
        return false;
    }
    *pages = info.AvailablePages;
    return true;
}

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
    // The whole growth is taken at once: more than the machine has free would leave the
    // host's memory to whatever it kills first.
    NTSTATUS status = StoreCheckMemory(size - oldSize);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PxPageSet *pages = PxAllocatePages(size - oldSize, PX_PAGES_ALL_OR_NOTHING | PX_PAGES_ZEROED, store->numaNode);
    if (pages == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG first = store->extentCount;
    status = StoreMakeExtents(store, pages, oldSize + store->dataOffset, TRUE);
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
    StoreShareCount(store, (LONG64)(size - oldSize));
    return STATUS_SUCCESS;
}

} // namespace

bool StoreMemoryBelowFloor() {
    ULONGLONG pages = 0;
    return AvailablePages(&pages) && pages >= 1 && pages < kMemoryFloorPages;
}

NTSTATUS StoreCheckMemory(ULONGLONG bytes) {
    ULONGLONG needed = (bytes + PAGE_SIZE - 1) / PAGE_SIZE;
    SYSTEM_BASIC_INFORMATION basic = {};
    if (NT_SUCCESS(ZwQuerySystemInformation(SystemBasicInformation, &basic, sizeof(basic), nullptr)) &&
        needed > basic.NumberOfPhysicalPages) {
        return STATUS_INSUFFICIENT_RESOURCES; // more than the machine has at all
    }
    // Memory another process is giving back (one that just ended) shows free a moment later:
    // the figure is asked again for a short while before the request is refused.
    for (ULONG attempt = 0;; attempt++) {
        ULONGLONG pages = 0;
        if (!AvailablePages(&pages) || pages == 0) {
            return STATUS_SUCCESS; // the allocation itself tells
        }
        if (needed <= pages) {
            return STATUS_SUCCESS;
        }
        if (attempt == kMemoryRetries) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        LARGE_INTEGER interval;
        interval.QuadPart = -1000000; // 100 ms
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
}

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
    // Two growths at once would both build on the old size: the second waits for the first.
    KeWaitForSingleObject(&store->resizeLock, Executive, KernelMode, FALSE, nullptr);
    ULONGLONG size = 0;
    NTSTATUS status = store->ops->Resize(store->opsContext, newSize, &size);
    if (NT_SUCCESS(status)) {
        // Marks of the new sectors are kept from the moment writes can reach them.
        GrowDirtyMap(store, size);
        InterlockedExchange64(&store->size, (LONG64)size);
        if (store->resized != nullptr) {
            store->resized(store->resizedContext, size);
        }
    }
    KeReleaseMutex(&store->resizeLock, FALSE);
    return status;
}
