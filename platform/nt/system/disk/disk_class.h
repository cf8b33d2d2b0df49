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

#include <atomic>
#include <mutex>
#include <vector>

#include "nt/kernel.h"
#include "system/disk/partition_table.h"

namespace tvnt::disk {

constexpr ULONG PoolTag = MakePoolTag("Disk");

struct VolumeExtension;

struct DiskExtension {
    UCHAR Kind;                // 1
    IO_REMOVE_LOCK RemoveLock; // held by every request in the disk's stack above the port
    PDEVICE_OBJECT Fdo, Pdo, Lower;
    ULONG DiskNumber;
    UNICODE_STRING DiskInterface;
    // Guards what a change of capacity or table replaces: the table, the volume list and each
    // volume's partition; the capacity is stored under it. Never held while a request goes down.
    std::mutex Lock;
    // The capacity as last read. Transfers read it without the lock, each taking the sector size
    // once for all its checks and block addresses.
    std::atomic<ULONG> SectorSize;
    std::atomic<ULONGLONG> Size;
    PartitionTable Table;
    std::vector<PDEVICE_OBJECT> Volumes;
    // One change of the table at a time (reading it again, growing, writing a new one).
    std::mutex Layout;
};

struct VolumeExtension {
    UCHAR Kind; // 2
    // Held by every request on the volume but its closes: the volume's removal waits for
    // them, and refuses later ones. The disk's removal removes its volumes first, so a
    // request on a volume holds the disk too. Rundown protection rather than a remove lock:
    // its references are counted apart on each thread, so requests on several processors
    // write no line in common, and the fields below stay in every processor's cache.
    EX_RUNDOWN_REF Requests;
    DiskExtension *Disk;
    Partition Part; // under the disk's lock
    // The byte range transfers on the volume span, read without the disk's lock: a volume keeps
    // its partition's offset for life (a partition elsewhere is another volume), and its length
    // is stored with each new Part.
    ULONGLONG Start;
    std::atomic<ULONGLONG> Length;
    ULONG VolumeNumber;
    UNICODE_STRING Name; // "\Device\HarddiskVolumeN"
    UNICODE_STRING Interface;
};

// One SCSI command to the device below, waited for. Busy answers (a store saving or
// flushing, an engine short of memory) are tried again for up to two minutes. With a carrier
// (an IRP with a stack location to spare whose MDL describes buffer) the command travels in it.
NTSTATUS SendCdb(DiskExtension *disk, const UCHAR *cdb, UCHAR cdbLength, PVOID buffer, ULONG length, bool in,
                 ULONG *transferred, PIRP carrier = nullptr);
// Reads or writes whole sectors (of sector bytes) at a byte offset of the disk (in the carrier
// when one is given and the transfer is one SRB).
NTSTATUS Transfer(DiskExtension *disk, bool read, ULONGLONG offset, PVOID buffer, ULONG length, ULONG sector,
                  PIRP carrier = nullptr);
// The capacity from READ CAPACITY(16).
NTSTATUS ReadCapacity(DiskExtension *disk);
// The disk's size and sector size, as last read.
void Capacity(DiskExtension *disk, ULONGLONG *size, ULONG *sector);
// A device-control request to the port below, waited for; out receives what it answered.
NTSTATUS AskPort(DiskExtension *disk, ULONG code, PVOID out, ULONG outLength, ULONG_PTR *answered);

// A read or write IRP on the disk or one of its volumes (start, length: the byte range the
// device spans).
NTSTATUS ServeTransfer(DiskExtension *disk, PIRP irp, ULONGLONG start, ULONGLONG length);

// Reads the partition table (again) and brings the volume devices in line with it: a
// partition still at its offset keeps its volume (with the partition's new length and
// number), a new one gets a volume that arrives, a volume whose partition went is removed.
// The caller holds the disk's Layout lock.
NTSTATUS RereadPartitions(DiskExtension *disk);
// The device of the disk a partition volume device of this driver lies on (its port's
// device, which carries the disk's owner); null for any other device.
PDEVICE_OBJECT DiskOfPartitionVolume(PDEVICE_OBJECT device);
// Every volume goes (the disk is stopping).
void DeleteVolumes(DiskExtension *disk);
NTSTATUS VolumeDeviceControl(VolumeExtension *volume, PIRP irp);

// Requests that change the table: a partition grown, a new layout written.
NTSTATUS GrowPartitionRequest(DiskExtension *disk, PIRP irp);
NTSTATUS SetDriveLayoutRequest(DiskExtension *disk, PIRP irp);
// Sectors of the disk through SRBs, as the table reader and writer take them.
DiskReader SectorReader(DiskExtension *disk);
DiskWriter SectorWriter(DiskExtension *disk);

} // namespace tvnt::disk

namespace tvnt {
NTSTATUS DiskClassStart();
void DiskClassStop();
} // namespace tvnt
