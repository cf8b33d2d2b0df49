// StoreDiscardRange: zero-fills what is discarded and forgets whole pages, so that chunks
// with nothing written left can be given back.
#include "store/discard.h"

#include "store/store_internal.h"

namespace {

// Discards [offset, end) of one chunk's span.
void DiscardInChunk(TvBackend *backend, ULONGLONG number, ULONGLONG offset, ULONGLONG end) {
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&backend->storeLock);
    StoreChunk *chunk = StoreLookupChunkLocked(backend, number);
    if (chunk == nullptr) {
        KeReleaseSpinLock(&backend->storeLock, irql);
        return; // an absent chunk already reads as zeros
    }
    ULONG inChunk = (ULONG)(offset - chunk->base);
    ULONG length = (ULONG)(end - offset);
    StoreForgetPagesLocked(backend, chunk, inChunk, length);
    StoreHoldChunkLocked(chunk);
    KeReleaseSpinLock(&backend->storeLock, irql);
    // Partial pages keep their bit; all bytes of the range read as zeros.
    StoreChunkZero(chunk, inChunk, length);
    StoreDropChunk(chunk);
}

void DiscardOne(TvBackend *backend, const StoreDataSetRange &range) {
    ULONGLONG size = StoreGetSize(backend);
    ULONGLONG offset = range.StartingOffset;
    if (range.LengthInBytes == 0 || offset >= size) {
        return;
    }
    ULONGLONG end = range.LengthInBytes > size - offset ? size : offset + range.LengthInBytes;
    for (ULONGLONG at = offset; at < end;) {
        ULONGLONG number = at >> STORE_CHUNK_SHIFT;
        ULONGLONG chunkEnd = (number + 1) << STORE_CHUNK_SHIFT;
        ULONGLONG to = chunkEnd < end ? chunkEnd : end;
        DiscardInChunk(backend, number, at, to);
        at = to;
    }
    // The next incremental save writes these sectors, as zeros.
    ULONGLONG firstSector = offset / BACKEND_SECTOR_SIZE;
    ULONGLONG endSector = (end + BACKEND_SECTOR_SIZE - 1) / BACKEND_SECTOR_SIZE;
    if (!NT_SUCCESS(StoreDirtyMapMark(backend->dirtyMap, firstSector, endSector - firstSector))) {
        backend->dirtyMapLost = 1;
    }
}

NTSTATUS CheckDiscard(TvBackend *backend, const StoreDataSetRange *ranges) {
    if (backend == nullptr || ranges == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!backend->tableMode || !backend->discardEnabled) {
        return STATUS_NOT_SUPPORTED;
    }
    return STATUS_SUCCESS;
}

void DiscardAll(TvBackend *backend, const StoreDataSetRange *ranges, ULONG count) {
    for (ULONG i = 0; i < count; i++) {
        DiscardOne(backend, ranges[i]);
    }
}

} // namespace

NTSTATUS StoreDiscardRangeExclusive(TvBackend *backend, const StoreDataSetRange *ranges, ULONG count) {
    NTSTATUS status = CheckDiscard(backend, ranges);
    if (NT_SUCCESS(status)) {
        DiscardAll(backend, ranges, count);
    }
    return status;
}

NTSTATUS StoreDiscardRange(TvBackend *backend, const StoreDataSetRange *ranges, ULONG count) {
    if (backend == nullptr || ranges == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (count == 0) {
        return STATUS_SUCCESS;
    }
    NTSTATUS status = CheckDiscard(backend, ranges);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Counted in flight, so that range walks and release wait for it.
    InterlockedIncrement(&backend->inFlight);
    LONG flags = ReadAcquire(&backend->flags);
    if (flags & BACKEND_BUSY) {
        status = STATUS_DEVICE_BUSY;
    } else if (flags & BACKEND_WRITE_PROTECTED) {
        status = STATUS_MEDIA_WRITE_PROTECTED; // a discard changes data like a write
    } else {
        DiscardAll(backend, ranges, count);
    }
    InterlockedDecrement(&backend->inFlight);
    return status;
}
