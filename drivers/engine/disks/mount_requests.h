// Requests to the mount manager "\Device\MountPointManager" and its persistent records, the
// values of "\Registry\Machine\System\MountedDevices" (a letter link name holding a
// volume's unique id). Callers serialise; nothing here keeps state.
#pragma once

#include <ntddk.h>
#include <nt/mountmgr.h>

#define DISK_UNIQUE_ID_BYTES 64u

// Sends a buffered control request to the mount manager's device and waits for it; its
// status. *returned (optional) gets the information of a successful request.
NTSTATUS DiskMountMgrSendIoctl(ULONG code, PVOID input, ULONG inputLength, PVOID output, ULONG outputLength,
                               ULONG_PTR *returned);
// A MOUNTMGR_MOUNT_POINT of the parts given (at least one; an id needs its length), sent
// with a 32-byte answer and, when that is too small, once more with the size the manager
// asks for (at least 4096 bytes). *answer (optional) receives the whole answer (paged
// pool, freed with PxFree).
NTSTATUS DiskMountMgrPointRequest(ULONG code, PCUNICODE_STRING linkName, PCUNICODE_STRING deviceName,
                                  const UCHAR *uniqueId, USHORT uniqueIdLength, PMOUNTMGR_MOUNT_POINTS *answer);
// The number of points of an answer, 0 when the answer does not hold them.
ULONG DiskMountMgrPointCount(const MOUNTMGR_MOUNT_POINTS *answer);
// Views into the answer of one point's link name and unique id; FALSE when the point has
// none or it lies outside the answer.
BOOLEAN DiskMountMgrPointLink(const MOUNTMGR_MOUNT_POINTS *answer, ULONG index, PUNICODE_STRING link);
BOOLEAN DiskMountMgrPointUniqueId(const MOUNTMGR_MOUNT_POINTS *answer, ULONG index, const UCHAR **id, USHORT *length);

// The drive letter link of the letter (upper-cased) for the device.
NTSTATUS DiskMountMgrCreatePoint(PCUNICODE_STRING deviceName, WCHAR letter);
// The lowest drive letter the mount manager has for the device, 0 when none or when the
// manager cannot say. Always 0.
NTSTATUS DiskMountMgrQueryLetter(PCUNICODE_STRING deviceName, WCHAR *letter);
// Tells the mount manager that the volume device arrived; a global letter recorded for
// its unique id becomes its drive-letter link.
NTSTATUS DiskMountMgrNotifyArrival(PCUNICODE_STRING deviceName);

// Writes the record linkName (null: the key's unnamed value) = the 64-byte unique id.
NTSTATUS DiskSetMountedDeviceValue(PCUNICODE_STRING linkName, const UCHAR *uniqueId);
// Writes the record linkName with the type and data given (a record put back as it was).
NTSTATUS DiskRestoreMountedDeviceValue(PCUNICODE_STRING linkName, ULONG type, const VOID *data, ULONG length);
// The record's type and a paged copy of its data (null for empty data; PxFree).
NTSTATUS DiskQueryMountedDeviceValue(PCUNICODE_STRING linkName, ULONG *type, PVOID *data, ULONG *length);
// Deletes the record of that name; one already gone counts as deleted.
NTSTATUS DiskDeleteMountedDeviceValue(PCUNICODE_STRING linkName);
// Deletes every REG_BINARY record whose data are exactly the id.
NTSTATUS DiskForgetUniqueId(const UCHAR *uniqueId, ULONG length);
