// VHDX: file identifier, two headers with sequence numbers, two region tables, the metadata
// region, and the BAT with interleaved sector-bitmap entries. Little-endian, CRC-32C.
#pragma once

#include "vd_disk.h"

#define VHDX_MAX_VIRTUAL_SIZE 0x40000000000ull // 4 TiB
#define VHDX_HEADER_SIZE 4096u
#define VHDX_TABLE_SIZE 65536u
#define VHDX_MIB (1024ull * 1024ull)

enum : ULONG {
    VHDX_BAT_NOT_PRESENT = 0,
    VHDX_BAT_FULLY_PRESENT = 6,
    VHDX_BAT_PARTIALLY_PRESENT = 7,
};

// GUIDs in their on-disk byte order (first three fields little-endian).
extern const UCHAR VdVhdxBatRegion[16];
extern const UCHAR VdVhdxMetadataRegion[16];

// The known metadata items in their order: file parameters, virtual disk size, logical sector
// size, physical sector size, page 83 data. The order is their bit in the reader's found mask
// and the order in which a new file gets them.
#define VHDX_KNOWN_ITEMS 5u
struct VdVhdxKnownItem {
    UCHAR Guid[16];
    ULONG Length;
};
extern const VdVhdxKnownItem VdVhdxItems[VHDX_KNOWN_ITEMS];

// The values of the known metadata items.
struct VdVhdxMetadata {
    ULONG BlockSize;
    ULONG FileFlags; // bit 0 leave blocks allocated, bit 1 has parent
    ULONGLONG VirtualSize;
    ULONG LogicalSectorSize;
    ULONG PhysicalSectorSize;
    ULONGLONG SizeItemPosition;
};

struct VdVhdxRegions {
    ULONGLONG BatOffset;
    ULONG BatLength;
    ULONGLONG MetadataOffset;
    ULONG MetadataLength;
};

VOID VdBuildVhdxHeader(UCHAR *buffer, ULONGLONG sequence, const UCHAR *fileWriteGuid, const UCHAR *dataWriteGuid,
                       ULONGLONG logOffset, ULONG logLength);
ULONG VdUpdateVhdxHeader(VdDisk *disk, UCHAR dataChanging);
ULONG VdScanBat(VdDisk *disk, ULONG pass);
ULONG VdWriteVhdxBat(VdDisk *disk, ULONG first, ULONG last);
ULONG VdParseVhdx(VdDisk *disk);
ULONG VdGrowVhdx(VdDisk *disk, ULONGLONG newVirtualSize);

// Region table and metadata (vhdx_regions.cpp): each checks one 64 KiB table in the work buffer.
BOOLEAN VdCheckVhdxRegionTable(const UCHAR *table);
ULONG VdReadVhdxRegions(VdDisk *disk, const UCHAR *table, VdVhdxRegions *regions);
ULONG VdReadVhdxMetadata(VdDisk *disk, const VdVhdxRegions *regions, VdVhdxMetadata *metadata);
