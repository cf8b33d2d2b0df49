// Geometry of a FAT volume: which FAT, how large, where the regions start. Pure
// arithmetic, shared by the writer and its tests.
#pragma once

#include <ntddk.h>

struct FatLayout {
    UCHAR FatBits; // 12, 16 or 32
    USHORT SectorSize;
    ULONG SectorsPerCluster;
    ULONG TotalSectors;
    ULONG ReservedSectors; // 1 for FAT12/16, 32 for FAT32
    ULONG FatCount;        // 1 for FAT12/16, 2 for FAT32
    ULONG FatSectors;      // sectors of one FAT
    ULONG RootDirSectors;  // FAT12/16 only: 512 entries
    ULONG ClusterCount;
};

// Largest cluster counts of FAT12 and FAT16; one more is the next FAT type.
#define FAT12_MAX_CLUSTERS 4084u
#define FAT16_MAX_CLUSTERS 65524u
#define FAT32_MIN_CLUSTERS 65525u
#define FAT32_MAX_CLUSTERS 0x0FFFFFF4u

// Sectors per cluster for a FAT12/16 or FAT32 default, by range length (512-byte sectors).
ULONG FatDefaultSectorsPerCluster16(ULONGLONG length);
ULONG FatDefaultSectorsPerCluster32(ULONGLONG length);

// FAT12/16 layout for the range; the status the FAT12/16 procedure returns when the
// request cannot be met.
NTSTATUS FatPlan16(USHORT sectorSize, ULONG clusterSize, ULONGLONG length, PCSTR label, FatLayout *layout);
// FAT32 layout; FALSE when FAT32 cannot be laid out on the range (the caller then tries
// FAT12/16).
BOOLEAN FatPlan32(USHORT sectorSize, ULONG clusterSize, ULONGLONG length, PCSTR label, FatLayout *layout);

// First sector of the root directory (FAT12/16) or of cluster 2 (FAT32).
inline ULONG FatFirstRootSector(const FatLayout &layout) {
    return layout.ReservedSectors + layout.FatCount * layout.FatSectors;
}
