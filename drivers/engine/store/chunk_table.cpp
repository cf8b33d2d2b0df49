// Chunk-table mode: a directory of 32,768 tables of 4096 chunk pointers; a chunk is made
// on the first write that carries non-zero data and read as zeros until then.
#include "store_internal.h"

#include <nt/mm_file_write.h>

namespace {

struct PageRange {
    ULONG first;
    ULONG last; // inclusive
};

PageRange PagesOf(ULONG offset, ULONG length) {
    return {offset / STORE_PAGE_SIZE, (offset + length - 1) / STORE_PAGE_SIZE};
}

// Page words change only under storeLock, but transfers that take a chunk without the
// lock read them, so every change is one atomic operation on its word.
LONG64 volatile *PageWord(ULONGLONG *bits, ULONG word) {
    return reinterpret_cast<LONG64 volatile *>(&bits[word]);
}

// The bits of pages [first, last] that lie in the given word.
ULONGLONG WordMask(PageRange pages, ULONG word) {
    return StoreBitsInWord(pages.first, pages.last, word);
}

void SetPageBits(ULONGLONG *bits, PageRange pages, bool value) {
    for (ULONG word = pages.first / 64; word <= pages.last / 64; word++) {
        ULONGLONG mask = WordMask(pages, word);
        if (value) {
            InterlockedOr64(PageWord(bits, word), (LONG64)mask);
        } else {
            InterlockedAnd64(PageWord(bits, word), (LONG64)~mask);
        }
    }
}

bool NoPageWritten(const StoreChunk *chunk) {
    for (ULONGLONG word : chunk->writtenPages) {
        if (word != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

StoreChunk *StoreLookupChunkLocked(TvStore *store, ULONGLONG chunkNumber) {
    ULONGLONG index = chunkNumber >> STORE_TABLE_SHIFT;
    if (index >= store->directorySize) {
        return nullptr;
    }
    StoreChunk **table = store->directory[index];
    return table != nullptr ? table[chunkNumber & (STORE_TABLE_ENTRIES - 1)] : nullptr;
}

PVOID volatile *StoreChunkSlot(TvStore *store, ULONGLONG chunkNumber) {
    return reinterpret_cast<PVOID volatile *>(
        &store->directory[chunkNumber >> STORE_TABLE_SHIFT][chunkNumber & (STORE_TABLE_ENTRIES - 1)]);
}

StoreChunk *StoreHoldPublishedChunk(TvStore *store, ULONGLONG chunkNumber) {
    ULONGLONG index = chunkNumber >> STORE_TABLE_SHIFT;
    if (index >= store->directorySize ||
        ReadPointerAcquire(reinterpret_cast<PVOID const volatile *>(&store->directory[index])) == nullptr) {
        return nullptr;
    }
    PVOID volatile *slot = StoreChunkSlot(store, chunkNumber);
    auto *chunk = static_cast<StoreChunk *>(ReadPointerAcquire(slot));
    if (chunk == nullptr) {
        return nullptr;
    }
    // The release thread empties the slot before it looks at the users, and this side
    // counts itself before it looks at the slot again (the increment is a full barrier):
    // one of the two sees the other. A chunk it unlinked stays allocated for the delay
    // ring's second, far longer than the few instructions between the two loads.
    StoreHoldChunkLocked(chunk);
    if (ReadPointerAcquire(slot) != chunk) {
        StoreDropChunk(chunk);
        return nullptr;
    }
    return chunk;
}

BOOLEAN StorePagesMarked(const StoreChunk *chunk, ULONG offset, ULONG length) {
    PageRange pages = PagesOf(offset, length);
    auto *bits = const_cast<ULONGLONG *>(chunk->writtenPages);
    for (ULONG word = pages.first / 64; word <= pages.last / 64; word++) {
        ULONGLONG mask = WordMask(pages, word);
        if (((ULONGLONG)ReadNoFence64(PageWord(bits, word)) & mask) != mask) {
            return FALSE;
        }
    }
    return TRUE;
}

BOOLEAN StoreMarkPagesLocked(TvStore *store, StoreChunk *chunk, ULONG offset, ULONG length) {
    bool revived = NoPageWritten(chunk);
    SetPageBits(chunk->writtenPages, PagesOf(offset, length), true);
    if (revived) {
        chunk->generation++;
        if (chunk->onEmptyList) {
            RemoveEntryList(&chunk->emptyLink);
            InitializeListHead(&chunk->emptyLink);
            chunk->onEmptyList = 0;
            store->emptyCount--;
        }
    }
    return revived;
}

void StoreUnmarkRevivedLocked(TvStore *store, StoreChunk *chunk, ULONG offset, ULONG length) {
    SetPageBits(chunk->writtenPages, PagesOf(offset, length), false);
    if (NoPageWritten(chunk) && chunk->emptySince != 0) {
        chunk->emptySince = KeQueryInterruptTime();
        if (!chunk->onEmptyList) {
            InsertTailList(&store->emptyList, &chunk->emptyLink);
            chunk->onEmptyList = 1;
            store->emptyCount++;
        }
    }
}

BOOLEAN StoreChunkIsEmpty(const StoreChunk *chunk) {
    return NoPageWritten(chunk);
}

void StoreForgetPagesLocked(TvStore *store, StoreChunk *chunk, ULONG offset, ULONG length) {
    ULONG first = (offset + STORE_PAGE_SIZE - 1) / STORE_PAGE_SIZE;
    ULONG end = (offset + length) / STORE_PAGE_SIZE;
    if (first < end) {
        SetPageBits(chunk->writtenPages, {first, end - 1}, false);
    }
    if (!NoPageWritten(chunk)) {
        return;
    }
    ULONGLONG now = KeQueryInterruptTime();
    chunk->emptySince = now != 0 ? now : 1; // 0 means never empty
    if (chunk->onEmptyList) {
        RemoveEntryList(&chunk->emptyLink);
    } else {
        chunk->onEmptyList = 1;
        store->emptyCount++;
    }
    InsertTailList(&store->emptyList, &chunk->emptyLink);
}

NTSTATUS StoreAllocateChunk(TvStore *store, ULONGLONG chunkOffset, ULONG offsetInChunk, ULONG length, const VOID *data,
                            StoreCopyRoutine copy, UCHAR *dataWritten, StoreChunk **out) {
    *dataWritten = 0;
    *out = nullptr;
    if (!store->tableMode) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (StoreMemoryBelowFloor()) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONGLONG number = chunkOffset >> STORE_CHUNK_SHIFT;
    if (number >= store->chunkCapacity) {
        return STATUS_INVALID_PARAMETER;
    }

    // Another writer may have made it since the caller looked.
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&store->storeLock);
    StoreChunk *existing = StoreLookupChunkLocked(store, number);
    if (existing != nullptr) {
        StoreMarkPagesLocked(store, existing, offsetInChunk, length);
        StoreHoldChunkLocked(existing);
        KeReleaseSpinLock(&store->storeLock, irql);
        *out = existing;
        return STATUS_SUCCESS;
    }
    KeReleaseSpinLock(&store->storeLock, irql);

    // The chunk comes out of its user's share; every way out without it gives it back.
    if (!StoreShareTakeChunk(store)) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto fail = [store](NTSTATUS status) {
        StoreShareCount(store, -(LONG64)STORE_CHUNK_SIZE);
        return status;
    };
    PxPageSet *pages = PxAllocatePages(STORE_CHUNK_SIZE, PX_PAGES_ALL_OR_NOTHING | PX_PAGES_ZEROED, store->numaNode);
    if (pages == nullptr) {
        return fail(STATUS_INSUFFICIENT_RESOURCES);
    }
    if (pages->mdlCount == 0 || pages->mdls == nullptr || pages->mdls[0] == nullptr) {
        StoreFreePageSet(&pages);
        return fail(STATUS_UNSUCCESSFUL);
    }
    PMDL mdl = pages->mdls[0];
    PVOID address = nullptr;
    NTSTATUS status = StoreMapChunk(mdl, &address);
    if (!NT_SUCCESS(status)) {
        StoreFreePageSet(&pages);
        return fail(status);
    }
    auto *chunk = static_cast<StoreChunk *>(PxAllocHook(sizeof(StoreChunk), STORE_TAG_CHUNK, NonPagedPoolNx));
    if (chunk == nullptr) {
        StoreUnmapChunk(mdl, address);
        StoreFreePageSet(&pages);
        return fail(STATUS_INSUFFICIENT_RESOURCES);
    }
    chunk->mdl = mdl;
    chunk->address = address;
    chunk->length = (ULONG)STORE_CHUNK_SIZE;
    chunk->chunkFlags = address < MmSystemRangeStart ? STORE_CHUNK_USER_MAPPING : 0;
    chunk->base = chunkOffset & ~(STORE_CHUNK_SIZE - 1);
    chunk->pages = pages;
    chunk->generation = 1;
    InitializeListHead(&chunk->emptyLink);

    // The pages come zeroed, so only the data needs writing: where the kernel keeps zeroed
    // pages at hand that touches no other byte of the chunk. A plain copy into them goes
    // through the kernel's writer of new memory, which spares clearing them on first touch.
    if (data != nullptr) {
        StoreChunkCopyIn(chunk, offsetInChunk, data, length, copy == StoreCopyPlain ? MmCopyToMappedPages : copy);
    }

    ULONGLONG tableIndex = number >> STORE_TABLE_SHIFT;
    StoreChunk **table = nullptr;
    irql = KeAcquireSpinLockRaiseToDpc(&store->storeLock);
    bool needTable = store->directory[tableIndex] == nullptr;
    KeReleaseSpinLock(&store->storeLock, irql);
    if (needTable) {
        table = static_cast<StoreChunk **>(
            PxAllocHook(STORE_TABLE_ENTRIES * sizeof(StoreChunk *), STORE_TAG_TABLE, NonPagedPoolNx));
        if (table == nullptr) {
            StoreDiscardChunk(chunk);
            return fail(STATUS_INSUFFICIENT_RESOURCES);
        }
    }

    irql = KeAcquireSpinLockRaiseToDpc(&store->storeLock);
    existing = StoreLookupChunkLocked(store, number);
    if (existing != nullptr) {
        StoreMarkPagesLocked(store, existing, offsetInChunk, length);
        StoreHoldChunkLocked(existing);
        KeReleaseSpinLock(&store->storeLock, irql);
        PxFree(table);
        StoreDiscardChunk(chunk);
        *out = existing;
        return fail(STATUS_SUCCESS); // another writer's chunk holds the share
    }
    // Published with release stores: transfers may find the chunk without the lock.
    if (store->directory[tableIndex] == nullptr) {
        WritePointerRelease(reinterpret_cast<PVOID volatile *>(&store->directory[tableIndex]), table);
        table = nullptr;
    }
    WritePointerRelease(StoreChunkSlot(store, number), chunk);
    SetPageBits(chunk->writtenPages, PagesOf(offsetInChunk, length), true);
    StoreHoldChunkLocked(chunk);
    store->allocatedChunks++;
    store->allocatedBytes += STORE_CHUNK_SIZE;
    KeReleaseSpinLock(&store->storeLock, irql);
    PxFree(table);
    InterlockedAdd64(&StatsAllocatedMemory, (LONG64)STORE_CHUNK_SIZE);
    *dataWritten = data != nullptr;
    *out = chunk;
    return STATUS_SUCCESS;
}

BOOLEAN StoreRangeKnownZero(TvStore *store, ULONGLONG offset, ULONGLONG length) {
    if (store == nullptr || !store->tableMode || length == 0) {
        return FALSE;
    }
    ULONGLONG first = offset >> STORE_CHUNK_SHIFT, last = (offset + length - 1) >> STORE_CHUNK_SHIFT;
    BOOLEAN zero = TRUE;
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&store->storeLock);
    for (ULONGLONG n = first; n <= last && zero; n++) {
        StoreChunk *chunk = StoreLookupChunkLocked(store, n);
        zero = chunk == nullptr || NoPageWritten(chunk);
    }
    KeReleaseSpinLock(&store->storeLock, irql);
    return zero;
}
