// What the engine asks the system's disk and volume stacks about a port disk: its number,
// its layout, where each partition volume lies, whether a volume is dynamic or ready for
// I/O, and which present volume device belongs to a given disk and partition. Every request
// is a synchronous device control to the top of the target's stack. Buffers returned are
// paged pool (PxFree); devices returned are referenced (ObDereferenceObject). PASSIVE_LEVEL.
#pragma once

#include <ntddk.h>
#include <nt/ntdddisk.h>

// 0xFFFFFFFF: any disk, partition or device type.
#define DISK_ANY 0xFFFFFFFFu

// Where one partition volume lies. A GPT partition has boot indicator and type 0; a
// dynamic volume type 0x42.
struct DiskPartitionSummary {
    LONGLONG startingOffset;
    LONGLONG length;
    UCHAR bootIndicator;
    UCHAR partitionType;
};

// A dynamic volume: its device type, number and extents (laid out like DISK_EXTENT).
struct DiskDynamicVolumeInfo {
    ULONG deviceType;
    ULONG volumeNumber;
    ULONG extentCount;
    DISK_EXTENT extents[1];
};

#define DISK_DYNAMIC_PARTITION_TYPE 0x42u

NTSTATUS DiskGetDriveLayout(PDEVICE_OBJECT disk, PDRIVE_LAYOUT_INFORMATION_EX *layout);
NTSTATUS DiskGetPartitionInfo(PDEVICE_OBJECT device, DiskPartitionSummary *summary);
// STATUS_BAD_DEVICE_TYPE for a floppy; STATUS_DEVICE_DATA_ERROR for an answer of another size.
NTSTATUS DiskGetDeviceNumber(PDEVICE_OBJECT device, STORAGE_DEVICE_NUMBER *number);
NTSTATUS DiskGetVolumeExtents(PDEVICE_OBJECT volume, VOLUME_DISK_EXTENTS **extents);
// STATUS_WRONG_VOLUME for a basic volume.
NTSTATUS DiskQueryVolumeNumber(PDEVICE_OBJECT volume, DiskDynamicVolumeInfo **info);
NTSTATUS DiskIsDynamicVolume(PDEVICE_OBJECT volume, UCHAR *dynamic);
BOOLEAN DiskIsVolumeIoCapable(PDEVICE_OBJECT volume);
NTSTATUS DiskVolumeOnline(PDEVICE_OBJECT volume);

// 0 when the volume lies on that disk and partition and has that device type (DISK_ANY
// for any of them), STATUS_NO_MATCH when not, else the failure of a query.
NTSTATUS DiskCheckVolume(PDEVICE_OBJECT volume, ULONG deviceType, ULONG diskNumber, ULONG partitionNumber);

// Every volume device present now, each referenced, in a pool array (PxFree); count 0 and
// a null array when there is none. Fails with STATUS_BUFFER_OVERFLOW when a volume arrives
// while the list is made.
NTSTATUS DiskRegisterVolumeArrival(PDEVICE_OBJECT **devices, ULONG *count);
// Releases what DiskRegisterVolumeArrival returned.
void DiskReleaseVolumeList(PDEVICE_OBJECT *devices, ULONG count);

// The first present volume device that matches (DiskCheckVolume), referenced, and where it
// lies (summary may be null). STATUS_NOT_FOUND when none does.
NTSTATUS DiskFindPartitionVolume(ULONG diskNumber, ULONG partitionNumber, ULONG deviceType, PDEVICE_OBJECT *volume,
                                 DiskPartitionSummary *summary);

// Waiting for a volume of a disk to arrive (VolPortWaitDiskArrival fills the first three).
struct DiskArrivalWait {
    ULONG diskNumber;
    ULONG partitionNumber;
    ULONG deviceType;
    KEVENT arrived;
    PDEVICE_OBJECT volume; // referenced, once a match arrived
    PUNICODE_STRING linkName;
    NTSTATUS status;
};
// The notification routine of such a wait: signals on the first matching arrival, or when
// an arrival cannot be resolved.
NTSTATUS DiskVolumeArrivalCallback(PVOID notification, PVOID context);
