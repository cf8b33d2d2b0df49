#include "fat_layout.h"

#include "fat_label.h"
#include "format_status.h"

namespace {

constexpr ULONGLONG MiB = 1ull << 20;
constexpr ULONGLONG GiB = 1ull << 30;
constexpr ULONG RootEntries = 512;

bool IsPowerOfTwoUpTo128(ULONG value) {
    return value != 0 && value <= 128 && (value & (value - 1)) == 0;
}

// Sectors one FAT needs for `clusters` data clusters plus the two reserved entries.
ULONGLONG FatSectorsFor(UCHAR bits, ULONGLONG clusters, ULONG sectorSize) {
    ULONGLONG bytes = ((clusters + 2) * bits + 7) / 8;
    return (bytes + sectorSize - 1) / sectorSize;
}

// FAT12/16 with one FAT: the smallest FAT that holds every cluster the space behind it
// leaves; the count is then taken from that final FAT size.
void SizeFat16(FatLayout &layout) {
    ULONGLONG overhead = layout.ReservedSectors + layout.RootDirSectors;
    ULONG spc = layout.SectorsPerCluster;
    auto clustersWith = [&](ULONGLONG fatSectors) -> ULONGLONG {
        ULONGLONG used = overhead + fatSectors;
        return used >= layout.TotalSectors ? 0 : (layout.TotalSectors - used) / spc;
    };
    ULONGLONG fat = FatSectorsFor(layout.FatBits, clustersWith(0), layout.SectorSize);
    while (fat > 1 && FatSectorsFor(layout.FatBits, clustersWith(fat - 1), layout.SectorSize) <= fat - 1) {
        --fat;
    }
    layout.FatSectors = static_cast<ULONG>(fat);
    layout.ClusterCount = static_cast<ULONG>(clustersWith(fat));
}

// Grows the FAT until the data area holds at most `maxClusters`: a FAT larger than its
// clusters need is valid, a count past the type's limit reads as the next FAT type.
void CapClusters(FatLayout &layout, ULONG maxClusters) {
    if (layout.ClusterCount <= maxClusters) {
        return;
    }
    ULONGLONG overhead = layout.ReservedSectors + layout.RootDirSectors;
    ULONGLONG spc = layout.SectorsPerCluster;
    ULONGLONG fat = layout.TotalSectors - overhead - (maxClusters + 1ull) * spc + 1;
    layout.FatSectors = fat > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(fat);
    layout.ClusterCount = static_cast<ULONG>((layout.TotalSectors - overhead - fat) / spc);
}

} // namespace

ULONG FatDefaultSectorsPerCluster16(ULONGLONG length) {
    static const struct {
        ULONGLONG UpTo;
        ULONG Sectors;
    } table[] = {{32 * MiB, 1},   {64 * MiB, 2}, {128 * MiB, 4}, {256 * MiB, 8},
                 {512 * MiB, 16}, {1 * GiB, 32}, {2 * GiB, 64}};
    for (const auto &row : table) {
        if (length <= row.UpTo) {
            return row.Sectors;
        }
    }
    return 0;
}

ULONG FatDefaultSectorsPerCluster32(ULONGLONG length) {
    if (length <= 64 * MiB)
        return 1;
    if (length <= 128 * MiB)
        return 2;
    if (length <= 256 * MiB)
        return 4;
    if (length <= 8 * GiB)
        return 8;
    if (length <= 16 * GiB)
        return 16;
    return 32;
}

NTSTATUS FatPlan16(USHORT sectorSize, ULONG clusterSize, ULONGLONG length, PCSTR label, FatLayout *layout) {
    if (sectorSize == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    if (length < 1536 || length > 2 * GiB || length % sectorSize != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS labelStatus = FatCheckLabel(label);
    if (!NT_SUCCESS(labelStatus)) {
        return labelStatus;
    }
    if (clusterSize == 0) {
        if (sectorSize > 512) {
            return STATUS_VOLMGR_DISK_SECTOR_SIZE_INVALID;
        }
        if (sectorSize % 512 != 0) {
            return STATUS_DATATYPE_MISALIGNMENT_ERROR;
        }
        clusterSize = FatDefaultSectorsPerCluster16(length) * sectorSize;
    }
    if (sectorSize < 512 || clusterSize % sectorSize != 0 || !IsPowerOfTwoUpTo128(clusterSize / sectorSize)) {
        return STATUS_INVALID_PARAMETER;
    }

    FatLayout plan = {};
    plan.SectorSize = sectorSize;
    plan.SectorsPerCluster = clusterSize / sectorSize;
    plan.TotalSectors = static_cast<ULONG>(length / sectorSize);
    plan.ReservedSectors = 1;
    plan.FatCount = 1;
    plan.RootDirSectors = (RootEntries * 32 + sectorSize - 1) / sectorSize;
    if (plan.TotalSectors <= plan.ReservedSectors + plan.RootDirSectors) {
        return STATUS_INVALID_PARAMETER;
    }

    // The type follows from the count the final FAT leaves. Where FAT12 leaves too many
    // clusters and FAT16 too few, FAT12 takes a slightly larger FAT.
    FatLayout fat12 = plan;
    fat12.FatBits = 12;
    SizeFat16(fat12);
    if (fat12.ClusterCount <= FAT12_MAX_CLUSTERS) {
        plan = fat12;
    } else {
        FatLayout fat16 = plan;
        fat16.FatBits = 16;
        SizeFat16(fat16);
        if (fat16.ClusterCount > FAT12_MAX_CLUSTERS) {
            CapClusters(fat16, FAT16_MAX_CLUSTERS);
            plan = fat16;
        } else {
            CapClusters(fat12, FAT12_MAX_CLUSTERS);
            plan = fat12;
        }
    }
    // The boot sector holds the FAT size in 16 bits; a volume needs one data cluster.
    if (plan.FatSectors > 0xFFFF || plan.ClusterCount == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    *layout = plan;
    return STATUS_SUCCESS;
}

BOOLEAN FatPlan32(USHORT sectorSize, ULONG clusterSize, ULONGLONG length, PCSTR label, FatLayout *layout) {
    if (sectorSize == 0 || (clusterSize != 0 && clusterSize % sectorSize != 0)) {
        return FALSE;
    }
    if (length < 32 * MiB || length > 2048 * GiB || length % sectorSize != 0) {
        return FALSE;
    }
    if (!NT_SUCCESS(FatCheckLabel(label))) {
        return FALSE;
    }
    if (clusterSize == 0) {
        if (sectorSize != 512) {
            return FALSE;
        }
        clusterSize = FatDefaultSectorsPerCluster32(length) * sectorSize;
    }
    ULONG spc = clusterSize / sectorSize;
    if (!IsPowerOfTwoUpTo128(spc)) {
        return FALSE;
    }
    // A range of exactly 2 TiB in 512-byte sectors is one sector more than the boot sector
    // can count: the file system leaves that last sector out.
    ULONGLONG total = length / sectorSize;
    if (total > 0xFFFFFFFFull) {
        total = 0xFFFFFFFFull;
    }

    const ULONGLONG reserved = 32;
    auto clustersWith = [&](ULONGLONG fatSectors) -> ULONGLONG {
        ULONGLONG used = reserved + 2 * fatSectors;
        return used >= total ? 0 : (total - used) / spc;
    };
    // Fixed point of "FAT sectors for the clusters the FATs leave"; a two-step cycle
    // settles on the larger size.
    ULONGLONG previous = 1;
    ULONGLONG guess = 0;
    ULONGLONG fat = 0;
    for (;;) {
        ULONGLONG needed = (sectorSize + 4 * clustersWith(guess) + 7) / sectorSize;
        if (needed == guess) {
            fat = needed;
            break;
        }
        if (needed == previous) {
            fat = needed > guess ? needed : guess;
            break;
        }
        previous = guess;
        guess = needed;
    }
    // The count comes from the FAT size chosen, so that it also holds after a cycle.
    ULONGLONG clusters = clustersWith(fat);
    if (clusters < FAT32_MIN_CLUSTERS || clusters > FAT32_MAX_CLUSTERS) {
        return FALSE;
    }
    FatLayout plan = {};
    plan.FatBits = 32;
    plan.SectorSize = sectorSize;
    plan.SectorsPerCluster = spc;
    plan.TotalSectors = static_cast<ULONG>(total);
    plan.ReservedSectors = static_cast<ULONG>(reserved);
    plan.FatCount = 2;
    plan.FatSectors = static_cast<ULONG>(fat);
    plan.RootDirSectors = 0;
    plan.ClusterCount = static_cast<ULONG>(clusters);
    *layout = plan;
    return TRUE;
}
