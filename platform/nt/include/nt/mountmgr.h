// The mount manager "\Device\MountPointManager": its control codes and the records they
// carry. Offsets in the records count in bytes from the start of the record (of the whole
// answer in MOUNTMGR_MOUNT_POINTS); a part that is absent has offset and length 0.
#pragma once

#include "nt/types.h"
#include "nt/status.h"
#include "nt/io.h"

#define MOUNTMGR_DEVICE_NAME u"\\Device\\MountPointManager"
#define MOUNTMGRCONTROLTYPE 0x0000006D // 'm'

#define IOCTL_MOUNTMGR_CREATE_POINT                                                                                    \
    CTL_CODE(MOUNTMGRCONTROLTYPE, 0, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS)
#define IOCTL_MOUNTMGR_DELETE_POINTS                                                                                   \
    CTL_CODE(MOUNTMGRCONTROLTYPE, 1, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS)
#define IOCTL_MOUNTMGR_QUERY_POINTS CTL_CODE(MOUNTMGRCONTROLTYPE, 2, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_MOUNTMGR_DELETE_POINTS_DBONLY                                                                            \
    CTL_CODE(MOUNTMGRCONTROLTYPE, 3, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS)
#define IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION CTL_CODE(MOUNTMGRCONTROLTYPE, 11, METHOD_BUFFERED, FILE_READ_ACCESS)
static_assert(IOCTL_MOUNTMGR_CREATE_POINT == 0x6DC000 && IOCTL_MOUNTMGR_DELETE_POINTS == 0x6DC004 &&
              IOCTL_MOUNTMGR_QUERY_POINTS == 0x6D0008 && IOCTL_MOUNTMGR_DELETE_POINTS_DBONLY == 0x6DC00C &&
              IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION == 0x6D402C);

// Input of IOCTL_MOUNTMGR_CREATE_POINT: the link name ("\DosDevices\X:") and the device.
typedef struct _MOUNTMGR_CREATE_POINT_INPUT {
    USHORT SymbolicLinkNameOffset;
    USHORT SymbolicLinkNameLength;
    USHORT DeviceNameOffset;
    USHORT DeviceNameLength;
} MOUNTMGR_CREATE_POINT_INPUT, *PMOUNTMGR_CREATE_POINT_INPUT;
static_assert(sizeof(MOUNTMGR_CREATE_POINT_INPUT) == 8);

// One mount point: the input of the query and delete requests (the parts given select the
// points) and an entry of their answer.
typedef struct _MOUNTMGR_MOUNT_POINT {
    ULONG SymbolicLinkNameOffset;
    USHORT SymbolicLinkNameLength;
    USHORT Reserved1;
    ULONG UniqueIdOffset;
    USHORT UniqueIdLength;
    USHORT Reserved2;
    ULONG DeviceNameOffset;
    USHORT DeviceNameLength;
    USHORT Reserved3;
} MOUNTMGR_MOUNT_POINT, *PMOUNTMGR_MOUNT_POINT;
static_assert(sizeof(MOUNTMGR_MOUNT_POINT) == 24);

// The answer of the query and delete requests. Size is the bytes the whole answer needs;
// an output too small for it gets Size and NumberOfMountPoints with STATUS_BUFFER_OVERFLOW.
typedef struct _MOUNTMGR_MOUNT_POINTS {
    ULONG Size;
    ULONG NumberOfMountPoints;
    MOUNTMGR_MOUNT_POINT MountPoints[1];
} MOUNTMGR_MOUNT_POINTS, *PMOUNTMGR_MOUNT_POINTS;
static_assert(sizeof(MOUNTMGR_MOUNT_POINTS) == 32 && offsetof(MOUNTMGR_MOUNT_POINTS, MountPoints) == 8);

// Input of IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION: the volume device's name.
typedef struct _MOUNTMGR_TARGET_NAME {
    USHORT DeviceNameLength; // bytes
    WCHAR DeviceName[1];
} MOUNTMGR_TARGET_NAME, *PMOUNTMGR_TARGET_NAME;

// --- platform: starting the mount manager (no Windows counterpart) ------------------------

namespace tvnt {

// Loads the mount manager's driver and creates its device. Starting it again while it
// runs does nothing.
NTSTATUS MountManagerStart();
// Deletes the drive-letter links it made and its device, and unloads the driver. The
// records under "\Registry\Machine\System\MountedDevices" stay.
VOID MountManagerStop();

} // namespace tvnt
