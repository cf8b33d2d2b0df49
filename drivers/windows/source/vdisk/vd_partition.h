// Where the volume lies in a virtual disk: directly, or in the one data partition of an MBR or GPT.
#pragma once

#include "vd_disk.h"

enum : ULONG {
    VD_PARTITION_NONE = 0,
    VD_PARTITION_MBR = 1,
    VD_PARTITION_GPT = 2,
};

struct VdPartitionInfo {
    ULONG Kind;
    ULONG DataPartitions;
    ULONG Index;      // MBR entry 0..3 or GPT entry number of the first data partition
    ULONGLONG Offset; // bytes; 0 when none was counted
    ULONGLONG Length; // bytes; the virtual size when none was counted
};
static_assert(sizeof(VdPartitionInfo) == 32, "partition summary is 32 bytes");

ULONG VdDetectPartition(VdDisk *disk, VdPartitionInfo *info);

// A volume boot sector (NTFS, exFAT, ReFS or a plausible FAT) in sector 0 means no partition table.
BOOLEAN VdIsVolumeBootSector(const UCHAR *sector);
