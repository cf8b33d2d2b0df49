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

// logGuid may be null: the log is empty.
VOID VdBuildVhdxHeader(UCHAR *buffer, ULONGLONG sequence, const UCHAR *fileWriteGuid, const UCHAR *dataWriteGuid,
                       const UCHAR *logGuid, ULONGLONG logOffset, ULONG logLength);
// Writes the next header, its write GUIDs kept, with logGuid (zeros: the log is empty).
ULONG VdSetVhdxLogGuid(VdDisk *disk, const UCHAR *logGuid);
ULONG VdUpdateVhdxHeader(VdDisk *disk, UCHAR dataChanging);
ULONG VdScanBat(VdDisk *disk, ULONG pass);
ULONG VdWriteVhdxBat(VdDisk *disk, ULONG first, ULONG last);
ULONG VdParseVhdx(VdDisk *disk);
ULONG VdGrowVhdx(VdDisk *disk, ULONGLONG newVirtualSize);

// Region table and metadata (vhdx_regions.cpp): each checks one 64 KiB table in the work buffer.
BOOLEAN VdCheckVhdxRegionTable(const UCHAR *table);
ULONG VdReadVhdxRegions(VdDisk *disk, const UCHAR *table, VdVhdxRegions *regions);
ULONG VdReadVhdxMetadata(VdDisk *disk, const VdVhdxRegions *regions, VdVhdxMetadata *metadata);

// The log (vhdx_log.cpp). The pages of the block table an in-place save changed: one log entry of
// them is written and flushed, the header names its GUID (the moment the save is made), the pages
// are written in place and flushed, and the header's log GUID is cleared. VD_NOT_POSSIBLE when the
// entry would not fit the log; nothing is changed then.
ULONG VdCommitVhdxTablePages(VdDisk *disk);
// A header whose log GUID is set: the log's active sequence is replayed into the file, flushed, and
// the GUID cleared. VD_LOG_IN_USE when there is no whole sequence of that GUID or the file cannot
// be written (a read-only open).
ULONG VdReplayVhdxLog(VdDisk *disk);
