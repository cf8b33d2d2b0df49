// StoreRead and StoreWrite: every read and write of a volume ends here.
#include "store_internal.h"

#include "zero_block.h"

#include <nt/mm_file_write.h>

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
        ULONGLONG to =
            offset + length < chunkStart + STORE_CHUNK_SIZE ? offset + length : chunkStart + STORE_CHUNK_SIZE;
        pieces[count] = {nullptr, (ULONG)(from - chunkStart), (ULONG)(to - from), (SIZE_T)(from - offset), FALSE, 0};
    }
    return count;
}

// Checks a chunk-table range and returns its chunk span.
NTSTATUS TableSpan(TvStore *store, ULONGLONG offset, ULONG length, ULONGLONG *first, ULONGLONG *last) {
    if (offset + length < offset) {
        return STATUS_INTEGER_OVERFLOW;
    }
    *first = offset >> STORE_CHUNK_SHIFT;
    *last = (offset + length - 1) >> STORE_CHUNK_SHIFT;
    return STATUS_SUCCESS;
}

// Holds every chunk of a batch without the lock when each is installed and, for a write,
// already has every page it touches marked (the common read and rewrite of written space):
// nothing under the lock would change. Only for a batch that ends the transfer, so its
// last chunk being installed also proves the transfer is within the chunk capacity.
// FALSE leaves nothing held, and the caller takes the locked path.
bool HoldBatchUnlocked(TvStore *store, ULONGLONG batch, Piece *pieces, ULONG count, ULONGLONG last, bool write) {
    if (batch + count - 1 != last) {
        return false;
    }
    for (ULONG i = 0; i < count; i++) {
        Piece &p = pieces[i];
        p.chunk = StoreHoldPublishedChunk(store, batch + i);
        if (p.chunk != nullptr && (!write || StorePagesMarked(p.chunk, p.inChunk, p.length))) {
            continue;
        }
        for (ULONG j = 0; j <= i; j++) {
            if (pieces[j].chunk != nullptr) {
                StoreDropChunk(pieces[j].chunk);
                pieces[j].chunk = nullptr;
            }
        }
        return false;
    }
    return true;
}

NTSTATUS TableRead(TvStore *store, UCHAR *buffer, ULONGLONG offset, ULONG length, StoreCopyRoutine copy, ULONG *bytes) {
    ULONGLONG first, last;
    NTSTATUS status = TableSpan(store, offset, length, &first, &last);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    Piece pieces[kBatch];
    for (ULONGLONG batch = first; batch <= last; batch += kBatch) {
        ULONG count = SplitBatch(offset, length, batch, last, pieces);
        if (!HoldBatchUnlocked(store, batch, pieces, count, last, false)) {
            KIRQL irql = KeAcquireSpinLockRaiseToDpc(&store->storeLock);
            if (last >= store->chunkCapacity) {
                KeReleaseSpinLock(&store->storeLock, irql);
                return STATUS_INVALID_PARAMETER;
            }
            for (ULONG i = 0; i < count; i++) {
                pieces[i].chunk = StoreLookupChunkLocked(store, batch + i);
                if (pieces[i].chunk != nullptr) {
                    StoreHoldChunkLocked(pieces[i].chunk);
                }
            }
            KeReleaseSpinLock(&store->storeLock, irql);
        }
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

NTSTATUS TableWrite(TvStore *store, const UCHAR *buffer, ULONGLONG offset, ULONG length, StoreCopyRoutine copy,
                    ULONG *bytes) {
    ULONGLONG first, last;
    NTSTATUS status = TableSpan(store, offset, length, &first, &last);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    Piece pieces[kBatch];
    for (ULONGLONG batch = first; batch <= last; batch += kBatch) {
        ULONG count = SplitBatch(offset, length, batch, last, pieces);
        KIRQL irql;
        if (!HoldBatchUnlocked(store, batch, pieces, count, last, true)) {
            irql = KeAcquireSpinLockRaiseToDpc(&store->storeLock);
            if (last >= store->chunkCapacity) {
                KeReleaseSpinLock(&store->storeLock, irql);
                return STATUS_INVALID_PARAMETER;
            }
            for (ULONG i = 0; i < count; i++) {
                Piece &p = pieces[i];
                p.chunk = StoreLookupChunkLocked(store, batch + i);
                if (p.chunk != nullptr) {
                    p.revived = StoreMarkPagesLocked(store, p.chunk, p.inChunk, p.length);
                    StoreHoldChunkLocked(p.chunk);
                }
            }
            KeReleaseSpinLock(&store->storeLock, irql);
        }

        for (ULONG i = 0; i < count && NT_SUCCESS(status); i++) {
            Piece &p = pieces[i];
            if (p.chunk != nullptr || PxIsZeroBlock(buffer + p.inBuffer, p.length)) {
                continue; // a missing chunk already reads as zeros
            }
            status = StoreAllocateChunk(store, (batch + i) << STORE_CHUNK_SHIFT, p.inChunk, p.length,
                                        buffer + p.inBuffer, copy, &p.written, &p.chunk);
        }
        if (!NT_SUCCESS(status)) {
            irql = KeAcquireSpinLockRaiseToDpc(&store->storeLock);
            for (ULONG i = 0; i < count; i++) {
                if (pieces[i].revived) {
                    StoreUnmarkRevivedLocked(store, pieces[i].chunk, pieces[i].inChunk, pieces[i].length);
                }
            }
            KeReleaseSpinLock(&store->storeLock, irql);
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

const StoreExtentIndex *CurrentIndex(TvStore *store) {
    return static_cast<const StoreExtentIndex *>(
        ReadPointerAcquire(reinterpret_cast<PVOID const volatile *>(&store->extentIndex)));
}

// Extent-tree transfer over [offset, offset + length) of volume data, already in bounds
// of the index's size. Volume bytes lie at the same store offsets, so that the volume's
// 2 MiB blocks are the huge pages of its memory; the header's room follows the data.
NTSTATUS TreeTransfer(const StoreExtentIndex *index, bool write, UCHAR *buffer, ULONGLONG offset, ULONG length,
                      StoreCopyRoutine copy, ULONG *bytes) {
    ULONGLONG at = offset;
    ULONGLONG end = at + length;
    while (at < end) {
        StoreTreeNode *node = StoreTreeFind(index->root, at);
        if (node == nullptr) {
            *bytes = 0;
            return STATUS_INTERNAL_ERROR;
        }
        ULONG n = (ULONG)((node->end < end ? node->end : end) - at);
        UCHAR *part = buffer + (at - offset);
        if (write) {
            StoreExtentCopyIn(node->extent, (ULONG)(at - node->start), part, n, copy);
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
ULONGLONG BoundOf(TvStore *store, const StoreExtentIndex **index) {
    if (store->tableMode) {
        *index = nullptr;
        return (ULONGLONG)ReadNoFence64(&store->size);
    }
    *index = CurrentIndex(store);
    return *index != nullptr ? (*index)->size : 0;
}

} // namespace

NTSTATUS StoreMemoryRead(PVOID context, PVOID buffer, ULONGLONG offset, ULONG length, StoreCopyRoutine copy,
                         ULONG *bytes) {
    auto *store = static_cast<TvStore *>(context);
    *bytes = 0;
    const StoreExtentIndex *index;
    ULONGLONG size = BoundOf(store, &index);
    if (offset >= size) {
        return STATUS_END_OF_FILE;
    }
    if (length == 0) {
        return STATUS_SUCCESS;
    }
    if (length > size - offset) {
        length = (ULONG)(size - offset); // a read past the end is cut at the end
    }
    if (store->tableMode) {
        return TableRead(store, static_cast<UCHAR *>(buffer), offset, length, copy, bytes);
    }
    return TreeTransfer(index, false, static_cast<UCHAR *>(buffer), offset, length, copy, bytes);
}

NTSTATUS StoreMemoryWrite(PVOID context, const VOID *buffer, ULONGLONG offset, ULONG length, StoreCopyRoutine copy,
                          ULONG *bytes) {
    auto *store = static_cast<TvStore *>(context);
    *bytes = 0;
    const StoreExtentIndex *index;
    ULONGLONG size = BoundOf(store, &index);
    // No write reaches past the end: a write that would is refused whole.
    if (offset >= size || length > size - offset) {
        return STATUS_END_OF_FILE;
    }
    auto *data = const_cast<UCHAR *>(static_cast<const UCHAR *>(buffer));
    if (store->tableMode) {
        return TableWrite(store, data, offset, length, copy, bytes);
    }
    return TreeTransfer(index, true, data, offset, length, copy, bytes);
}

const StoreOps StoreMemoryOps = {StoreMemoryRead, StoreMemoryWrite, StoreMemoryResize};

NTSTATUS StoreRead(TvStore *store, PVOID buffer, ULONGLONG offset, ULONG length, StoreStatusBlock *status,
                   StoreCopyRoutine copy) {
    if (store == nullptr || status == nullptr || store == (TvStore *)~(ULONG_PTR)0 ||
        status == (StoreStatusBlock *)~(ULONG_PTR)0) {
        return STATUS_INVALID_PARAMETER;
    }
    status->Information = 0;
    if (StoreFlags(store) & STORE_BUSY) {
        status->Status = STATUS_DEVICE_BUSY;
        return STATUS_SUCCESS;
    }
    if (buffer == nullptr && length != 0) {
        status->Status = STATUS_INVALID_PARAMETER;
        return STATUS_SUCCESS;
    }
    ULONG bytes = 0;
    status->Status =
        store->ops->Read(store->opsContext, buffer, offset, length, copy != nullptr ? copy : StoreCopyPlain, &bytes);
    status->Information = bytes;
    if (NT_SUCCESS(status->Status) && store->memory) {
        StatsAddMemoryRead(bytes);
    }
    return STATUS_SUCCESS;
}

NTSTATUS StoreWrite(TvStore *store, ULONG options, const VOID *buffer, ULONGLONG offset, ULONG length,
                    StoreStatusBlock *status, StoreCopyRoutine copy) {
    if (store == nullptr || status == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    bool counted = !(options & STORE_WRITE_INTERNAL);
    NTSTATUS result = STATUS_SUCCESS;
    ULONG bytes = 0;
    ULONG flight = 0;
    if (counted) {
        flight = StoreEnterFlight(&store->inFlight);
        LONG flags = ReadAcquire(&store->flags);
        if (flags & STORE_BUSY) {
            result = STATUS_DEVICE_BUSY;
        } else if (flags & STORE_WRITE_PROTECTED) {
            result = STATUS_MEDIA_WRITE_PROTECTED;
        }
    }
    if (NT_SUCCESS(result) && length != 0) {
        result = buffer == nullptr ? STATUS_INVALID_PARAMETER
                                   : store->ops->Write(store->opsContext, buffer, offset, length,
                                                       copy != nullptr ? copy : StoreCopyPlain, &bytes);
    }
    if (bytes != 0) {
        ULONGLONG firstSector = offset / STORE_SECTOR_SIZE;
        ULONGLONG endSector = (offset + bytes + STORE_SECTOR_SIZE - 1) / STORE_SECTOR_SIZE;
        if (!NT_SUCCESS(StoreDirtyMapMark(store->dirtyMap, firstSector, endSector - firstSector))) {
            store->dirtyMapLost = 1;
        }
        if (NT_SUCCESS(result)) {
            if (store->memory) {
                StatsAddMemoryWrite(bytes);
            } else {
                StatsAddDiskWrite(bytes);
            }
        }
    }
    if (counted) {
        StoreLeaveFlight(&store->inFlight, flight);
    }
    status->Status = result;
    status->Information = bytes;
    return result;
}

NTSTATUS StoreWriteBuffer(TvStore *store, const VOID *buffer, ULONGLONG offset, ULONG length) {
    StoreStatusBlock block = {};
    NTSTATUS status = StoreWrite(store, STORE_WRITE_INTERNAL, buffer, offset, length, &block, StoreCopyPlain);
    return NT_SUCCESS(status) && !NT_SUCCESS(block.Status) ? block.Status : status;
}

NTSTATUS StoreReadHeld(TvStore *store, PVOID buffer, ULONGLONG offset, ULONG length, ULONG *bytes) {
    return store->ops->Read(store->opsContext, buffer, offset, length, StoreCopyPlain, bytes);
}

NTSTATUS StoreWriteHeld(TvStore *store, const VOID *buffer, ULONGLONG offset, ULONG length, ULONG *bytes) {
    // Loads fill memory nobody has touched: the kernel writes it without clearing it first.
    return store->ops->Write(store->opsContext, buffer, offset, length, MmCopyToMappedPages, bytes);
}
