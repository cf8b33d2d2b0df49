// StoreForEachRange: walks a range of the volume in pieces through a callback, which may
// ask for the piece to be written back. The walk holds the busy flag for its whole run.
#include "store_internal.h"

namespace {

constexpr ULONG kSmallPieces = 0x4; // mode bit: 2 MiB pieces instead of 32 MiB

} // namespace

NTSTATUS StoreForEachRange(TvStore *store, ULONG mode, ULONGLONG start, ULONGLONG length, StoreRangeCallback callback,
                           PVOID context) {
    if (store == nullptr || callback == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONGLONG size = StoreGetSize(store);
    // A zero length means up to the end of the store. A sum that wraps comes out below start and
    // is refused by the next check: start 0x1000 with length 2^64-1 gives end 0xFFF.
    ULONGLONG end = length != 0 ? start + length : size;
    if (start > size || end < start || end > size) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG sector = store->sectorSize;
    ULONG piece = ((mode & kSmallPieces) ? (ULONG)STORE_CHUNK_SIZE : 32u << 20) / sector * sector - store->dataOffset;
    PVOID buffer = PxAllocHook(piece, PX_TAG_COPY, PagedPool);
    if (buffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The buffer is allocated first, so a failed allocation never has to give the busy flag back.
    NTSTATUS status = StoreBeginExclusive(store);
    if (NT_SUCCESS(status)) {
        for (ULONGLONG at = start; at < end && NT_SUCCESS(status);) {
            // Pieces end at multiples of piece, so only the first and last can be short. With 2
            // MiB pieces and start at 3 MiB, pieceEnd is 4 MiB and n is 1 MiB; the next piece
            // starts on the boundary.
            ULONGLONG pieceEnd = (at / piece + 1) * piece;
            ULONG n = (ULONG)((pieceEnd < end ? pieceEnd : end) - at);
            if (!(mode & STORE_RANGE_NO_READ)) {
                ULONG bytes = 0;
                status = StoreReadHeld(store, buffer, at, n, &bytes);
                if (!NT_SUCCESS(status)) {
                    break;
                }
            }
            // Built afresh for each piece, so a write-back request never carries over from the
            // mode or the piece before.
            ULONG pieceFlags = mode & ~STORE_PIECE_WRITE_BACK;
            status = callback(context, store, &pieceFlags, buffer, n);
            if (NT_SUCCESS(status) && (pieceFlags & STORE_PIECE_WRITE_BACK)) {
                StoreStatusBlock block = {};
                // StoreWriteHeld would leave these sectors without dirty marks.
                status = StoreWrite(store, STORE_WRITE_INTERNAL, buffer, at, n, &block, StoreCopyPlain);
            }
            at += n;
        }
        StoreEndExclusive(store);
    }
    PxFreeHook(&buffer);
    return status;
}

// Overwrites the whole piece, so it also works with STORE_RANGE_NO_READ.
NTSTATUS StoreZeroCallback(PVOID context, TvStore *store, ULONG *pieceFlags, PVOID buffer, ULONG length) {
    RtlZeroMemory(buffer, length);
    *pieceFlags |= STORE_PIECE_WRITE_BACK;
    return STATUS_SUCCESS;
}
