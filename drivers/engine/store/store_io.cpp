// StoreRead and StoreWrite: every read and write of a volume ends here.
#include "store_internal.h"

#include "image/image_file.h"
#include "zero_block.h"

namespace {

// Chunk pointers are gathered this many at a time per hold of the store lock.
constexpr ULONG kBatch = 65;

struct Piece {
    StoreChunk *chunk;
    ULONG inChunk;   // offset in the chunk
    ULONG length;    // bytes in the chunk
    SIZE_T inBuffer; // offset in the caller's buffer
    BOOLEAN revived;
    UCHAR written;
};

// Splits [offset, offset + length) into the pieces of chunks first.. (at most kBatch).
ULONG SplitBatch(ULONGLONG offset, ULONG length, ULONGLONG firstChunk, ULONGLONG lastChunk, Piece *pieces) {
    ULONG count = 0;
    for (ULONGLONG n = firstChunk; n <= lastChunk && count < kBatch; n++, count++) {
        ULONGLONG chunkStart = n << STORE_CHUNK_SHIFT;
        ULONGLONG from = offset > chunkStart ? offset : chunkStart;
        ULONGLONG to = offset + length < chunkStart + STORE_CHUNK_SIZE ? offset + length : chunkStart + STORE_CHUNK_SIZE;
        pieces[count] = {nullptr, (ULONG)(from - chunkStart), (ULONG)(to - from), (SIZE_T)(from - offset), FALSE, 0};
    }
    return count;
}

// Checks a chunk-table range and returns its chunk span.
NTSTATUS TableSpan(TvBackend *backend, ULONGLONG offset, ULONG length, ULONGLONG *first, ULONGLONG *last) {
    if (offset + length < offset) {
        return STATUS_INTEGER_OVERFLOW;
    }
    *first = offset >> STORE_CHUNK_SHIFT;
    *last = (offset + length - 1) >> STORE_CHUNK_SHIFT;
    return STATUS_SUCCESS;
}

NTSTATUS TableRead(TvBackend *backend, UCHAR *buffer, ULONGLONG offset, ULONG length, StoreCopyRoutine copy,
                   ULONG *bytes) {
    ULONGLONG first, last;
    NTSTATUS status = TableSpan(backend, offset, length, &first, &last);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    Piece pieces[kBatch];
    for (ULONGLONG batch = first; batch <= last; batch += kBatch) {
        ULONG count = SplitBatch(offset, length, batch, last, pieces);
        KIRQL irql = KeAcquireSpinLockRaiseToDpc(&backend->storeLock);
        if (last >= backend->chunkCapacity) {
            KeReleaseSpinLock(&backend->storeLock, irql);
            return STATUS_INVALID_PARAMETER;
        }
        for (ULONG i = 0; i < count; i++) {
            pieces[i].chunk = StoreLookupChunkLocked(backend, batch + i);
            if (pieces[i].chunk != nullptr) {
                StoreHoldChunkLocked(pieces[i].chunk);
            }
        }
        KeReleaseSpinLock(&backend->storeLock, irql);
        for (ULONG i = 0; i < count; i++) {
            const Piece &p = pieces[i];
            if (p.chunk != nullptr) {
                StoreChunkCopyOut(p.chunk, p.inChunk, buffer + p.inBuffer, p.length, copy);
                StoreDropChunk(p.chunk);
            } else {
                RtlZeroMemory(buffer + p.inBuffer, p.length);
            }
            *bytes += p.length;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS TableWrite(TvBackend *backend, const UCHAR *buffer, ULONGLONG offset, ULONG length,
                    StoreCopyRoutine copy, ULONG *bytes) {
    ULONGLONG first, last;
    NTSTATUS status = TableSpan(backend, offset, length, &first, &last);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    Piece pieces[kBatch];
    for (ULONGLONG batch = first; batch <= last; batch += kBatch) {
        ULONG count = SplitBatch(offset, length, batch, last, pieces);
        KIRQL irql = KeAcquireSpinLockRaiseToDpc(&backend->storeLock);
        if (last >= backend->chunkCapacity) {
            KeReleaseSpinLock(&backend->storeLock, irql);
            return STATUS_INVALID_PARAMETER;
        }
        for (ULONG i = 0; i < count; i++) {
            Piece &p = pieces[i];
            p.chunk = StoreLookupChunkLocked(backend, batch + i);
            if (p.chunk != nullptr) {
                p.revived = StoreMarkPagesLocked(backend, p.chunk, p.inChunk, p.length);
                StoreHoldChunkLocked(p.chunk);
            }
        }
        KeReleaseSpinLock(&backend->storeLock, irql);

        for (ULONG i = 0; i < count && NT_SUCCESS(status); i++) {
            Piece &p = pieces[i];
            if (p.chunk != nullptr || PxIsZeroBlock(buffer + p.inBuffer, p.length)) {
                continue; // a missing chunk already reads as zeros
            }
            status = StoreAllocateChunk(backend, (batch + i) << STORE_CHUNK_SHIFT, p.inChunk, p.length,
                                        buffer + p.inBuffer, copy, &p.written, &p.chunk);
        }
        if (!NT_SUCCESS(status)) {
            irql = KeAcquireSpinLockRaiseToDpc(&backend->storeLock);
            for (ULONG i = 0; i < count; i++) {
                if (pieces[i].revived) {
                    StoreUnmarkRevivedLocked(backend, pieces[i].chunk, pieces[i].inChunk, pieces[i].length);
                }
            }
            KeReleaseSpinLock(&backend->storeLock, irql);
            for (ULONG i = 0; i < count; i++) {
                if (pieces[i].chunk != nullptr) {
                    StoreDropChunk(pieces[i].chunk);
                }
            }
            return status;
        }
        for (ULONG i = 0; i < count; i++) {
            const Piece &p = pieces[i];
            if (p.chunk != nullptr) {
                if (!p.written) {
                    StoreChunkCopyIn(p.chunk, p.inChunk, buffer + p.inBuffer, p.length, copy);
                }
                StoreDropChunk(p.chunk);
            }
            *bytes += p.length;
        }
    }
    return STATUS_SUCCESS;
}

const StoreExtentIndex *CurrentIndex(TvBackend *backend) {
    return static_cast<const StoreExtentIndex *>(
        ReadPointerAcquire(reinterpret_cast<PVOID const volatile *>(&backend->extentIndex)));
}

// Extent-tree transfer over [offset, offset + length) of volume data, already in bounds
// of the index's size.
NTSTATUS TreeTransfer(TvBackend *backend, const StoreExtentIndex *index, bool write, UCHAR *buffer,
                      ULONGLONG offset, ULONG length, StoreCopyRoutine copy, ULONG *bytes) {
    ULONGLONG at = offset + backend->dataOffset;
    ULONGLONG end = at + length;
    while (at < end) {
        StoreTreeNode *node = StoreTreeFind(index->root, at);
        if (node == nullptr) {
            *bytes = 0;
            return STATUS_INTERNAL_ERROR;
        }
        ULONG n = (ULONG)((node->end < end ? node->end : end) - at);
        UCHAR *part = buffer + (at - offset - backend->dataOffset);
        if (write) {
            StoreChunkCopyIn(node->extent, (ULONG)(at - node->start), part, n, copy);
        } else {
            StoreChunkCopyOut(node->extent, (ULONG)(at - node->start), part, n, copy);
        }
        at += n;
        *bytes += n;
    }
    return STATUS_SUCCESS;
}

// The volume size a transfer is bounded by: for an extent tree the size its published
// tree was built for, so a transfer never outruns the extents it can see.
ULONGLONG BoundOf(TvBackend *backend, const StoreExtentIndex **index) {
    if (backend->tableMode) {
        *index = nullptr;
        return (ULONGLONG)ReadNoFence64(&backend->size);
    }
    *index = CurrentIndex(backend);
    return *index != nullptr ? (*index)->size : 0;
}

} // namespace

NTSTATUS StoreMemoryRead(TvBackend *backend, PVOID buffer, ULONGLONG offset, ULONG length, StoreCopyRoutine copy,
                         ULONG *bytes) {
    *bytes = 0;
    const StoreExtentIndex *index;
    ULONGLONG size = BoundOf(backend, &index);
    if (offset >= size) {
        return STATUS_END_OF_FILE;
    }
    if (length == 0) {
        return STATUS_SUCCESS;
    }
    if (length > size - offset) {
        length = (ULONG)(size - offset); // a read past the end is cut at the end
    }
    if (backend->tableMode) {
        return TableRead(backend, static_cast<UCHAR *>(buffer), offset, length, copy, bytes);
    }
    return TreeTransfer(backend, index, false, static_cast<UCHAR *>(buffer), offset, length, copy, bytes);
}

NTSTATUS StoreMemoryWrite(TvBackend *backend, const VOID *buffer, ULONGLONG offset, ULONG length,
                          StoreCopyRoutine copy, ULONG *bytes) {
    *bytes = 0;
    const StoreExtentIndex *index;
    ULONGLONG size = BoundOf(backend, &index);
    // No write reaches past the end: a write that would is refused whole.
    if (offset >= size || length > size - offset) {
        return STATUS_END_OF_FILE;
    }
    auto *data = const_cast<UCHAR *>(static_cast<const UCHAR *>(buffer));
    if (backend->tableMode) {
        return TableWrite(backend, data, offset, length, copy, bytes);
    }
    return TreeTransfer(backend, index, true, data, offset, length, copy, bytes);
}

NTSTATUS StoreRead(TvBackend *backend, PVOID buffer, ULONGLONG offset, ULONG length, StoreStatusBlock *status,
                   StoreCopyRoutine copy) {
    if (backend == nullptr || status == nullptr || backend == (TvBackend *)~(ULONG_PTR)0 ||
        status == (StoreStatusBlock *)~(ULONG_PTR)0) {
        return STATUS_INVALID_PARAMETER;
    }
    status->Information = 0;
    if (ReadNoFence(&backend->flags) & BACKEND_BUSY) {
        status->Status = STATUS_DEVICE_BUSY;
        return STATUS_SUCCESS;
    }
    if (!(BackendFlags(backend) & BACKEND_MEMORY)) {
        return StoreFileIo(backend, buffer, offset, length, status, copy);
    }
    if (buffer == nullptr && length != 0) {
        status->Status = STATUS_INVALID_PARAMETER;
        return STATUS_SUCCESS;
    }
    ULONG bytes = 0;
    status->Status = StoreMemoryRead(backend, buffer, offset, length, copy != nullptr ? copy : StoreCopyPlain, &bytes);
    status->Information = bytes;
    if (NT_SUCCESS(status->Status)) {
        StatsAddMemoryRead(bytes);
    }
    return STATUS_SUCCESS;
}

NTSTATUS StoreWrite(TvBackend *backend, ULONG options, const VOID *buffer, ULONGLONG offset, ULONG length,
                    StoreStatusBlock *status, StoreCopyRoutine copy) {
    if (backend == nullptr || status == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    bool counted = !(options & STORE_WRITE_INTERNAL);
    NTSTATUS result = STATUS_SUCCESS;
    ULONG bytes = 0;
    if (counted) {
        InterlockedIncrement(&backend->inFlight);
        LONG flags = ReadAcquire(&backend->flags);
        if (flags & BACKEND_BUSY) {
            result = STATUS_DEVICE_BUSY;
        } else if (flags & BACKEND_WRITE_PROTECTED) {
            result = STATUS_MEDIA_WRITE_PROTECTED;
        }
    }
    if (NT_SUCCESS(result) && length != 0) {
        if (buffer == nullptr) {
            result = STATUS_INVALID_PARAMETER;
        } else if (!(BackendFlags(backend) & BACKEND_MEMORY)) {
            ULONGLONG size = StoreGetSize(backend);
            // As for memory: no write reaches past the end.
            result = offset >= size || length > size - offset
                         ? STATUS_END_OF_FILE
                         : StoreFileWrite(backend, buffer, offset, length, copy, &bytes);
        } else {
            result = StoreMemoryWrite(backend, buffer, offset, length, copy != nullptr ? copy : StoreCopyPlain,
                                      &bytes);
        }
    }
    if (bytes != 0) {
        ULONGLONG firstSector = offset / BACKEND_SECTOR_SIZE;
        ULONGLONG endSector = (offset + bytes + BACKEND_SECTOR_SIZE - 1) / BACKEND_SECTOR_SIZE;
        if (!NT_SUCCESS(StoreDirtyMapMark(backend->dirtyMap, firstSector, endSector - firstSector))) {
            backend->dirtyMapLost = 1;
        }
        if (NT_SUCCESS(result)) {
            if (BackendFlags(backend) & BACKEND_MEMORY) {
                StatsAddMemoryWrite(bytes);
            } else {
                StatsAddDiskWrite(bytes);
            }
        }
    }
    if (counted) {
        InterlockedDecrement(&backend->inFlight);
    }
    status->Status = result;
    status->Information = bytes;
    return result;
}

NTSTATUS StoreWriteBuffer(TvBackend *backend, const VOID *buffer, ULONGLONG offset, ULONG length) {
    StoreStatusBlock block = {};
    NTSTATUS status = StoreWrite(backend, STORE_WRITE_INTERNAL, buffer, offset, length, &block, StoreCopyPlain);
    return NT_SUCCESS(status) && !NT_SUCCESS(block.Status) ? block.Status : status;
}
