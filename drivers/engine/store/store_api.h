// The store's entry points as every other part of the engine calls them: the formatter,
// the volume devices, the port callbacks, image load and save. The memory store and the
// image-file backing both sit behind these.
#pragma once

#include <ntddk.h>

struct TvBackend;

// Outcome of one transfer: status and bytes moved.
struct StoreStatusBlock {
    NTSTATUS Status;
    ULONGLONG Information;
};

// Moves bytes between the store and the caller's buffer (destination, source, count).
typedef void (*StoreCopyRoutine)(PVOID destination, const VOID *source, SIZE_T count);

// Range-walk callback: (context, backend, piece flags in/out, buffer, piece length).
// Setting flag 0x2 asks the walk to write the buffer back.
typedef NTSTATUS (*StoreRangeCallback)(PVOID context, TvBackend *backend, ULONG *pieceFlags, PVOID buffer,
                                       ULONG length);

#define STORE_WRITE_INTERNAL 0x1u      // StoreWrite option: the formatter's and loader's own writes
#define STORE_RANGE_NO_READ 0x1u       // StoreForEachRange mode: don't fill the piece from the store
#define STORE_PIECE_WRITE_BACK 0x2u    // piece flag set by a callback

void StoreCopyPlain(PVOID destination, const VOID *source, SIZE_T count);

NTSTATUS StoreRead(TvBackend *backend, PVOID buffer, ULONGLONG offset, ULONG length, StoreStatusBlock *status,
                   StoreCopyRoutine copy);
NTSTATUS StoreWrite(TvBackend *backend, ULONG options, const VOID *buffer, ULONGLONG offset, ULONG length,
                    StoreStatusBlock *status, StoreCopyRoutine copy);
NTSTATUS StoreWriteBuffer(TvBackend *backend, const VOID *buffer, ULONGLONG offset, ULONG length);
NTSTATUS StoreForEachRange(TvBackend *backend, ULONG mode, ULONGLONG start, ULONGLONG length,
                           StoreRangeCallback callback, PVOID context);
NTSTATUS StoreZeroCallback(PVOID context, TvBackend *backend, ULONG *pieceFlags, PVOID buffer, ULONG length);

// What the formatter reads of a backend: size, sector size, and the write-protect flag it
// holds while it works (0x2 in the backend's flags word).
ULONGLONG StoreGetSize(const TvBackend *backend);
USHORT StoreGetSectorSize(const TvBackend *backend);
void StoreSetWriteProtected(TvBackend *backend, BOOLEAN on);

// Grows the store to newSize rounded up to 2 MiB; stores never shrink.
NTSTATUS StoreResize(TvBackend *backend, ULONGLONG newSize);
