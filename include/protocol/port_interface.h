// The seam between the engine and the port driver: tvport's control device, the five
// internal device-control codes the engine sends it, the table of four engine routines
// tvport calls back, and the records both sides exchange. Packed, little-endian; the
// reserved gaps are part of the layout. The checks at the end are the rules every request
// passes, in their fixed order, before tvport acts on it.
#pragma once

#include <cstddef>

#include "nt/io.h"
#include "nt/status.h"
#include "nt/types.h"

#define TV_PORT_DEVICE_NAME u"\\Device\\TellvaneDisk"
#define TV_PORT_DEVICE_SDDL u"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;BU)"

// The bus device's interface class, also the bus type of every disk.
inline constexpr GUID GUID_TVBUS_INTERFACE = {
    0x410BD25B, 0x6960, 0x4D94, {0xA1, 0x60, 0xDF, 0xBC, 0x95, 0x99, 0xC5, 0x06}};

// The engine's name for a disk: its volume object's address, never 0, opaque to tvport.
typedef ULONGLONG TvPortVolumeContext;
// tvport's name for a disk: the address of its device object.
typedef ULONGLONG TvPortDiskHandle;

// Device type 0x22, METHOD_BUFFERED, FILE_ANY_ACCESS, functions 0x801 to 0x805; sent as
// internal device controls.
enum TvPortControlCode : ULONG {
    IOCTL_TVPORT_REGISTER_ENGINE = 0x222004,
    IOCTL_TVPORT_CREATE_DISK = 0x222008,
    IOCTL_TVPORT_REMOVE_DISK = 0x22200C,
    IOCTL_TVPORT_FIND_DISK = 0x222010,
    IOCTL_TVPORT_RESIZE_DISK = 0x222014,
};
static_assert(IOCTL_TVPORT_REGISTER_ENGINE == CTL_CODE(0x22, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(IOCTL_TVPORT_CREATE_DISK == CTL_CODE(0x22, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(IOCTL_TVPORT_REMOVE_DISK == CTL_CODE(0x22, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(IOCTL_TVPORT_FIND_DISK == CTL_CODE(0x22, 0x804, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(IOCTL_TVPORT_RESIZE_DISK == CTL_CODE(0x22, 0x805, METHOD_BUFFERED, FILE_ANY_ACCESS));

// Creation flags: what a disk is to the system. tvport keeps them as the disk's flags.
enum TvPortCreationFlag : ULONG {
    TVPORT_CREATE_HIDDEN = 0x01,
    TVPORT_CREATE_REMOVABLE = 0x02,
    TVPORT_CREATE_SILENT_INSTALL = 0x04,
    TVPORT_CREATE_SURPRISE_REMOVAL_OK = 0x08,
    TVPORT_CREATE_RAW_DEVICE_OK = 0x10,
    TVPORT_CREATE_QUEUED_IO = 0x40, // transfers of 16 KiB and more go to the worker threads
};
// Bit 0x20 and everything from 0x80 up mean nothing.
constexpr ULONG TVPORT_CREATE_KNOWN_FLAGS = TVPORT_CREATE_HIDDEN | TVPORT_CREATE_REMOVABLE |
                                            TVPORT_CREATE_SILENT_INSTALL | TVPORT_CREATE_SURPRISE_REMOVAL_OK |
                                            TVPORT_CREATE_RAW_DEVICE_OK | TVPORT_CREATE_QUEUED_IO;

// Event types of the notify routine. The engine's answer matters for some of them.
enum TvPortEventType : ULONG {
    TVPORT_EVENT_NUMBERED = 1,      // the new disk started and its device number is known
    TVPORT_EVENT_STARTED = 2,       // IRP_MN_START_DEVICE
    TVPORT_EVENT_STOPPED = 3,       // IRP_MN_STOP_DEVICE
    TVPORT_EVENT_GONE = 4,          // never sent by tvport
    TVPORT_EVENT_EJECT = 5,         // eject requested
    TVPORT_EVENT_LINKS_CHANGED = 6, // a removable disk's mount-manager links changed
    TVPORT_EVENT_SHUTDOWN = 7,      // system shutdown, once per disk
    TVPORT_EVENT_SLEEP = 8,         // system power state S1 to S4; argument: the state
    TVPORT_EVENT_SCSI_SHUTDOWN = 9, // SRB_FUNCTION_SHUTDOWN
    TVPORT_EVENT_USAGE = 10,        // device usage notification; argument: TvPortUsageNotice*
    TVPORT_EVENT_FLUSH = 11,        // IRP_MJ_FLUSH_BUFFERS
    TVPORT_EVENT_TRIM = 12,         // data-set TRIM; argument: TvPortTrimRanges*
};

// Question types of the query routine.
enum TvPortQueryType : ULONG {
    TVPORT_QUERY_IDENTITY = 1,     // answer: TvPortDiskIdentity
    TVPORT_QUERY_MAY_REMOVE = 2,   // answer: one byte, non-zero when the disk may go
    TVPORT_QUERY_CAPABILITIES = 3, // answer: TvPortDiskCapabilities
};

#define TV_PORT_ASSERT_FIELD(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)

#pragma pack(push, 1)

struct TvPortEvent;

// Moves count bytes (destination, source, count); tvport passes a plain memory copy.
typedef VOID (*TvPortCopyRoutine)(PVOID destination, const VOID *source, SIZE_T count);
typedef NTSTATUS (*TvPortNotifyRoutine)(ULONG type, TvPortEvent *event);
// A negative return: the call failed; otherwise the status block holds the outcome
// (Status, Information = bytes moved).
typedef NTSTATUS (*TvPortReadRoutine)(TvPortVolumeContext context, ULONGLONG offset, ULONG length, PVOID buffer,
                                      PIO_STATUS_BLOCK status, TvPortCopyRoutine copy);
typedef NTSTATUS (*TvPortWriteRoutine)(TvPortVolumeContext context, ULONGLONG offset, ULONG length, PVOID buffer,
                                       PIO_STATUS_BLOCK status, TvPortCopyRoutine copy);
typedef NTSTATUS (*TvPortQueryRoutine)(TvPortVolumeContext context, ULONG type, PVOID answer);

// Input of IOCTL_TVPORT_REGISTER_ENGINE.
struct TvPortCallbackTable {
    ULONGLONG Reserved; // copied, never used
    TvPortNotifyRoutine Notify;
    TvPortReadRoutine Read;
    TvPortWriteRoutine Write;
    TvPortQueryRoutine Query;
};
static_assert(sizeof(TvPortCallbackTable) == 40);
TV_PORT_ASSERT_FIELD(TvPortCallbackTable, Reserved, 0);
TV_PORT_ASSERT_FIELD(TvPortCallbackTable, Notify, 8);
TV_PORT_ASSERT_FIELD(TvPortCallbackTable, Read, 16);
TV_PORT_ASSERT_FIELD(TvPortCallbackTable, Write, 24);
TV_PORT_ASSERT_FIELD(TvPortCallbackTable, Query, 32);

// The disk geometry reported for a disk, laid out as DISK_GEOMETRY.
struct TvPortDiskGeometry {
    LONGLONG Cylinders;
    ULONG MediaType;
    ULONG TracksPerCylinder;
    ULONG SectorsPerTrack;
    ULONG BytesPerSector;
};
static_assert(sizeof(TvPortDiskGeometry) == 24);
TV_PORT_ASSERT_FIELD(TvPortDiskGeometry, Cylinders, 0);
TV_PORT_ASSERT_FIELD(TvPortDiskGeometry, MediaType, 8);
TV_PORT_ASSERT_FIELD(TvPortDiskGeometry, TracksPerCylinder, 12);
TV_PORT_ASSERT_FIELD(TvPortDiskGeometry, SectorsPerTrack, 16);
TV_PORT_ASSERT_FIELD(TvPortDiskGeometry, BytesPerSector, 20);

// Input of IOCTL_TVPORT_CREATE_DISK; the output is one TvPortDiskHandle.
struct TvPortCreateDiskRequest {
    ULONG CreationFlags; // TvPortCreationFlag
    ULONG Reserved1;
    TvPortVolumeContext Context;
    ULONGLONG DiskSize;
    USHORT SectorSize;
    USHORT Reserved2;
    ULONG AlignmentRequirement; // the disk device's AlignmentRequirement
    ULONG MaximumTransfer;
    ULONG Reserved3;
    TvPortDiskGeometry Geometry;
};
static_assert(sizeof(TvPortCreateDiskRequest) == 64);
TV_PORT_ASSERT_FIELD(TvPortCreateDiskRequest, CreationFlags, 0);
TV_PORT_ASSERT_FIELD(TvPortCreateDiskRequest, Reserved1, 4);
TV_PORT_ASSERT_FIELD(TvPortCreateDiskRequest, Context, 8);
TV_PORT_ASSERT_FIELD(TvPortCreateDiskRequest, DiskSize, 16);
TV_PORT_ASSERT_FIELD(TvPortCreateDiskRequest, SectorSize, 24);
TV_PORT_ASSERT_FIELD(TvPortCreateDiskRequest, Reserved2, 26);
TV_PORT_ASSERT_FIELD(TvPortCreateDiskRequest, AlignmentRequirement, 28);
TV_PORT_ASSERT_FIELD(TvPortCreateDiskRequest, MaximumTransfer, 32);
TV_PORT_ASSERT_FIELD(TvPortCreateDiskRequest, Reserved3, 36);
TV_PORT_ASSERT_FIELD(TvPortCreateDiskRequest, Geometry, 40);

// Input of IOCTL_TVPORT_REMOVE_DISK (at least these 16 bytes).
struct TvPortRemoveDiskRequest {
    ULONGLONG Reserved; // the engine sends 0
    TvPortVolumeContext Context;
};
static_assert(sizeof(TvPortRemoveDiskRequest) == 16);
TV_PORT_ASSERT_FIELD(TvPortRemoveDiskRequest, Reserved, 0);
TV_PORT_ASSERT_FIELD(TvPortRemoveDiskRequest, Context, 8);

// Output of IOCTL_TVPORT_FIND_DISK, whose input is one TvPortDiskHandle.
struct TvPortFindDiskReply {
    TvPortVolumeContext Context; // 0 when not found
    UCHAR Found;                 // 1 or 0
    UCHAR Reserved[7];
};
static_assert(sizeof(TvPortFindDiskReply) == 16);
TV_PORT_ASSERT_FIELD(TvPortFindDiskReply, Context, 0);
TV_PORT_ASSERT_FIELD(TvPortFindDiskReply, Found, 8);
TV_PORT_ASSERT_FIELD(TvPortFindDiskReply, Reserved, 9);

// Input of IOCTL_TVPORT_RESIZE_DISK.
struct TvPortResizeDiskRequest {
    TvPortVolumeContext Context;
    ULONGLONG DiskSize;
    TvPortDiskGeometry Geometry; // its BytesPerSector must divide DiskSize
};
static_assert(sizeof(TvPortResizeDiskRequest) == 40);
TV_PORT_ASSERT_FIELD(TvPortResizeDiskRequest, Context, 0);
TV_PORT_ASSERT_FIELD(TvPortResizeDiskRequest, DiskSize, 8);
TV_PORT_ASSERT_FIELD(TvPortResizeDiskRequest, Geometry, 16);
static_assert(offsetof(TvPortResizeDiskRequest, Geometry) + offsetof(TvPortDiskGeometry, BytesPerSector) == 36);

// What the notify routine receives.
struct TvPortEvent {
    TvPortVolumeContext Context;
    ULONG DiskOrdinal;
    ULONG Zero;
    ULONGLONG Argument; // 0, a value or a pointer, by event type
};
static_assert(sizeof(TvPortEvent) == 24);
TV_PORT_ASSERT_FIELD(TvPortEvent, Context, 0);
TV_PORT_ASSERT_FIELD(TvPortEvent, DiskOrdinal, 8);
TV_PORT_ASSERT_FIELD(TvPortEvent, Zero, 12);
TV_PORT_ASSERT_FIELD(TvPortEvent, Argument, 16);

// One range of a TRIM request, laid out as DEVICE_DATA_SET_RANGE.
struct TvPortDataSetRange {
    LONGLONG StartingOffset; // bytes
    ULONGLONG LengthInBytes;
};
static_assert(sizeof(TvPortDataSetRange) == 16);
TV_PORT_ASSERT_FIELD(TvPortDataSetRange, StartingOffset, 0);
TV_PORT_ASSERT_FIELD(TvPortDataSetRange, LengthInBytes, 8);

// Argument of event 12.
struct TvPortTrimRanges {
    const TvPortDataSetRange *Ranges;
    ULONG Count;
    ULONG Zero;
};
static_assert(sizeof(TvPortTrimRanges) == 16);
TV_PORT_ASSERT_FIELD(TvPortTrimRanges, Ranges, 0);
TV_PORT_ASSERT_FIELD(TvPortTrimRanges, Count, 8);
TV_PORT_ASSERT_FIELD(TvPortTrimRanges, Zero, 12);

// Argument of event 10.
struct TvPortUsageNotice {
    UCHAR InPath;
    UCHAR Zero[3];
    ULONG Type; // DEVICE_USAGE_NOTIFICATION_TYPE
};
static_assert(sizeof(TvPortUsageNotice) == 8);
TV_PORT_ASSERT_FIELD(TvPortUsageNotice, InPath, 0);
TV_PORT_ASSERT_FIELD(TvPortUsageNotice, Zero, 1);
TV_PORT_ASSERT_FIELD(TvPortUsageNotice, Type, 4);

// Answer to query 1, zeroed by tvport before the call. tvport tests only Letter and
// HasLetters.
struct TvPortDiskIdentity {
    USHORT Letter;
    USHORT ExtraLetters[26];
    UCHAR ExtraLetterCount;
    UCHAR HasLetters;
};
static_assert(sizeof(TvPortDiskIdentity) == 56);
TV_PORT_ASSERT_FIELD(TvPortDiskIdentity, Letter, 0);
TV_PORT_ASSERT_FIELD(TvPortDiskIdentity, ExtraLetters, 2);
TV_PORT_ASSERT_FIELD(TvPortDiskIdentity, ExtraLetterCount, 54);
TV_PORT_ASSERT_FIELD(TvPortDiskIdentity, HasLetters, 55);

// Answer to query 3, zeroed by tvport before the call. The disk takes TRIM when both
// bytes are non-zero.
struct TvPortDiskCapabilities {
    UCHAR MemoryStore;
    UCHAR DiscardEnabled;
    UCHAR Reserved[6];
    ULONGLONG UnmapGranularity; // logical blocks
};
static_assert(sizeof(TvPortDiskCapabilities) == 16);
TV_PORT_ASSERT_FIELD(TvPortDiskCapabilities, MemoryStore, 0);
TV_PORT_ASSERT_FIELD(TvPortDiskCapabilities, DiscardEnabled, 1);
TV_PORT_ASSERT_FIELD(TvPortDiskCapabilities, Reserved, 2);
TV_PORT_ASSERT_FIELD(TvPortDiskCapabilities, UnmapGranularity, 8);

#pragma pack(pop)

// --- the checks tvport applies, in order ----------------------------------------------

// The length rule of each code: STATUS_INVALID_BUFFER_SIZE when broken, and
// STATUS_INVALID_DEVICE_REQUEST for a code that is none of the five.
constexpr NTSTATUS TvPortCheckLengths(ULONG code, ULONG inputLength, ULONG outputLength) {
    switch (code) {
    case IOCTL_TVPORT_REGISTER_ENGINE:
        return inputLength == sizeof(TvPortCallbackTable) ? STATUS_SUCCESS : STATUS_INVALID_BUFFER_SIZE;
    case IOCTL_TVPORT_CREATE_DISK:
        return inputLength == sizeof(TvPortCreateDiskRequest) && outputLength == sizeof(TvPortDiskHandle)
                   ? STATUS_SUCCESS
                   : STATUS_INVALID_BUFFER_SIZE;
    case IOCTL_TVPORT_REMOVE_DISK:
        return inputLength >= sizeof(TvPortRemoveDiskRequest) ? STATUS_SUCCESS : STATUS_INVALID_BUFFER_SIZE;
    case IOCTL_TVPORT_FIND_DISK:
        return inputLength == sizeof(TvPortDiskHandle) && outputLength == sizeof(TvPortFindDiskReply)
                   ? STATUS_SUCCESS
                   : STATUS_INVALID_BUFFER_SIZE;
    case IOCTL_TVPORT_RESIZE_DISK:
        return inputLength == sizeof(TvPortResizeDiskRequest) ? STATUS_SUCCESS : STATUS_INVALID_BUFFER_SIZE;
    default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

// A registration needs all four routines; the reserved field may hold anything.
constexpr NTSTATUS TvPortCheckCallbackTable(const TvPortCallbackTable &table) {
    return table.Notify != nullptr && table.Read != nullptr && table.Write != nullptr && table.Query != nullptr
               ? STATUS_SUCCESS
               : STATUS_INVALID_USER_BUFFER;
}

// A disk to create: context, size, then the sector size and largest transfer that the
// disk stack can work with. The first failing rule decides.
constexpr NTSTATUS TvPortCheckCreateDisk(const TvPortCreateDiskRequest &request) {
    const ULONG sector = request.SectorSize;
    const bool valid = request.Context != 0 && request.DiskSize != 0 && sector >= 512 &&
                       request.MaximumTransfer >= sector && request.MaximumTransfer % sector == 0 &&
                       request.DiskSize % sector == 0 && sector % 512 == 0;
    return valid ? STATUS_SUCCESS : STATUS_INVALID_USER_BUFFER;
}

// The flags a new disk keeps.
constexpr ULONG TvPortDiskFlags(ULONG creationFlags) {
    return creationFlags & TVPORT_CREATE_KNOWN_FLAGS;
}

// The context by which REMOVE_DISK and RESIZE_DISK name a disk.
constexpr NTSTATUS TvPortCheckContext(TvPortVolumeContext context) {
    return context != 0 ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// A new size for a found disk: non-zero, and a whole number of the new geometry's sectors.
constexpr NTSTATUS TvPortCheckResizeDisk(const TvPortResizeDiskRequest &request) {
    const ULONG sector = request.Geometry.BytesPerSector;
    return request.DiskSize != 0 && sector != 0 && request.DiskSize % sector == 0 ? STATUS_SUCCESS
                                                                                  : STATUS_INVALID_PARAMETER;
}
