#include "format.h"

#include "fat_format.h"
#include "format_env.h"

namespace {

#define FMT_FS_NONE 0
#define FMT_FS_NTFS 3
#define FMT_FS_EXFAT 4

// Code 0: the first sector of the range is cleared so that nothing recognises an old
// file system there.
NTSTATUS WipeFirstSector(USHORT sectorSize, FmtWriteRoutine write, PVOID context, ULONGLONG length) {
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
    return write(context, zero.Bytes(), sectorSize, 0, FMT_MODE_WRITE);
}

} // namespace

NTSTATUS FmtFormatRange(ULONG spec, USHORT sectorSize, FmtWriteRoutine write, PVOID context, ULONGLONG length,
                        PCSTR label) {
    ULONG exponent = spec >> 16;
    if (exponent != 0 && (exponent < 9 || exponent > 25)) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG clusterSize = exponent == 0 ? 0 : 1u << exponent;
    switch (spec & 0xFFFF) {
    case FMT_FS_NONE:
        return WipeFirstSector(sectorSize, write, context, length);
    case FMT_FS_FAT16:
    case FMT_FS_FAT32:
        return FmtFat(spec & 0xFFFF, sectorSize, clusterSize, write, context, length, label);
    case FMT_FS_NTFS:
        return FmtNtfsWith(sectorSize, clusterSize, write, context, length, label);
    default:
        return FmtExfat(sectorSize, clusterSize, write, context, length, label);
    }
}
