// The bus's table of child disks and the helpers every disk handler shares: lookups,
// marking a disk removed, deleting its device, relation reports, and the calls into the
// engine for one disk.
#pragma once

#include "bus_records.h"

// The disk whose engine context is context, under the bus mutex; its device is referenced
// for the caller (BusReleaseDisk).
NTSTATUS BusFindDisk(BusRecord *bus, TvPortVolumeContext context, BusDiskRecord **disk);
inline VOID BusReleaseDisk(BusDiskRecord *disk) {
    ObfDereferenceObject(disk->Device);
}
// Marks the disk removed (never undone) and asks PnP for the bus relations again.
NTSTATUS BusMarkDiskRemoved(BusRecord *bus, BusDiskRecord *disk);
// Drops the record's reference, detaches and deletes the disk's device, clears *device.
VOID BusDeletePdo(PDEVICE_OBJECT *device);
// Merges relations behind a list already in the IRP, sets it as the answer, then
// completes the IRP (complete) or passes it down to lower.
NTSTATUS BusReportRelations(PIRP irp, PDEVICE_RELATIONS relations, BOOLEAN complete, PDEVICE_OBJECT lower);
// Every call into the engine for a disk runs between these two. FALSE: the disk is marked
// removed and the engine must not be called (the caller reports STATUS_DELETE_PENDING).
// BusWaitEngineCalls (REMOVE_DISK, after the marking) returns once the calls that entered
// before are back, so the engine may let go of the disk's volume when REMOVE_DISK answers.
BOOLEAN BusEnterEngine(BusDiskRecord *disk);
VOID BusLeaveEngine(BusDiskRecord *disk);
VOID BusWaitEngineCalls(BusDiskRecord *disk);
// Event type with argument to the engine: STATUS_DELETE_PENDING for a disk marked removed.
NTSTATUS BusQueryEngine(BusDiskRecord *disk, ULONG type, ULONGLONG argument);
// Query type with answer from the engine (the caller clears the answer first).
NTSTATUS BusAskEngine(BusDiskRecord *disk, ULONG type, PVOID answer);
// The removal check: may the disk go?
NTSTATUS BusCheckDiskPresent(BusDiskRecord *disk);
// A paged-pool copy of text (byteLength bytes) with a NUL as the IRP's answer; completes it.
NTSTATUS BusAllocIdString(PIRP irp, const WCHAR *text, SIZE_T byteLength);
// Event 7 for every disk not marked removed (system shutdown).
VOID BusShutdownDisks(BusRecord *bus);
