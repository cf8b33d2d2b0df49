#include "formatting/format_store.h"

#include "pool.h"
#include "store/store_api.h"

namespace {

// A read that does not start or end on a sector boundary, served from one bounce sector;
// the bytes asked for must lie inside that sector.
NTSTATUS ReadUnaligned(TvStore *store, PVOID buffer, ULONG length, ULONGLONG position) {
    USHORT sectorSize = StoreGetSectorSize(store);
    if (sectorSize == 0 || position % sectorSize + length > sectorSize) {
        return STATUS_INVALID_PARAMETER;
    }
    PUCHAR bounce = static_cast<PUCHAR>(PxAllocHook(sectorSize, PX_TAG_COPY, NonPagedPoolNx));
    if (bounce == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    StoreStatusBlock block = {};
    NTSTATUS status = StoreRead(store, bounce, position - position % sectorSize, sectorSize, &block, StoreCopyPlain);
    if (NT_SUCCESS(status) && !NT_SUCCESS(block.Status)) {
        status = block.Status;
    } else if (NT_SUCCESS(status) && block.Information < sectorSize) {
        status = STATUS_DEVICE_DATA_ERROR;
    }
    if (NT_SUCCESS(status)) {
        StoreCopyPlain(buffer, bounce + position % sectorSize, length);
    }
    PxFree(bounce);
    return status;
}

NTSTATUS ReadStore(TvStore *store, PVOID buffer, ULONG length, ULONGLONG position) {
    USHORT sectorSize = StoreGetSectorSize(store);
    if (sectorSize == 0 || length % sectorSize != 0 || position % sectorSize != 0) {
        return ReadUnaligned(store, buffer, length, position);
    }
    StoreStatusBlock block = {};
    NTSTATUS status = StoreRead(store, buffer, position, length, &block, StoreCopyPlain);
    if (NT_SUCCESS(status) && !NT_SUCCESS(block.Status)) {
        return block.Status;
    }
    return status;
}

} // namespace

NTSTATUS FormattingWriteStore(PVOID context, PVOID buffer, ULONG length, ULONGLONG offset, UCHAR mode) {
    auto *io = static_cast<FormattingIoContext *>(context);
    if (io == nullptr || io->Store == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONGLONG position = io->BaseOffset + offset;
    if (mode == FMT_MODE_WRITE) {
        StoreStatusBlock block = {};
        NTSTATUS status = StoreWrite(io->Store, STORE_WRITE_INTERNAL, buffer, position, length, &block, StoreCopyPlain);
        return NT_SUCCESS(status) ? block.Status : status;
    }
    // Reads are refused while a save holds the store; the save ends in bounded time, so the
    // read waits for it as a read through the disk stack does.
    NTSTATUS status;
    ULONG tries = 0;
    do {
        status = ReadStore(io->Store, buffer, length, position);
    } while (StoreRetryWhenBusy(status, &tries));
    return status;
}
