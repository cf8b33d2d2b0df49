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
    ULONG TableSlot;          // MBR only: the entry's slot in that sector (0 to 3)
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

// The table of a disk of diskSize bytes in sectors of sectorSize bytes. A disk without a
// valid table is RAW with no partitions (not an error); a read that fails is.
NTSTATUS ReadPartitionTable(const DiskReader &read, ULONGLONG diskSize, ULONG sectorSize, PartitionTable *table);

// The same over bytes in memory (the fuzz target's entry).
NTSTATUS ParsePartitionTable(const UCHAR *disk, SIZE_T size, ULONG sectorSize, PartitionTable *table);

} // namespace tvnt::disk
