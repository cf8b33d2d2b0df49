// The partition manager's reading of a disk's partition table: an MBR with its four
// primary entries and the logical drives of its extended partition (the chain of extended
// boot records inside it), or a GUID partition table behind a protective MBR (header and
// entry array checked by their CRC-32). Written apart from the engine's reader of virtual disks,
// so that each checks the other.
#pragma once

#include <ntddk.h>
#include <nt/ntdddisk.h>

#include <functional>
#include <vector>

namespace tvnt::disk {

struct Partition {
    ULONG Number;             // 1-based, in table order
    ULONGLONG Offset, Length; // bytes
    UCHAR MbrType;            // MBR only
    BOOLEAN Boot;             // MBR only
    BOOLEAN Logical;          // MBR only: a logical drive, described by an extended boot record
    ULONGLONG TableOffset;    // MBR only: the byte offset of the sector holding its entry
    ULONG TableSlot;          // the entry's slot: 0 to 3 in that sector (MBR), its index (GPT)
    GUID Type, Id;            // GPT only
    ULONGLONG Attributes;     // GPT only
    WCHAR Name[36];           // GPT only
};

struct PartitionTable {
    PARTITION_STYLE Style = PARTITION_STYLE_RAW;
    ULONG MbrSignature = 0;
    GUID DiskId = {};
    std::vector<Partition> Partitions;
};

// Reads count bytes at a byte offset of the disk into buffer.
using DiskReader = std::function<NTSTATUS(ULONGLONG offset, ULONG count, UCHAR *buffer)>;
// Writes count bytes of buffer at a byte offset of the disk.
using DiskWriter = std::function<NTSTATUS(ULONGLONG offset, ULONG count, const UCHAR *buffer)>;

// The table of a disk of diskSize bytes in sectors of sectorSize bytes. A disk without a
// valid table is RAW with no partitions (not an error); a read that fails is.
NTSTATUS ReadPartitionTable(const DiskReader &read, ULONGLONG diskSize, ULONG sectorSize, PartitionTable *table);

// The same over bytes in memory (the fuzz target's entry).
NTSTATUS ParsePartitionTable(const UCHAR *disk, SIZE_T size, ULONG sectorSize, PartitionTable *table);

// Grows partition number (as table, read from the disk, numbers it) by bytes, a multiple of
// the sector size, into the free sectors behind it: up to the next partition and the disk's
// end (for a GPT, the end less the backup table, which moves to the disk's new end with its
// header). The entry is written back on the disk; the caller reads the table again.
// STATUS_INVALID_PARAMETER for no such partition, a size that is no whole number of sectors
// or that does not fit; STATUS_NOT_SUPPORTED for a logical drive (its extended partition
// would have to grow with it).
NTSTATUS GrowPartition(const DiskReader &read, const DiskWriter &write, ULONGLONG diskSize, ULONG sectorSize,
                       const PartitionTable &table, ULONG number, LONGLONG bytes);

// One primary partition of a new MBR (an entry of type 0 is an empty slot).
struct MbrSlot {
    ULONGLONG Offset, Length; // bytes
    UCHAR Type;
    BOOLEAN Boot;
};
// Writes an MBR of up to four primary partitions over the disk's first sector (its boot code
// stays). STATUS_INVALID_PARAMETER for more than four slots, or a partition that is no whole
// number of sectors, lies off the disk, starts at sector 0, overlaps another or has more
// sectors than an MBR entry holds.
NTSTATUS WriteMbr(const DiskReader &read, const DiskWriter &write, ULONGLONG diskSize, ULONG sectorSize,
                  ULONG signature, const std::vector<MbrSlot> &slots);

// The partition as the partition-information controls describe it.
void DescribePartition(PARTITION_STYLE style, ULONG sectorSize, const Partition &part, PARTITION_INFORMATION_EX &info);
// The bytes of the table's drive layout (room for one entry at least), and the layout itself,
// written into a buffer of that size.
ULONG DriveLayoutSize(const PartitionTable &table);
void DescribeLayout(const PartitionTable &table, ULONG sectorSize, DRIVE_LAYOUT_INFORMATION_EX *layout);

} // namespace tvnt::disk
