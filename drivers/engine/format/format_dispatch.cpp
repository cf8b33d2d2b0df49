/*
 * Decodes a packed spec word and routes the request to one file-system writer. The low word picks
 * the file system, and the high word gives the cluster size as a power of two. The planning pass
 * and the writing pass decode the same spec through ClusterSizeOf and switch on the same codes, so
 * the two switches have to stay in step.
 */
#include "format.h"

#include "exfat_layout.h"
#include "fat_format.h"
#include "fat_layout.h"
#include "format_env.h"
#include "ntfs_layout.h"

namespace {

#define FMT_FS_NONE 0
#define FMT_FS_NTFS 3
#define FMT_FS_EXFAT 4

// Code 0: the first sector of the range is cleared so that nothing recognises an old
// file system there.
NTSTATUS WipeFirstSector(USHORT sectorSize, FmtWriteRoutine write, PVOID context, ULONGLONG length) {
    // An empty range succeeds without calling write, even with sector size 0, just as
    // FmtCheckRange answers for code 0.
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

// The cluster size of spec's high word (0: the default); FALSE for an exponent outside
// 512 bytes to 32 MiB.
BOOLEAN ClusterSizeOf(ULONG spec, ULONG *clusterSize) {
    // Spec 0x000C0003 gives exponent 12 and code 3: NTFS with 1u << 12 = 4096-byte clusters.
    ULONG exponent = spec >> 16;
    if (exponent != 0 && (exponent < 9 || exponent > 25)) {
        return FALSE;
    }
    *clusterSize = exponent == 0 ? 0 : 1u << exponent;
    return TRUE;
}

} // namespace

NTSTATUS FmtCheckRange(ULONG spec, USHORT sectorSize, ULONGLONG length, PCSTR label) {
    ULONG clusterSize = 0;
    if (!ClusterSizeOf(spec, &clusterSize)) {
        return STATUS_INVALID_PARAMETER;
    }
    switch (spec & 0xFFFF) {
    case FMT_FS_NONE:
        return length != 0 && sectorSize == 0 ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS;
    case FMT_FS_FAT16:
    case FMT_FS_FAT32: {
        FatLayout fat;
        // Same order as FmtFat, FAT32 first and then FAT12/16, so the status matches what the
        // writer would return. A failed FAT32 plan is not an error here, because FatPlan16 gets
        // the same structure to fill.
        if ((spec & 0xFFFF) == FMT_FS_FAT32 && FatPlan32(sectorSize, clusterSize, length, label, &fat)) {
            return STATUS_SUCCESS;
        }
        return FatPlan16(sectorSize, clusterSize, length, label, &fat);
    }
    case FMT_FS_NTFS: {
        FmtNtfsLayout ntfs;
        return FmtNtfsComputeLayout(sectorSize, clusterSize, length, label, &ntfs);
    }
    case FMT_FS_EXFAT: {
        ExfatLayout exfat;
        return ExfatPlan(sectorSize, clusterSize, length, label, &exfat);
    }
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS FmtFormatRange(ULONG spec, USHORT sectorSize, FmtWriteRoutine write, PVOID context, ULONGLONG length,
                        PCSTR label) {
    NTSTATUS status = FmtCheckRange(spec, sectorSize, length, label);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG clusterSize = 0;
    // The result can be ignored, since FmtCheckRange has already accepted this exponent.
    ClusterSizeOf(spec, &clusterSize);
    switch (spec & 0xFFFF) {
    case FMT_FS_NONE:
        return WipeFirstSector(sectorSize, write, context, length);
    case FMT_FS_FAT16:
    case FMT_FS_FAT32:
        return FmtFat(spec & 0xFFFF, sectorSize, clusterSize, write, context, length, label);
    case FMT_FS_NTFS:
        return FmtNtfsWith(sectorSize, clusterSize, write, context, length, label);
    // Only exFAT reaches this, as FmtCheckRange refused unknown codes. A code added there without
    // a case here would be formatted as exFAT.
    default:
        return FmtExfat(sectorSize, clusterSize, write, context, length, label);
    }
}
