#include "format.h"

#include "fat_format.h"
#include "format_env.h"
#include "store/store_api.h"

namespace {

#define FMT_FS_NONE 0
#define FMT_FS_NTFS 3
#define FMT_FS_EXFAT 4

// Code 0: the first sector of the range is cleared so that nothing recognises an old
// file system there.
NTSTATUS WipeFirstSector(FmtIoContext *io, USHORT sectorSize, ULONGLONG length)
{
    if (length == 0) {
        return STATUS_SUCCESS;
    }
    if (sectorSize == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    FmtBuffer zero(sectorSize);
    if (!zero) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return FmtWriteVolume(io, zero.Bytes(), sectorSize, 0, FMT_MODE_WRITE);
}

NTSTATUS FormatRange(TvBackend *store, ULONG options, ULONG spec, PCSTR label, ULONGLONG offset, ULONGLONG length)
{
    if (options & FMT_OPTION_ZERO_FILL) {
        NTSTATUS status = StoreForEachRange(store, STORE_RANGE_NO_READ, offset, length, StoreZeroCallback, nullptr);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    ULONG exponent = spec >> 16;
    if (exponent != 0 && (exponent < 9 || exponent > 25)) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG clusterSize = exponent == 0 ? 0 : 1u << exponent;
    USHORT sectorSize = StoreGetSectorSize(store);
    FmtIoContext io = {store, offset};
    switch (spec & 0xFFFF) {
    case FMT_FS_NONE:
        return WipeFirstSector(&io, sectorSize, length);
    case FMT_FS_FAT16:
    case FMT_FS_FAT32:
        return FmtFat(spec & 0xFFFF, sectorSize, clusterSize, FmtWriteVolume, &io, length, label);
    case FMT_FS_NTFS:
        return FmtNtfs(sectorSize, clusterSize, nullptr, &io, length, label);
    default:
        return FmtExfat(sectorSize, clusterSize, FmtWriteVolume, &io, length, label);
    }
}

} // namespace

NTSTATUS FmtFormatVolume(TvBackend *store, ULONG options, ULONG spec, PCSTR label, ULONGLONG offset,
                         ULONGLONG length)
{
    if (store == nullptr || (spec & 0xFFFF) > FMT_FS_EXFAT) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONGLONG size = StoreGetSize(store);
    if (offset > size || length > size - offset) {
        return STATUS_INVALID_PARAMETER;
    }
    if (length == 0) {
        length = size - offset;
    }
    // Only the formatter's own writes reach the store while it works.
    StoreSetWriteProtected(store, TRUE);
    NTSTATUS status = FormatRange(store, options, spec, label, offset, length);
    StoreSetWriteProtected(store, FALSE);
    return status;
}
