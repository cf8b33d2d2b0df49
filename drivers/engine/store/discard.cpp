// StoreDiscardRange: zero-fills what is discarded and forgets whole pages, so that chunks
// with nothing written left can be given back.
#include "store/discard.h"

#include "store/store_internal.h"

namespace {

// Discards [offset, end) of one chunk's span.
void DiscardInChunk(TvStore *store, ULONGLONG number, ULONGLONG offset, ULONGLONG end) {
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&store->storeLock);
    StoreChunk *chunk = StoreLookupChunkLocked(store, number);
    if (chunk == nullptr) {
        KeReleaseSpinLock(&store->storeLock, irql);
        return; // an absent chunk already reads as zeros
    }
    ULONG inChunk = (ULONG)(offset - chunk->base);
    ULONG length = (ULONG)(end - offset);
    StoreForgetPagesLocked(store, chunk, inChunk, length);
    StoreHoldChunkLocked(chunk);
    KeReleaseSpinLock(&store->storeLock, irql);
    // Partial pages keep their bit; all bytes of the range read as zeros.
    StoreChunkZero(chunk, inChunk, length);
    StoreDropChunk(chunk);
}

void DiscardOne(TvStore *store, const StoreDataSetRange &range) {
    ULONGLONG size = StoreGetSize(store);
    ULONGLONG offset = range.StartingOffset;
    if (range.LengthInBytes == 0 || offset >= size) {
        return;
    }
    ULONGLONG end = range.LengthInBytes > size - offset ? size : offset + range.LengthInBytes;
    for (ULONGLONG at = offset; at < end;) {
        ULONGLONG number = at >> STORE_CHUNK_SHIFT;
        ULONGLONG chunkEnd = (number + 1) << STORE_CHUNK_SHIFT;
        ULONGLONG to = chunkEnd < end ? chunkEnd : end;
        DiscardInChunk(store, number, at, to);
        at = to;
    }
    // The next incremental save writes these sectors, as zeros.
    ULONGLONG firstSector = offset / STORE_SECTOR_SIZE;
    ULONGLONG endSector = (end + STORE_SECTOR_SIZE - 1) / STORE_SECTOR_SIZE;
    if (!NT_SUCCESS(StoreDirtyMapMark(store->dirtyMap, firstSector, endSector - firstSector))) {
        store->dirtyMapLost = 1;
    }
}

NTSTATUS CheckDiscard(TvStore *store, const StoreDataSetRange *ranges) {
    if (store == nullptr || ranges == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!store->tableMode || !store->discardEnabled) {
        return STATUS_NOT_SUPPORTED;
    }
    return STATUS_SUCCESS;
}

void DiscardAll(TvStore *store, const StoreDataSetRange *ranges, ULONG count) {
    for (ULONG i = 0; i < count; i++) {
        DiscardOne(store, ranges[i]);
    }
}

} // namespace

NTSTATUS StoreDiscardRangeExclusive(TvStore *store, const StoreDataSetRange *ranges, ULONG count) {
    NTSTATUS status = CheckDiscard(store, ranges);
    if (NT_SUCCESS(status)) {
        DiscardAll(store, ranges, count);
    }
    return status;
}

NTSTATUS StoreDiscardRange(TvStore *store, const StoreDataSetRange *ranges, ULONG count) {
    if (store == nullptr || ranges == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (count == 0) {
        return STATUS_SUCCESS;
    }
    NTSTATUS status = CheckDiscard(store, ranges);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Counted in flight, so that range walks and release wait for it.
    ULONG flight = StoreEnterFlight(&store->inFlight);
    LONG flags = ReadAcquire(&store->flags);
    if (flags & STORE_BUSY) {
        status = STATUS_DEVICE_BUSY;
    } else if (flags & STORE_WRITE_PROTECTED) {
        status = STATUS_MEDIA_WRITE_PROTECTED; // a discard changes data like a write
    } else {
        DiscardAll(store, ranges, count);
    }
    StoreLeaveFlight(&store->inFlight, flight);
    return status;
}
