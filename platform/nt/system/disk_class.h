// The disk class driver and partition manager ("\Driver\Disk"): the function driver of
// every device that reports the compatible ID "GenDisk". It talks to the device below as
// to a SCSI port (SRBs with CDBs), reads the partition table, creates one volume device
// per partition ("\Device\HarddiskVolumeN", a disk device the machine shows as a file),
// registers the disk and volume interfaces and announces each volume to the mount
// manager. Private to the kernel library.
#pragma once

#include <ntddk.h>
#include <nt/ntdddisk.h>
#include <nt/scsi.h>

#include <vector>

#include "nt/kernel.h"
#include "system/partition_table.h"

namespace tvnt::disk {

constexpr ULONG PoolTag = MakePoolTag("Disk");

struct VolumeExtension;

struct DiskExtension {
    UCHAR Kind;                // 1
    IO_REMOVE_LOCK RemoveLock; // held by every request in the disk's stack above the port
    PDEVICE_OBJECT Fdo, Pdo, Lower;
    ULONG DiskNumber;
    ULONG SectorSize;
    ULONGLONG Size;
    UNICODE_STRING DiskInterface;
    PartitionTable Table;
    std::vector<PDEVICE_OBJECT> Volumes;
};

struct VolumeExtension {
    UCHAR Kind; // 2
    DiskExtension *Disk;
    Partition Part;
    ULONG VolumeNumber;
    UNICODE_STRING Name; // "\Device\HarddiskVolumeN"
    UNICODE_STRING Interface;
    bool Gone;
};

// One SCSI command to the device below, waited for. Busy answers (a store saving or
// flushing, an engine short of memory) are tried again for up to two minutes.
NTSTATUS SendCdb(DiskExtension *disk, const UCHAR *cdb, UCHAR cdbLength, PVOID buffer, ULONG length, bool in,
                 ULONG *transferred);
// Reads or writes whole sectors at a byte offset of the disk.
NTSTATUS Transfer(DiskExtension *disk, bool read, ULONGLONG offset, PVOID buffer, ULONG length);
// The capacity from READ CAPACITY(16).
NTSTATUS ReadCapacity(DiskExtension *disk);

// A read or write IRP on the disk or one of its volumes (start, length: the byte range the
// device spans).
NTSTATUS ServeTransfer(DiskExtension *disk, PIRP irp, ULONGLONG start, ULONGLONG length);

// The volume devices of a started disk, and their going.
NTSTATUS CreateVolumes(DiskExtension *disk);
void DeleteVolumes(DiskExtension *disk);
NTSTATUS VolumeDeviceControl(VolumeExtension *volume, PIRP irp);
// The partition as the partition-information controls describe it.
void DescribePartition(const DiskExtension *disk, const Partition &part, PARTITION_INFORMATION_EX &info);

} // namespace tvnt::disk

namespace tvnt {
NTSTATUS DiskClassStart();
void DiskClassStop();
} // namespace tvnt
