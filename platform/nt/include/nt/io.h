// The I/O manager as drivers see it: driver and device objects, device stacks, IRPs with
// their stack locations, completion and cancel, file objects and the open path, work
// items, shutdown and Plug and Play notifications.
//
// File-system information records (FILE_BASIC_INFORMATION ...) and the FsRtl routines
// belong to the host file system's header; the information-class enumerations are here
// because the IRP's stack location carries them.
#pragma once

#include "nt/types.h"
#include "nt/status.h"
#include "nt/rtl.h"
#include "nt/ke.h"
#include "nt/ex.h"
#include "nt/ob.h"
#include "nt/mm.h"

// The structures below point at one another in circles, so their names must exist before any of
// them is laid out. The last three pointer types stay opaque here: this header can store and pass
// them, but code that looks inside needs the header that defines the structure.
typedef struct _DEVICE_OBJECT DEVICE_OBJECT, *PDEVICE_OBJECT;
typedef struct _DRIVER_OBJECT DRIVER_OBJECT, *PDRIVER_OBJECT;
typedef struct _IRP IRP, *PIRP;
typedef struct _FILE_OBJECT FILE_OBJECT, *PFILE_OBJECT;
typedef struct _IO_STACK_LOCATION IO_STACK_LOCATION, *PIO_STACK_LOCATION;
typedef struct _IO_WORKITEM IO_WORKITEM, *PIO_WORKITEM;
typedef struct _SCSI_REQUEST_BLOCK *PSCSI_REQUEST_BLOCK;
typedef struct _DEVICE_CAPABILITIES *PDEVICE_CAPABILITIES;
typedef struct _CM_RESOURCE_LIST *PCM_RESOURCE_LIST;
typedef PVOID PSECURITY_DESCRIPTOR;
typedef ULONG DEVICE_TYPE;

// --- status block -------------------------------------------------------------------------

typedef struct _IO_STATUS_BLOCK {
    // Status and Pointer share the same storage, so writing one replaces the other. Where pointers
    // are wider than NTSTATUS, storing Status sets only part of Pointer, so read back the member
    // that was written.
    union {
        NTSTATUS Status;
        PVOID Pointer;
    };
    // What this holds depends on the request: for a create it is one of FILE_SUPERSEDED to
    // FILE_DOES_NOT_EXIST below. It is as wide as a pointer, so a request can also hand back an
    // address here.
    ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

typedef VOID IO_APC_ROUTINE(PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock, ULONG Reserved);
typedef IO_APC_ROUTINE *PIO_APC_ROUTINE;

// --- major and minor functions ------------------------------------------------------------

#define IRP_MJ_CREATE 0x00
#define IRP_MJ_CREATE_NAMED_PIPE 0x01
#define IRP_MJ_CLOSE 0x02
#define IRP_MJ_READ 0x03
#define IRP_MJ_WRITE 0x04
#define IRP_MJ_QUERY_INFORMATION 0x05
#define IRP_MJ_SET_INFORMATION 0x06
#define IRP_MJ_QUERY_EA 0x07
#define IRP_MJ_SET_EA 0x08
#define IRP_MJ_FLUSH_BUFFERS 0x09
#define IRP_MJ_QUERY_VOLUME_INFORMATION 0x0a
#define IRP_MJ_SET_VOLUME_INFORMATION 0x0b
#define IRP_MJ_DIRECTORY_CONTROL 0x0c
#define IRP_MJ_FILE_SYSTEM_CONTROL 0x0d
#define IRP_MJ_DEVICE_CONTROL 0x0e
#define IRP_MJ_INTERNAL_DEVICE_CONTROL 0x0f
// The same number as IRP_MJ_INTERNAL_DEVICE_CONTROL, so both names lead to the same MajorFunction
// slot. A driver that sets a routine under each name keeps only the one it stored last.
#define IRP_MJ_SCSI IRP_MJ_INTERNAL_DEVICE_CONTROL
#define IRP_MJ_SHUTDOWN 0x10
#define IRP_MJ_LOCK_CONTROL 0x11
#define IRP_MJ_CLEANUP 0x12
#define IRP_MJ_CREATE_MAILSLOT 0x13
#define IRP_MJ_QUERY_SECURITY 0x14
#define IRP_MJ_SET_SECURITY 0x15
#define IRP_MJ_POWER 0x16
#define IRP_MJ_SYSTEM_CONTROL 0x17
#define IRP_MJ_DEVICE_CHANGE 0x18
#define IRP_MJ_QUERY_QUOTA 0x19
#define IRP_MJ_SET_QUOTA 0x1a
#define IRP_MJ_PNP 0x1b
// This is the highest valid code and not a count, so a table indexed by major function needs one
// entry more: 0x1b + 1 gives 28 entries. Raising it also changes the size of every DRIVER_OBJECT.
#define IRP_MJ_MAXIMUM_FUNCTION 0x1b

// Plug and Play
#define IRP_MN_START_DEVICE 0x00
#define IRP_MN_QUERY_REMOVE_DEVICE 0x01
#define IRP_MN_REMOVE_DEVICE 0x02
#define IRP_MN_CANCEL_REMOVE_DEVICE 0x03
#define IRP_MN_STOP_DEVICE 0x04
#define IRP_MN_QUERY_STOP_DEVICE 0x05
#define IRP_MN_CANCEL_STOP_DEVICE 0x06
#define IRP_MN_QUERY_DEVICE_RELATIONS 0x07
#define IRP_MN_QUERY_INTERFACE 0x08
#define IRP_MN_QUERY_CAPABILITIES 0x09
#define IRP_MN_QUERY_RESOURCES 0x0A
#define IRP_MN_QUERY_RESOURCE_REQUIREMENTS 0x0B
#define IRP_MN_QUERY_DEVICE_TEXT 0x0C
#define IRP_MN_FILTER_RESOURCE_REQUIREMENTS 0x0D
// The Plug and Play numbers have gaps: 0x0E is skipped here and 0x18 before
// IRP_MN_DEVICE_ENUMERATED. Drivers switch on these values, so the codes must not be closed up or
// renumbered.
#define IRP_MN_READ_CONFIG 0x0F
#define IRP_MN_WRITE_CONFIG 0x10
#define IRP_MN_EJECT 0x11
#define IRP_MN_SET_LOCK 0x12
#define IRP_MN_QUERY_ID 0x13
#define IRP_MN_QUERY_PNP_DEVICE_STATE 0x14
#define IRP_MN_QUERY_BUS_INFORMATION 0x15
#define IRP_MN_DEVICE_USAGE_NOTIFICATION 0x16
#define IRP_MN_SURPRISE_REMOVAL 0x17
#define IRP_MN_DEVICE_ENUMERATED 0x19

// Power
#define IRP_MN_WAIT_WAKE 0x00
// Minor codes mean something only together with their major code. The value 0x01 is
// IRP_MN_QUERY_REMOVE_DEVICE under IRP_MJ_PNP, but a power sequence, a volume mount or a directory
// query under other major functions, so test MajorFunction before MinorFunction.
#define IRP_MN_POWER_SEQUENCE 0x01
#define IRP_MN_SET_POWER 0x02
#define IRP_MN_QUERY_POWER 0x03

// File-system control and directory control
#define IRP_MN_USER_FS_REQUEST 0x00
#define IRP_MN_MOUNT_VOLUME 0x01
#define IRP_MN_VERIFY_VOLUME 0x02
#define IRP_MN_LOAD_FILE_SYSTEM 0x03
#define IRP_MN_KERNEL_CALL 0x04
#define IRP_MN_QUERY_DIRECTORY 0x01
#define IRP_MN_NOTIFY_CHANGE_DIRECTORY 0x02

// System control (WMI)
#define IRP_MN_QUERY_ALL_DATA 0x00

// --- control codes ------------------------------------------------------------------------

#define CTL_CODE(DeviceType, Function, Method, Access)                                                                 \
    (((ULONG)(DeviceType) << 16) | ((ULONG)(Access) << 14) | ((ULONG)(Function) << 2) | (ULONG)(Method))
// Undoes the top field of CTL_CODE. For example CTL_CODE(FILE_DEVICE_DISK, 0x800, METHOD_BUFFERED,
// FILE_ANY_ACCESS) is 0x70000 | 0x2000 = 0x72000, and the shift gives back 7. CTL_CODE does not
// mask its fields: the function number has the twelve bits 2 to 13, and a value of 0x1000 would
// spill into the access bits, since 0x1000 << 2 is 0x4000.
#define DEVICE_TYPE_FROM_CTL_CODE(ctrlCode) (((ULONG)(ctrlCode)&0xffff0000) >> 16)
// The transfer method is the lowest two bits, so the four METHOD_ values use up the whole field.
// For the code 0x72003 the result is 3, METHOD_NEITHER.
#define METHOD_FROM_CTL_CODE(ctrlCode) ((ULONG)((ctrlCode)&3))

#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3
// These aliases name the direction as seen from the hardware: data going to the device is the "in"
// method and data coming from it is the "out" method.
#define METHOD_DIRECT_TO_HARDWARE METHOD_IN_DIRECT
#define METHOD_DIRECT_FROM_HARDWARE METHOD_OUT_DIRECT

#define FILE_ANY_ACCESS 0
#define FILE_SPECIAL_ACCESS FILE_ANY_ACCESS
// CTL_CODE shifts these by 14, so read access appears in a control code as 0x4000, write access as
// 0x8000 and both as 0xC000. The unshifted values equal FILE_READ_DATA and FILE_WRITE_DATA.
#define FILE_READ_ACCESS 0x0001
#define FILE_WRITE_ACCESS 0x0002

// A device type serves both as the DeviceType of a device object and as the upper half of its
// control codes, so it must fit in 16 bits. FILE_DEVICE_UNKNOWN, 0x22, gives control codes that
// start at 0x00220000.
#define FILE_DEVICE_BEEP 0x00000001
#define FILE_DEVICE_CD_ROM 0x00000002
#define FILE_DEVICE_CD_ROM_FILE_SYSTEM 0x00000003
#define FILE_DEVICE_CONTROLLER 0x00000004
#define FILE_DEVICE_DATALINK 0x00000005
#define FILE_DEVICE_DFS 0x00000006
#define FILE_DEVICE_DISK 0x00000007
#define FILE_DEVICE_DISK_FILE_SYSTEM 0x00000008
#define FILE_DEVICE_FILE_SYSTEM 0x00000009
#define FILE_DEVICE_INPORT_PORT 0x0000000a
#define FILE_DEVICE_KEYBOARD 0x0000000b
#define FILE_DEVICE_MAILSLOT 0x0000000c
#define FILE_DEVICE_MIDI_IN 0x0000000d
#define FILE_DEVICE_MIDI_OUT 0x0000000e
#define FILE_DEVICE_MOUSE 0x0000000f
#define FILE_DEVICE_MULTI_UNC_PROVIDER 0x00000010
#define FILE_DEVICE_NAMED_PIPE 0x00000011
#define FILE_DEVICE_NETWORK 0x00000012
#define FILE_DEVICE_NETWORK_BROWSER 0x00000013
#define FILE_DEVICE_NETWORK_FILE_SYSTEM 0x00000014
#define FILE_DEVICE_NULL 0x00000015
#define FILE_DEVICE_PARALLEL_PORT 0x00000016
#define FILE_DEVICE_PHYSICAL_NETCARD 0x00000017
#define FILE_DEVICE_PRINTER 0x00000018
#define FILE_DEVICE_SCANNER 0x00000019
#define FILE_DEVICE_SERIAL_MOUSE_PORT 0x0000001a
#define FILE_DEVICE_SERIAL_PORT 0x0000001b
#define FILE_DEVICE_SCREEN 0x0000001c
#define FILE_DEVICE_SOUND 0x0000001d
#define FILE_DEVICE_STREAMS 0x0000001e
#define FILE_DEVICE_TAPE 0x0000001f
#define FILE_DEVICE_TAPE_FILE_SYSTEM 0x00000020
#define FILE_DEVICE_TRANSPORT 0x00000021
#define FILE_DEVICE_UNKNOWN 0x00000022
#define FILE_DEVICE_VIDEO 0x00000023
#define FILE_DEVICE_VIRTUAL_DISK 0x00000024
#define FILE_DEVICE_WAVE_IN 0x00000025
#define FILE_DEVICE_WAVE_OUT 0x00000026
#define FILE_DEVICE_8042_PORT 0x00000027
#define FILE_DEVICE_NETWORK_REDIRECTOR 0x00000028
#define FILE_DEVICE_BATTERY 0x00000029
#define FILE_DEVICE_BUS_EXTENDER 0x0000002a
#define FILE_DEVICE_MODEM 0x0000002b
#define FILE_DEVICE_VDM 0x0000002c
#define FILE_DEVICE_MASS_STORAGE 0x0000002d
#define FILE_DEVICE_SMB 0x0000002e
#define FILE_DEVICE_KS 0x0000002f
#define FILE_DEVICE_CHANGER 0x00000030
#define FILE_DEVICE_SMARTCARD 0x00000031
#define FILE_DEVICE_ACPI 0x00000032
#define FILE_DEVICE_DVD 0x00000033
#define FILE_DEVICE_FULLSCREEN_VIDEO 0x00000034
#define FILE_DEVICE_DFS_FILE_SYSTEM 0x00000035
#define FILE_DEVICE_DFS_VOLUME 0x00000036
#define FILE_DEVICE_SERENUM 0x00000037
#define FILE_DEVICE_TERMSRV 0x00000038
#define FILE_DEVICE_KSEC 0x00000039

// --- file access rights, share modes, dispositions, options -------------------------------

#define FILE_READ_DATA 0x0001
// Several rights have two names for one bit, one for files and one for directories: bit 0x0001
// reads a file's data but lists a directory. A check of the bit alone can't tell which was meant.
#define FILE_LIST_DIRECTORY 0x0001
#define FILE_WRITE_DATA 0x0002
#define FILE_ADD_FILE 0x0002
#define FILE_APPEND_DATA 0x0004
#define FILE_ADD_SUBDIRECTORY 0x0004
#define FILE_READ_EA 0x0008
#define FILE_WRITE_EA 0x0010
#define FILE_EXECUTE 0x0020
#define FILE_TRAVERSE 0x0020
#define FILE_DELETE_CHILD 0x0040
#define FILE_READ_ATTRIBUTES 0x0080
#define FILE_WRITE_ATTRIBUTES 0x0100
// 0x1FF is the nine file rights above taken together, from 0x0001 to 0x0100. A further file right
// would need a new bit and a wider mask here.
#define FILE_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x1FF)
// Of the file-specific bits, generic read takes 0x1 | 0x80 | 0x8 = 0x89, generic write 0x116 and
// generic execute 0xA0. All three add SYNCHRONIZE, so a handle opened with any of them can also be
// waited on.
#define FILE_GENERIC_READ (STANDARD_RIGHTS_READ | FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA | SYNCHRONIZE)
#define FILE_GENERIC_WRITE                                                                                             \
    (STANDARD_RIGHTS_WRITE | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | FILE_APPEND_DATA | SYNCHRONIZE)
#define FILE_GENERIC_EXECUTE (STANDARD_RIGHTS_EXECUTE | FILE_READ_ATTRIBUTES | FILE_EXECUTE | SYNCHRONIZE)

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
#define FILE_SHARE_VALID_FLAGS 0x00000007

// Dispositions are plain numbers from 0 to 5 and not bits, so compare them for equality and never
// combine them. FILE_SUPERSEDE is 0, which means that a disposition left at zero asks for a
// supersede.
#define FILE_SUPERSEDE 0x00000000
#define FILE_OPEN 0x00000001
#define FILE_CREATE 0x00000002
#define FILE_OPEN_IF 0x00000003
#define FILE_OVERWRITE 0x00000004
#define FILE_OVERWRITE_IF 0x00000005
#define FILE_MAXIMUM_DISPOSITION 0x00000005

// IO_STATUS_BLOCK.Information of a create
#define FILE_SUPERSEDED 0x00000000
// These results reuse the numbers of the dispositions with other meanings: 3 is FILE_OPEN_IF in
// the request but FILE_OVERWRITTEN in the answer. A create with FILE_OPEN_IF can thus answer
// FILE_OPENED, 1, or FILE_CREATED, 2.
#define FILE_OPENED 0x00000001
#define FILE_CREATED 0x00000002
#define FILE_OVERWRITTEN 0x00000003
#define FILE_EXISTS 0x00000004
#define FILE_DOES_NOT_EXIST 0x00000005

// Unlike the dispositions, the create options are single bits that can be combined. They stay
// within the low 24 bits because the disposition takes the top byte when both are packed into
// Create.Options.
#define FILE_DIRECTORY_FILE 0x00000001
#define FILE_WRITE_THROUGH 0x00000002
#define FILE_SEQUENTIAL_ONLY 0x00000004
#define FILE_NO_INTERMEDIATE_BUFFERING 0x00000008
#define FILE_SYNCHRONOUS_IO_ALERT 0x00000010
#define FILE_SYNCHRONOUS_IO_NONALERT 0x00000020
#define FILE_NON_DIRECTORY_FILE 0x00000040
#define FILE_CREATE_TREE_CONNECTION 0x00000080
#define FILE_COMPLETE_IF_OPLOCKED 0x00000100
#define FILE_NO_EA_KNOWLEDGE 0x00000200
#define FILE_OPEN_REMOTE_INSTANCE 0x00000400
#define FILE_RANDOM_ACCESS 0x00000800
#define FILE_DELETE_ON_CLOSE 0x00001000
#define FILE_OPEN_BY_FILE_ID 0x00002000
#define FILE_OPEN_FOR_BACKUP_INTENT 0x00004000
#define FILE_NO_COMPRESSION 0x00008000
#define FILE_RESERVE_OPFILTER 0x00100000
#define FILE_OPEN_REPARSE_POINT 0x00200000
#define FILE_OPEN_NO_RECALL 0x00400000
#define FILE_OPEN_FOR_FREE_SPACE_QUERY 0x00800000
// Covers the 24 bits left for options beside the disposition, so it also serves to cut the
// disposition off a packed value. It includes bits that have no name above, so passing this mask
// doesn't prove that an option is a known one.
#define FILE_VALID_OPTION_FLAGS 0x00ffffff

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_DEVICE 0x00000040
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100
#define FILE_ATTRIBUTE_SPARSE_FILE 0x00000200
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400
#define FILE_ATTRIBUTE_COMPRESSED 0x00000800
#define FILE_ATTRIBUTE_OFFLINE 0x00001000
#define FILE_ATTRIBUTE_NOT_CONTENT_INDEXED 0x00002000
#define FILE_ATTRIBUTE_ENCRYPTED 0x00004000
// The mask leaves out 0x08 and 0x40, so FILE_ATTRIBUTE_DEVICE has a name but is not part of the
// valid set: 0x40 & 0x7fb7 is 0.
#define FILE_ATTRIBUTE_VALID_FLAGS 0x00007fb7

// IoCreateFile options
#define IO_FORCE_ACCESS_CHECK 0x0001
#define IO_NO_PARAMETER_CHECKING 0x0100
#define IO_IGNORE_SHARE_ACCESS_CHECK 0x0800

typedef enum _CREATE_FILE_TYPE : int {
    CreateFileTypeNone,
    CreateFileTypeNamedPipe,
    CreateFileTypeMailslot
} CREATE_FILE_TYPE;

typedef enum _FILE_INFORMATION_CLASS : int {
    // Numbering starts at 1, so a zeroed field names no class. The values after this follow by
    // position, for example FileEndOfFileInformation is 20 and FileValidDataLengthInformation is
    // 39, so inserting or moving an entry would change the numbers of all that come after it.
    FileDirectoryInformation = 1,
    FileFullDirectoryInformation,
    FileBothDirectoryInformation,
    FileBasicInformation,
    FileStandardInformation,
    FileInternalInformation,
    FileEaInformation,
    FileAccessInformation,
    FileNameInformation,
    FileRenameInformation,
    FileLinkInformation,
    FileNamesInformation,
    FileDispositionInformation,
    FilePositionInformation,
    FileFullEaInformation,
    FileModeInformation,
    FileAlignmentInformation,
    FileAllInformation,
    FileAllocationInformation,
    FileEndOfFileInformation,
    FileAlternateNameInformation,
    FileStreamInformation,
    FilePipeInformation,
    FilePipeLocalInformation,
    FilePipeRemoteInformation,
    FileMailslotQueryInformation,
    FileMailslotSetInformation,
    FileCompressionInformation,
    FileObjectIdInformation,
    FileCompletionInformation,
    FileMoveClusterInformation,
    FileQuotaInformation,
    FileReparsePointInformation,
    FileNetworkOpenInformation,
    FileAttributeTagInformation,
    FileTrackingInformation,
    FileIdBothDirectoryInformation,
    FileIdFullDirectoryInformation,
    FileValidDataLengthInformation,
    FileShortNameInformation,
    // An exclusive bound, here 41: valid classes are those from 1 up to, but not including, this
    // value. That differs from IRP_MJ_MAXIMUM_FUNCTION, which is itself a valid code.
    FileMaximumInformation
} FILE_INFORMATION_CLASS, *PFILE_INFORMATION_CLASS;

typedef enum _FSINFOCLASS : int {
    // A separate numbering from the file classes, although both start at 1: the value 4 is
    // FileFsDeviceInformation here and FileBasicInformation there. The major function of the
    // request tells which enumeration applies.
    FileFsVolumeInformation = 1,
    FileFsLabelInformation,
    FileFsSizeInformation,
    FileFsDeviceInformation,
    FileFsAttributeInformation,
    FileFsControlInformation,
    FileFsFullSizeInformation,
    FileFsObjectIdInformation,
    FileFsDriverPathInformation,
    FileFsVolumeFlagsInformation,
    FileFsSectorSizeInformation,
    FileFsMaximumInformation
} FS_INFORMATION_CLASS, *PFS_INFORMATION_CLASS;

// --- device flags and characteristics -----------------------------------------------------

#define DO_VERIFY_VOLUME 0x00000002
// The DO_ bits go into DEVICE_OBJECT.Flags. This one asks for reads and writes through a system
// buffer, and DO_DIRECT_IO asks for an MDL instead. Control requests do not follow these flags,
// since each control code carries its own method.
#define DO_BUFFERED_IO 0x00000004
#define DO_EXCLUSIVE 0x00000008
#define DO_DIRECT_IO 0x00000010
#define DO_MAP_IO_BUFFER 0x00000020
#define DO_DEVICE_HAS_NAME 0x00000040
#define DO_DEVICE_INITIALIZING 0x00000080
#define DO_SYSTEM_BOOT_PARTITION 0x00000100
#define DO_LONG_TERM_REQUESTS 0x00000200
#define DO_NEVER_LAST_DEVICE 0x00000400
#define DO_SHUTDOWN_REGISTERED 0x00000800
#define DO_BUS_ENUMERATED_DEVICE 0x00001000
#define DO_POWER_PAGABLE 0x00002000
#define DO_POWER_INRUSH 0x00004000
#define DO_LOW_PRIORITY_FILESYSTEM 0x00010000

// From here the bits belong to DEVICE_OBJECT.Characteristics and not to Flags. The two sets
// overlap in value, 0x04 being both DO_BUFFERED_IO and FILE_FLOPPY_DISKETTE, so a bit tested
// against the wrong field gives a plausible but false answer.
#define FILE_REMOVABLE_MEDIA 0x00000001
#define FILE_READ_ONLY_DEVICE 0x00000002
#define FILE_FLOPPY_DISKETTE 0x00000004
#define FILE_WRITE_ONCE_MEDIA 0x00000008
#define FILE_REMOTE_DEVICE 0x00000010
#define FILE_DEVICE_IS_MOUNTED 0x00000020
#define FILE_VIRTUAL_VOLUME 0x00000040
#define FILE_AUTOGENERATED_DEVICE_NAME 0x00000080
#define FILE_DEVICE_SECURE_OPEN 0x00000100
#define FILE_CHARACTERISTIC_PNP_DEVICE 0x00000800

// Each alignment is kept as a mask, one less than the number of bytes, so that an address fits
// when address & mask is zero. With FILE_512_BYTE_ALIGNMENT the address 0x1400 passes, while
// 0x1410 leaves 0x10 and does not.
#define FILE_BYTE_ALIGNMENT 0x00000000
#define FILE_WORD_ALIGNMENT 0x00000001
#define FILE_LONG_ALIGNMENT 0x00000003
#define FILE_QUAD_ALIGNMENT 0x00000007
#define FILE_OCTA_ALIGNMENT 0x0000000f
#define FILE_32_BYTE_ALIGNMENT 0x0000001f
#define FILE_64_BYTE_ALIGNMENT 0x0000003f
#define FILE_512_BYTE_ALIGNMENT 0x000001ff

// Priority boosts given to the requester when its request completes.
#define IO_NO_INCREMENT 0
#define IO_CD_ROM_INCREMENT 1
#define IO_DISK_INCREMENT 1
#define IO_KEYBOARD_INCREMENT 6
#define IO_MAILSLOT_INCREMENT 2
#define IO_MOUSE_INCREMENT 6
#define IO_NAMED_PIPE_INCREMENT 2
#define IO_NETWORK_INCREMENT 2
#define IO_PARALLEL_INCREMENT 1
#define IO_SERIAL_INCREMENT 2
#define IO_SOUND_INCREMENT 8
#define IO_VIDEO_INCREMENT 1

// These tags are for the Type field, which comes first in device, driver and file objects, IRPs
// and VPBs alike. Code holding an untyped pointer to one of them can read the tag to tell them
// apart, so Type must stay the first member.
#define IO_TYPE_DEVICE 0x00000003
#define IO_TYPE_DRIVER 0x00000004
#define IO_TYPE_FILE 0x00000005
#define IO_TYPE_IRP 0x00000006
#define IO_TYPE_VPB 0x0000000a

// --- routine types ------------------------------------------------------------------------

typedef NTSTATUS DRIVER_INITIALIZE(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
// The routine types come in pairs: the plain name is a function type, with which a driver can
// declare its routine, and the P name is the pointer stored in tables and structures. A routine
// declared through the plain type is checked against the signature by the compiler.
typedef DRIVER_INITIALIZE *PDRIVER_INITIALIZE;
typedef NTSTATUS DRIVER_DISPATCH(PDEVICE_OBJECT DeviceObject, PIRP Irp);
typedef DRIVER_DISPATCH *PDRIVER_DISPATCH;
typedef VOID DRIVER_UNLOAD(PDRIVER_OBJECT DriverObject);
typedef DRIVER_UNLOAD *PDRIVER_UNLOAD;
typedef NTSTATUS DRIVER_ADD_DEVICE(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject);
typedef DRIVER_ADD_DEVICE *PDRIVER_ADD_DEVICE;
typedef VOID DRIVER_STARTIO(PDEVICE_OBJECT DeviceObject, PIRP Irp);
typedef DRIVER_STARTIO *PDRIVER_STARTIO;
typedef VOID DRIVER_CANCEL(PDEVICE_OBJECT DeviceObject, PIRP Irp);
typedef DRIVER_CANCEL *PDRIVER_CANCEL;
// The routine gets the Context that was stored beside it when it was registered with
// IoSetCompletionRoutine. The type has no way to check what Context points to, so the registering
// code and the routine must agree on it.
typedef NTSTATUS IO_COMPLETION_ROUTINE(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
typedef IO_COMPLETION_ROUTINE *PIO_COMPLETION_ROUTINE;
typedef VOID IO_WORKITEM_ROUTINE(PDEVICE_OBJECT DeviceObject, PVOID Context);
typedef IO_WORKITEM_ROUTINE *PIO_WORKITEM_ROUTINE;

// --- driver objects -----------------------------------------------------------------------

typedef struct _DRIVER_EXTENSION {
    PDRIVER_OBJECT DriverObject;
    // AddDevice is held here and not in the driver object itself, so a driver sets it through
    // DriverObject->DriverExtension.
    PDRIVER_ADD_DEVICE AddDevice;
    ULONG Count;
    UNICODE_STRING ServiceKeyName;
} DRIVER_EXTENSION, *PDRIVER_EXTENSION;

// IoLoadDriver creates this object and hands it to DriverEntry, which fills in the routines. From
// then on requests find their way from a device through its DriverObject to the MajorFunction
// table.
struct _DRIVER_OBJECT {
    CSHORT Type;
    CSHORT Size;
    PDEVICE_OBJECT DeviceObject; // the driver's devices, newest first (NextDevice)
    ULONG Flags;
    PVOID DriverStart;
    ULONG DriverSize;
    PVOID DriverSection;
    PDRIVER_EXTENSION DriverExtension;
    UNICODE_STRING DriverName; // "\Driver\X" or "\FileSystem\X"
    PUNICODE_STRING HardwareDatabase;
    PVOID FastIoDispatch;
    PDRIVER_INITIALIZE DriverInit;
    PDRIVER_STARTIO DriverStartIo;
    // May be left null: IoUnloadDriver calls it only when the driver has one.
    PDRIVER_UNLOAD DriverUnload;
    // Indexed directly by the major function code, so IRP_MJ_DEVICE_CONTROL uses entry 14. The
    // code travels as a byte, which could hold up to 255, while the last valid index is 27.
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

// --- volume parameter block ---------------------------------------------------------------

#define MAXIMUM_VOLUME_LABEL_LENGTH (32 * sizeof(WCHAR))
// This bit tells whether a file system has already claimed the storage device. While it is clear,
// an open that reaches the device makes the I/O manager offer it to the registered file systems.
#define VPB_MOUNTED 0x00000001
#define VPB_LOCKED 0x00000002
#define VPB_PERSISTENT 0x00000004
#define VPB_REMOVE_PENDING 0x00000008
#define VPB_RAW_MOUNT 0x00000010
#define VPB_DIRECT_WRITES_ALLOWED 0x00000020

typedef struct _VPB {
    CSHORT Type;
    CSHORT Size;
    USHORT Flags;
    USHORT VolumeLabelLength;    // bytes
    PDEVICE_OBJECT DeviceObject; // the mounted file system's volume device
    PDEVICE_OBJECT RealDevice;   // the storage device
    ULONG SerialNumber;
    ULONG ReferenceCount;
    // The macro is a size in bytes, so dividing by sizeof(WCHAR) gives 32 characters. A label of
    // full length leaves no room for a terminator, so take its end from VolumeLabelLength, which
    // is in bytes too.
    WCHAR VolumeLabel[MAXIMUM_VOLUME_LABEL_LENGTH / sizeof(WCHAR)];
} VPB, *PVPB;

// --- device objects -----------------------------------------------------------------------

typedef struct _DEVOBJ_EXTENSION {
    CSHORT Type;
    USHORT Size;
    PDEVICE_OBJECT DeviceObject;
    // The downward link of a device stack, the counterpart of DEVICE_OBJECT.AttachedDevice. If
    // filter F sits on device D, D->AttachedDevice is F and F->DeviceObjectExtension->AttachedTo
    // is D. Both must change together, or walks up and down the stack disagree.
    PDEVICE_OBJECT AttachedTo; // the device this one is attached on top of
    ULONG PowerFlags;          // the power states PoSetPowerState last recorded
} DEVOBJ_EXTENSION, *PDEVOBJ_EXTENSION;

typedef struct _KDEVICE_QUEUE {
    CSHORT Type;
    CSHORT Size;
    LIST_ENTRY DeviceListHead;
    KSPIN_LOCK Lock;
    BOOLEAN Busy;
} KDEVICE_QUEUE, *PKDEVICE_QUEUE;

// An entry meant to be embedded in what it queues: an IRP carries one in
// Tail.Overlay.DeviceQueueEntry. It shares storage there with DriverContext, so a driver can't
// keep its own data in DriverContext while the IRP waits in a device queue.
typedef struct _KDEVICE_QUEUE_ENTRY {
    LIST_ENTRY DeviceListEntry;
    ULONG SortKey;
    BOOLEAN Inserted;
} KDEVICE_QUEUE_ENTRY, *PKDEVICE_QUEUE_ENTRY;

// A device is part of two separate structures. NextDevice links the devices of one driver, while
// AttachedDevice leads up through a stack whose devices usually belong to different drivers.
// Requests travel along the stack, not along the driver's list.
struct _DEVICE_OBJECT {
    CSHORT Type;
    USHORT Size;
    LONG ReferenceCount; // open files and references that keep the device from unloading
    PDRIVER_OBJECT DriverObject;
    PDEVICE_OBJECT NextDevice;     // next device of the same driver
    PDEVICE_OBJECT AttachedDevice; // the device attached directly on top of this one
    PIRP CurrentIrp;
    PVOID Timer;
    ULONG Flags;
    ULONG Characteristics;
    PVPB Vpb;
    PVOID DeviceExtension;
    DEVICE_TYPE DeviceType;
    // An IRP must have at least as many locations as the device it is first sent to asks for here.
    // In a stack of three devices the values would be 3, 2 and 1 from top to bottom, and an IRP
    // with two locations sent to the top would run out before the lowest device.
    CCHAR StackSize; // stack locations an IRP for this device (and those below) needs
    // Holds one of the FILE_..._ALIGNMENT masks, so 0 means any address will do and 0x1ff means
    // 512-byte boundaries.
    ULONG AlignmentRequirement;
    KDEVICE_QUEUE DeviceQueue;
    // Part of the device object, so there is one such DPC for each device. IoInitializeDpcRequest
    // must set it up before it is queued.
    KDPC Dpc;
    ULONG ActiveThreadCount;
    PSECURITY_DESCRIPTOR SecurityDescriptor;
    KEVENT DeviceLock;
    USHORT SectorSize;
    USHORT Spare1;
    PDEVOBJ_EXTENSION DeviceObjectExtension;
    PVOID Reserved;
};

// --- file objects -------------------------------------------------------------------------

#define FO_FILE_OPEN 0x00000001
// The FO_ bits are a numbering of their own and can't be copied from the create options.
// FILE_WRITE_THROUGH is 0x02 but FO_WRITE_THROUGH is 0x10, and the option FILE_DELETE_ON_CLOSE,
// 0x1000, would read here as FO_FILE_MODIFIED. Each option has to be translated by name.
#define FO_SYNCHRONOUS_IO 0x00000002
#define FO_ALERTABLE_IO 0x00000004
#define FO_NO_INTERMEDIATE_BUFFERING 0x00000008
#define FO_WRITE_THROUGH 0x00000010
#define FO_SEQUENTIAL_ONLY 0x00000020
#define FO_CACHE_SUPPORTED 0x00000040
#define FO_NAMED_PIPE 0x00000080
#define FO_STREAM_FILE 0x00000100
#define FO_MAILSLOT 0x00000200
#define FO_GENERATE_AUDIT_ON_CLOSE 0x00000400
#define FO_DIRECT_DEVICE_OPEN 0x00000800
#define FO_FILE_MODIFIED 0x00001000
#define FO_FILE_SIZE_CHANGED 0x00002000
#define FO_CLEANUP_COMPLETE 0x00004000
#define FO_TEMPORARY_FILE 0x00008000
#define FO_DELETE_ON_CLOSE 0x00010000
#define FO_OPENED_CASE_SENSITIVE 0x00020000
#define FO_HANDLE_CREATED 0x00040000
#define FO_FILE_FAST_IO_READ 0x00080000
#define FO_RANDOM_ACCESS 0x00100000
#define FO_FILE_OPEN_CANCELLED 0x00200000
#define FO_VOLUME_OPEN 0x00400000

// Stands for one open, not for the file on disk: two opens of the same file have two of these,
// each with its own byte offset, access and sharing fields. State common to all opens of a file
// belongs to the file system, which reaches it through FsContext.
struct _FILE_OBJECT {
    CSHORT Type;
    CSHORT Size;
    PDEVICE_OBJECT DeviceObject; // the device the name led to (referenced)
    PVPB Vpb;                    // the mounted volume, when a file system serves the file
    PVOID FsContext;             // the file system's own per-file and per-open data
    PVOID FsContext2;
    PVOID SectionObjectPointer;
    PVOID PrivateCacheMap;
    NTSTATUS FinalStatus;
    PFILE_OBJECT RelatedFileObject; // the directory a relative open started from
    BOOLEAN LockOperation;
    BOOLEAN DeletePending;
    BOOLEAN ReadAccess;
    BOOLEAN WriteAccess;
    BOOLEAN DeleteAccess;
    BOOLEAN SharedRead;
    BOOLEAN SharedWrite;
    BOOLEAN SharedDelete;
    ULONG Flags;
    UNICODE_STRING FileName; // what is left of the path after the device's name
    LARGE_INTEGER CurrentByteOffset;
    ULONG Waiters;
    ULONG Busy;
    PVOID LastLock;
    KEVENT Lock;
    KEVENT Event;
    PVOID CompletionContext;
    KSPIN_LOCK IrpListLock;
    LIST_ENTRY IrpList;
    PVOID FileObjectExtension;
};

// --- IRPs ---------------------------------------------------------------------------------

#define IRP_NOCACHE 0x00000001
#define IRP_PAGING_IO 0x00000002
// Shares the bit 0x02 with IRP_PAGING_IO, just as IRP_INPUT_OPERATION and
// IRP_SYNCHRONOUS_PAGING_IO share 0x40. Such a flag can be read only with the kind of request in
// mind, because a mount request with this bit set is not paging I/O.
#define IRP_MOUNT_COMPLETION 0x00000002
#define IRP_SYNCHRONOUS_API 0x00000004
#define IRP_ASSOCIATED_IRP 0x00000008
#define IRP_BUFFERED_IO 0x00000010
#define IRP_DEALLOCATE_BUFFER 0x00000020
#define IRP_INPUT_OPERATION 0x00000040
#define IRP_SYNCHRONOUS_PAGING_IO 0x00000040
#define IRP_CREATE_OPERATION 0x00000080
#define IRP_READ_OPERATION 0x00000100
#define IRP_WRITE_OPERATION 0x00000200
#define IRP_CLOSE_OPERATION 0x00000400
#define IRP_DEFER_IO_COMPLETION 0x00000800

// The fixed part of a request. It is followed by an array of StackCount stack locations, one for
// each device level, which is why the size depends on the stack and comes from IoSizeOfIrp.
// CurrentLocation and Tail.Overlay.CurrentStackLocation describe the same position, as number and
// as pointer, and must move together.
struct _IRP {
    CSHORT Type;
    USHORT Size;
    PMDL MdlAddress; // direct I/O: the caller's buffer, locked
    ULONG Flags;
    // One slot with three uses. Storing a SystemBuffer overwrites a MasterIrp or an IrpCount, so
    // one IRP can't be a buffered request and the master of associated requests at the same time.
    union {
        struct _IRP *MasterIrp;
        LONG IrpCount;
        PVOID SystemBuffer; // buffered I/O: the I/O manager's copy of the caller's data
    } AssociatedIrp;
    LIST_ENTRY ThreadListEntry;
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode;
    BOOLEAN PendingReturned;
    CHAR StackCount;
    CHAR CurrentLocation; // StackCount + 1 before the first IoCallDriver, 1 at the lowest device
    BOOLEAN Cancel;
    KIRQL CancelIrql;
    CCHAR ApcEnvironment;
    UCHAR AllocationFlags;
    // UserIosb and UserEvent belong to the requester: where it wants the final status and what it
    // waits on. Drivers report their result in IoStatus, inside the IRP.
    PIO_STATUS_BLOCK UserIosb;
    PKEVENT UserEvent;
    // AllocationSize is for a create, while the APC routine and its context are for transfer and
    // control requests, so the two never need this space at once. Reading the APC fields of a
    // create would take a file size for a function address.
    union {
        struct {
            PIO_APC_ROUTINE UserApcRoutine;
            PVOID UserApcContext;
        } AsynchronousParameters;
        LARGE_INTEGER AllocationSize;
    } Overlay;
    PDRIVER_CANCEL CancelRoutine; // exchanged atomically (IoSetCancelRoutine)
    PVOID UserBuffer;             // METHOD_NEITHER output / the caller's buffer
    // Overlay, Apc and CompletionKey occupy the same memory. Using Apc or CompletionKey overwrites
    // Thread and the current stack location, so neither may be touched while drivers still work on
    // the IRP.
    union {
        struct {
            union {
                KDEVICE_QUEUE_ENTRY DeviceQueueEntry;
                PVOID DriverContext[4]; // for the driver that owns the IRP now
            };
            PETHREAD Thread; // the thread the request came from
            PCHAR AuxiliaryBuffer;
            // Anonymous structures are a compiler extension in C++, and __extension__ keeps the
            // compiler from warning about them. They let code write
            // Tail.Overlay.CurrentStackLocation with no extra member name, as drivers do.
            __extension__ struct {
                // Lies beside CurrentStackLocation and not on top of it, so the driver holding the
                // IRP can link it into a list of its own without losing the stack position. There
                // is only one such entry, so an IRP can be in one list at a time through it.
                LIST_ENTRY ListEntry;
                union {
                    // Shares its space with PacketType, so storing a packet type destroys the
                    // pointer on which all the stack-location helpers depend.
                    PIO_STACK_LOCATION CurrentStackLocation;
                    ULONG PacketType;
                };
            };
            PFILE_OBJECT OriginalFileObject;
        } Overlay;
        KAPC Apc;
        PVOID CompletionKey;
    } Tail;
};

// --- stack locations ----------------------------------------------------------------------

#define SL_PENDING_RETURNED 0x01
// This group, from SL_PENDING_RETURNED to SL_INVOKE_ON_ERROR, belongs in the Control byte of a
// stack location. The SL_ values after it go into Flags, where the same numbers mean other things.
#define SL_ERROR_RETURNED 0x02
#define SL_INVOKE_ON_CANCEL 0x20
#define SL_INVOKE_ON_SUCCESS 0x40
#define SL_INVOKE_ON_ERROR 0x80

// The meaning of a Flags bit depends on the major function: 0x02 is SL_OPEN_PAGING_FILE for a
// create, SL_OVERRIDE_VERIFY_VOLUME for a transfer or control request and SL_RETURN_SINGLE_ENTRY
// for a directory query.
#define SL_FORCE_ACCESS_CHECK 0x01
#define SL_OPEN_PAGING_FILE 0x02
#define SL_OPEN_TARGET_DIRECTORY 0x04
#define SL_CASE_SENSITIVE 0x80
#define SL_OVERRIDE_VERIFY_VOLUME 0x02
#define SL_WRITE_THROUGH 0x04
#define SL_RESTART_SCAN 0x01
#define SL_RETURN_SINGLE_ENTRY 0x02
#define SL_INDEX_SPECIFIED 0x04

typedef struct _IO_SECURITY_CONTEXT {
    PVOID SecurityQos;
    PACCESS_STATE AccessState;
    ACCESS_MASK DesiredAccess;
    ULONG FullCreateOptions;
} IO_SECURITY_CONTEXT, *PIO_SECURITY_CONTEXT;

typedef enum _DEVICE_RELATION_TYPE : int {
    BusRelations,
    EjectionRelations,
    PowerRelations,
    RemovalRelations,
    TargetDeviceRelation,
    SingleBusRelations,
    TransportRelations
} DEVICE_RELATION_TYPE, *PDEVICE_RELATION_TYPE;

typedef struct _DEVICE_RELATIONS {
    ULONG Count;
    // Declared with one element but used as an array of Count pointers, so the block must be
    // allocated larger than sizeof for more than one. With 8-byte pointers the structure takes 16
    // bytes, and three devices need 16 + 2 * 8 = 32.
    PDEVICE_OBJECT Objects[1];
} DEVICE_RELATIONS, *PDEVICE_RELATIONS;

typedef enum _BUS_QUERY_ID_TYPE : int {
    BusQueryDeviceID,
    BusQueryHardwareIDs,
    BusQueryCompatibleIDs,
    BusQueryInstanceID,
    BusQueryDeviceSerialNumber,
    BusQueryContainerID
} BUS_QUERY_ID_TYPE, *PBUS_QUERY_ID_TYPE;

typedef enum _DEVICE_TEXT_TYPE : int { DeviceTextDescription, DeviceTextLocationInformation } DEVICE_TEXT_TYPE;

typedef enum _DEVICE_USAGE_NOTIFICATION_TYPE : int {
    DeviceUsageTypeUndefined,
    DeviceUsageTypePaging,
    DeviceUsageTypeHibernation,
    DeviceUsageTypeDumpFile,
    DeviceUsageTypeBoot,
    DeviceUsageTypePostDisplay
} DEVICE_USAGE_NOTIFICATION_TYPE;

typedef enum _SYSTEM_POWER_STATE : int {
    PowerSystemUnspecified,
    PowerSystemWorking,
    PowerSystemSleeping1,
    PowerSystemSleeping2,
    PowerSystemSleeping3,
    PowerSystemHibernate,
    PowerSystemShutdown,
    PowerSystemMaximum
} SYSTEM_POWER_STATE, *PSYSTEM_POWER_STATE;

typedef enum _DEVICE_POWER_STATE : int {
    PowerDeviceUnspecified,
    // The numbers run one ahead of the names: PowerDeviceD0, fully on, is 1 and PowerDeviceD3 is
    // 4, since 0 is taken by the unspecified state. A larger value means less power, so
    // comparisons with < and > work between D0 and D3.
    PowerDeviceD0,
    PowerDeviceD1,
    PowerDeviceD2,
    PowerDeviceD3,
    PowerDeviceMaximum
} DEVICE_POWER_STATE, *PDEVICE_POWER_STATE;

// Nothing in the union says which member is valid; a POWER_STATE_TYPE must always travel with it.
// The raw value 3 is PowerSystemSleeping2 as a system state but PowerDeviceD2 as a device state.
typedef union _POWER_STATE {
    SYSTEM_POWER_STATE SystemState;
    DEVICE_POWER_STATE DeviceState;
} POWER_STATE, *PPOWER_STATE;

typedef enum _POWER_STATE_TYPE : int { SystemPowerState, DevicePowerState } POWER_STATE_TYPE, *PPOWER_STATE_TYPE;

typedef enum _POWER_ACTION : int {
    PowerActionNone,
    PowerActionReserved,
    PowerActionSleep,
    PowerActionHibernate,
    PowerActionShutdown,
    PowerActionShutdownReset,
    PowerActionShutdownOff,
    PowerActionWarmEject,
    PowerActionDisplayOff
} POWER_ACTION, *PPOWER_ACTION;

// One device level's view of the request. Each driver reads its own location and prepares the one
// below, so the parameters can differ from level to level while the IRP itself is shared.
struct _IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control; // SL_PENDING_RETURNED, SL_INVOKE_ON_*
    // MajorFunction, and for some requests MinorFunction, selects the valid member. The members
    // overlap, so reading the wrong one yields parts of other parameters instead of an error.
    union {
        struct {
            PIO_SECURITY_CONTEXT SecurityContext;
            // Example: FILE_OPEN_IF with FILE_NON_DIRECTORY_FILE is 3 << 24 | 0x40 = 0x03000040.
            // Shifting right by 24 gives the disposition 3, and masking with
            // FILE_VALID_OPTION_FLAGS gives the options 0x40.
            ULONG Options; // disposition << 24 | create options
            USHORT FileAttributes;
            USHORT ShareAccess;
            ULONG EaLength;
        } Create;
        struct {
            ULONG Length;
            ULONG Key;
            LARGE_INTEGER ByteOffset;
        } Read;
        // Has the same fields in the same order as Read, so the two can be handled by common code.
        // A change to one layout must be made to the other as well.
        struct {
            ULONG Length;
            ULONG Key;
            LARGE_INTEGER ByteOffset;
        } Write;
        struct {
            ULONG Length;
            PUNICODE_STRING FileName;
            FILE_INFORMATION_CLASS FileInformationClass;
            ULONG FileIndex;
        } QueryDirectory;
        struct {
            ULONG Length;
            FILE_INFORMATION_CLASS FileInformationClass;
        } QueryFile;
        struct {
            ULONG Length;
            FILE_INFORMATION_CLASS FileInformationClass;
            PFILE_OBJECT FileObject;
            // Which member counts depends on FileInformationClass: the two booleans, the cluster
            // count and the handle overlap, so a handle stored in DeleteHandle also changes what
            // ReplaceIfExists reads as.
            union {
                __extension__ struct {
                    BOOLEAN ReplaceIfExists;
                    BOOLEAN AdvanceOnly;
                };
                ULONG ClusterCount;
                HANDLE DeleteHandle;
            };
        } SetFile;
        struct {
            ULONG Length;
            FS_INFORMATION_CLASS FsInformationClass;
        } QueryVolume;
        struct {
            ULONG Length;
            FS_INFORMATION_CLASS FsInformationClass;
        } SetVolume;
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG FsControlCode;
            PVOID Type3InputBuffer;
        } FileSystemControl;
        // Laid out like FileSystemControl, field for field. The lengths are in bytes, and the low
        // two bits of IoControlCode tell where the buffers are: with METHOD_BUFFERED input and
        // output share the one SystemBuffer, so input must be read before output is written over
        // it.
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            PVOID Type3InputBuffer; // METHOD_NEITHER input
        } DeviceIoControl;
        struct {
            PVPB Vpb;
            PDEVICE_OBJECT DeviceObject;
        } MountVolume;
        struct {
            PVPB Vpb;
            PDEVICE_OBJECT DeviceObject;
        } VerifyVolume;
        struct {
            PSCSI_REQUEST_BLOCK Srb;
        } Scsi;
        struct {
            DEVICE_RELATION_TYPE Type;
        } QueryDeviceRelations;
        struct {
            PDEVICE_CAPABILITIES Capabilities;
        } DeviceCapabilities;
        struct {
            BUS_QUERY_ID_TYPE IdType;
        } QueryId;
        struct {
            DEVICE_TEXT_TYPE DeviceTextType;
            ULONG LocaleId;
        } QueryDeviceText;
        struct {
            BOOLEAN InPath;
            BOOLEAN Reserved[3];
            DEVICE_USAGE_NOTIFICATION_TYPE Type;
        } UsageNotification;
        // Type must be looked at before State, because it tells whether State.SystemState or
        // State.DeviceState is meant.
        struct {
            ULONG SystemContext;
            POWER_STATE_TYPE Type;
            POWER_STATE State;
            POWER_ACTION ShutdownType;
        } Power;
        struct {
            PCM_RESOURCE_LIST AllocatedResources;
            PCM_RESOURCE_LIST AllocatedResourcesTranslated;
        } StartDevice;
        // An untyped view of the same storage, for requests that have no named member of their
        // own. Values stored here overwrite the fields of every other member.
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
    } Parameters;
    PDEVICE_OBJECT DeviceObject; // the device this location is for (set by IoCallDriver)
    PFILE_OBJECT FileObject;
    // Not this device's own routine but that of the driver above, which put it here with
    // IoSetCompletionRoutine before passing the IRP down. It must therefore not be carried on to
    // the next location. Context belongs to the same driver.
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    PVOID Context;
};

// --- device interfaces and Plug and Play notification -------------------------------------

typedef enum _IO_NOTIFICATION_EVENT_CATEGORY : int {
    EventCategoryReserved,
    EventCategoryHardwareProfileChange,
    EventCategoryDeviceInterfaceChange,
    EventCategoryTargetDeviceChange,
    EventCategoryKernelSoftRestart
} IO_NOTIFICATION_EVENT_CATEGORY;

#define PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES 0x00000001

// NotificationStructure is untyped because its form depends on the event category; for
// EventCategoryDeviceInterfaceChange it is the structure below.
typedef NTSTATUS DRIVER_NOTIFICATION_CALLBACK_ROUTINE(PVOID NotificationStructure, PVOID Context);
typedef DRIVER_NOTIFICATION_CALLBACK_ROUTINE *PDRIVER_NOTIFICATION_CALLBACK_ROUTINE;

typedef struct _DEVICE_INTERFACE_CHANGE_NOTIFICATION {
    USHORT Version;
    USHORT Size;
    GUID Event; // GUID_DEVICE_INTERFACE_ARRIVAL or GUID_DEVICE_INTERFACE_REMOVAL
    GUID InterfaceClassGuid;
    PUNICODE_STRING SymbolicLinkName;
} DEVICE_INTERFACE_CHANGE_NOTIFICATION, *PDEVICE_INTERFACE_CHANGE_NOTIFICATION;

// --- remove locks -------------------------------------------------------------------------

typedef struct _IO_REMOVE_LOCK {
    BOOLEAN Removed;
    // Two requests in progress make the count 3. When both are done it is back at 1 and not 0, so
    // an idle lock looks different from one being removed, where the lock's own count is given up
    // as well.
    LONG IoCount; // 1 for the lock itself plus one per acquisition
    KEVENT RemoveEvent;
} IO_REMOVE_LOCK, *PIO_REMOVE_LOCK;

// --- routines -----------------------------------------------------------------------------

extern "C" {

// Driver objects
NTSTATUS IoAllocateDriverObjectExtension(PDRIVER_OBJECT DriverObject, PVOID ClientIdentificationAddress,
                                         ULONG DriverObjectExtensionSize, PVOID *DriverObjectExtension);
// ClientIdentificationAddress is the key under which the extension was allocated. Only its value
// matters for the lookup, so pass the same address to both calls.
PVOID IoGetDriverObjectExtension(PDRIVER_OBJECT DriverObject, PVOID ClientIdentificationAddress);

// Device objects and stacks
NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
                        DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                        PDEVICE_OBJECT *DeviceObject);
// DefaultSDDLString is parsed by the security routines; DeviceClassGuid is recorded only.
NTSTATUS IoCreateDeviceSecure(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
                              DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                              PCUNICODE_STRING DefaultSDDLString, LPCGUID DeviceClassGuid,
                              PDEVICE_OBJECT *DeviceObject);
VOID IoDeleteDevice(PDEVICE_OBJECT DeviceObject);
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice);
// Hands back the lower device through a pointer, which leaves the return value free for a status.
// The plain form above can report failure only by returning null.
NTSTATUS IoAttachDeviceToDeviceStackSafe(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice,
                                         PDEVICE_OBJECT *AttachedToDeviceObject);
// TargetDevice is the lower device, the one that was attached to, and not the filter being taken
// off. Passing the filter itself would detach whatever sits on top of it.
VOID IoDetachDevice(PDEVICE_OBJECT TargetDevice);
PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT DeviceObject);
// Unlike IoGetAttachedDevice, this takes a reference on the device it returns, which the caller
// must drop. Without a reference, the top of the stack may change or go away while the caller is
// using it.
PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject);
PDEVICE_OBJECT IoGetLowerDeviceObject(PDEVICE_OBJECT DeviceObject);
// The reference the caller receives is on the file object, so that is what it must release in the
// end; the device pointer is good only as long as the file object is held.
NTSTATUS IoGetDeviceObjectPointer(PUNICODE_STRING ObjectName, ACCESS_MASK DesiredAccess, PFILE_OBJECT *FileObject,
                                  PDEVICE_OBJECT *DeviceObject);
PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT FileObject);
NTSTATUS IoGetDiskDeviceObject(PDEVICE_OBJECT FileSystemDeviceObject, PDEVICE_OBJECT *DiskDeviceObject);
// File systems: the I/O manager offers a storage device whose VPB is not mounted to each
// registered file system (IRP_MN_MOUNT_VOLUME) when an open reaches it.
VOID IoRegisterFileSystem(PDEVICE_OBJECT DeviceObject);
VOID IoUnregisterFileSystem(PDEVICE_OBJECT DeviceObject);
VOID IoAcquireVpbSpinLock(PKIRQL Irql);
// Takes the IRQL that IoAcquireVpbSpinLock stored, so the caller must keep that value between the
// two calls. The cancel spin lock works the same way.
VOID IoReleaseVpbSpinLock(KIRQL Irql);

// Shutdown notification: IRP_MJ_SHUTDOWN reaches the device when the system shuts down.
NTSTATUS IoRegisterShutdownNotification(PDEVICE_OBJECT DeviceObject);
VOID IoUnregisterShutdownNotification(PDEVICE_OBJECT DeviceObject);

// Work items run on the system's work queue with a reference on the device.
PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT DeviceObject);
// Comes last in a work item's life, after allocating and queuing it. An item that is still waiting
// in the queue must not be freed.
VOID IoFreeWorkItem(PIO_WORKITEM IoWorkItem);
VOID IoQueueWorkItem(PIO_WORKITEM IoWorkItem, PIO_WORKITEM_ROUTINE WorkerRoutine, WORK_QUEUE_TYPE QueueType,
                     PVOID Context);

// IRPs
PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota);
VOID IoFreeIrp(PIRP Irp);
VOID IoReuseIrp(PIRP Irp, NTSTATUS Iostatus);
VOID IoInitializeIrp(PIRP Irp, USHORT PacketSize, CCHAR StackSize);
// The number of bytes for an IRP with this many locations. A driver that supplies its own memory
// to IoInitializeIrp passes this as PacketSize, because sizeof(IRP) leaves out the locations.
USHORT IoSizeOfIrp(CCHAR StackSize);
// Moves the IRP to the next lower location, records the device there and calls that driver's
// routine for the major function. The caller must have prepared that location first, by copying,
// skipping or filling it, and must not touch the IRP afterwards unless it has arranged to get it
// back.
NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// Works back up through the locations, where the SL_INVOKE bits decide which completion routines
// are called. IoStatus must be set beforehand. The IRP may be freed before the call returns, so
// the caller must save what it still needs.
VOID IofCompleteRequest(PIRP Irp, CCHAR PriorityBoost);
BOOLEAN IoCancelIrp(PIRP Irp);
VOID IoAcquireCancelSpinLock(PKIRQL Irql);
VOID IoReleaseCancelSpinLock(KIRQL Irql);
NTSTATUS IoSetCompletionRoutineEx(PDEVICE_OBJECT DeviceObject, PIRP Irp, PIO_COMPLETION_ROUTINE CompletionRoutine,
                                  PVOID Context, BOOLEAN InvokeOnSuccess, BOOLEAN InvokeOnError,
                                  BOOLEAN InvokeOnCancel);
PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                   ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                   BOOLEAN InternalDeviceIoControl, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock);
PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer, ULONG Length,
                                  PLARGE_INTEGER StartingOffset, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock);
// Takes no event, unlike the two builders above, so a caller that needs to know when the request
// is finished has to set a completion routine.
PIRP IoBuildAsynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer, ULONG Length,
                                   PLARGE_INTEGER StartingOffset, PIO_STATUS_BLOCK IoStatusBlock);
PEPROCESS IoGetRequestorProcess(PIRP Irp);
BOOLEAN IoIs32bitProcess(PIRP Irp);

// Remove locks (Tag and the sizes are accepted and not used)
VOID IoInitializeRemoveLockEx(PIO_REMOVE_LOCK Lock, ULONG AllocateTag, ULONG MaxLockedMinutes, ULONG HighWatermark,
                              ULONG RemlockSize);
// The lock is held only when this succeeds. After a failure the caller must neither go on using
// the device nor call the release, since that would give up a count it never took.
NTSTATUS IoAcquireRemoveLockEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, PCSTR File, ULONG Line, ULONG RemlockSize);
VOID IoReleaseRemoveLockEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, ULONG RemlockSize);
VOID IoReleaseRemoveLockAndWaitEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, ULONG RemlockSize);

// Files and the open path. A name that runs past a device ("\Device\X\dir\file") opens
// the device with the rest of the name in FileObject->FileName.
NTSTATUS IoCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                      PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                      ULONG ShareAccess, ULONG Disposition, ULONG CreateOptions, PVOID EaBuffer, ULONG EaLength,
                      CREATE_FILE_TYPE CreateFileType, PVOID InternalParameters, ULONG Options);
// DeviceObject, when given, is the device the create goes to instead of the top of the stack.
NTSTATUS IoCreateFileSpecifyDeviceObjectHint(PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                                             POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                                             PLARGE_INTEGER AllocationSize, ULONG FileAttributes, ULONG ShareAccess,
                                             ULONG Disposition, ULONG CreateOptions, PVOID EaBuffer, ULONG EaLength,
                                             CREATE_FILE_TYPE CreateFileType, PVOID InternalParameters, ULONG Options,
                                             PVOID DeviceObject);
NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                      PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                      ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer, ULONG EaLength);
NTSTATUS NtCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                      PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                      ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer, ULONG EaLength);
NTSTATUS ZwOpenFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                    PIO_STATUS_BLOCK IoStatusBlock, ULONG ShareAccess, ULONG OpenOptions);
NTSTATUS ZwDeviceIoControlFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                               PIO_STATUS_BLOCK IoStatusBlock, ULONG IoControlCode, PVOID InputBuffer,
                               ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength);
// The system calls: made in the caller's previous mode (a user process's thread: UserMode).
NTSTATUS NtDeviceIoControlFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                               PIO_STATUS_BLOCK IoStatusBlock, ULONG IoControlCode, PVOID InputBuffer,
                               ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength);
NTSTATUS NtQueryVolumeInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FsInformation,
                                      ULONG Length, FS_INFORMATION_CLASS FsInformationClass);
NTSTATUS ZwFsControlFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                         PIO_STATUS_BLOCK IoStatusBlock, ULONG FsControlCode, PVOID InputBuffer,
                         ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength);
// File I/O: each builds the IRP and sends it to the file's device; the host file system answers.
NTSTATUS ZwReadFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                    PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset, PULONG Key);
NTSTATUS ZwWriteFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                     PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset, PULONG Key);
NTSTATUS ZwQueryInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation, ULONG Length,
                                FILE_INFORMATION_CLASS FileInformationClass);
NTSTATUS ZwSetInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation, ULONG Length,
                              FILE_INFORMATION_CLASS FileInformationClass);
NTSTATUS ZwQueryVolumeInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FsInformation,
                                      ULONG Length, FS_INFORMATION_CLASS FsInformationClass);
NTSTATUS ZwQueryDirectoryFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                              PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation, ULONG Length,
                              FILE_INFORMATION_CLASS FileInformationClass, BOOLEAN ReturnSingleEntry,
                              PUNICODE_STRING FileName, BOOLEAN RestartScan);
NTSTATUS ZwFlushBuffersFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock);

// DOS names: "X:" of a volume device whose global drive link names it (buffer from paged
// pool, freed by the caller with ExFreePool), and "X:\dir\file" of a file on such a
// volume (one pool block, freed likewise).
NTSTATUS IoVolumeDeviceToDosName(PVOID VolumeDeviceObject, PUNICODE_STRING DosName);
NTSTATUS IoQueryFileDosDeviceName(PFILE_OBJECT FileObject, POBJECT_NAME_INFORMATION *ObjectNameInformation);

// Symbolic links in the namespace ("\??\X:" -> "\Device\...")
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING SymbolicLinkName, PUNICODE_STRING DeviceName);
NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING SymbolicLinkName);

// Device interfaces. The link name is "\??\<device name with '\' as '#'>#{guid}[\reference]".
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID *InterfaceClassGuid,
                                   PUNICODE_STRING ReferenceString, PUNICODE_STRING SymbolicLinkName);
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable);
// NotificationEntry receives the handle that unregistering needs, so the driver must keep it.
// Context is passed to each callback and has to stay valid until the registration is undone.
NTSTATUS IoRegisterPlugPlayNotification(IO_NOTIFICATION_EVENT_CATEGORY EventCategory, ULONG EventCategoryFlags,
                                        PVOID EventCategoryData, PDRIVER_OBJECT DriverObject,
                                        PDRIVER_NOTIFICATION_CALLBACK_ROUTINE CallbackRoutine, PVOID Context,
                                        PVOID *NotificationEntry);
NTSTATUS IoUnregisterPlugPlayNotification(PVOID NotificationEntry);
NTSTATUS IoUnregisterPlugPlayNotificationEx(PVOID NotificationEntry);

// Power requests. PoSetPowerState records the device's new state and returns the one it
// replaces (a device never set is in PowerSystemWorking and PowerDeviceD0).
VOID PoStartNextPowerIrp(PIRP Irp);
NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type, POWER_STATE State);

extern const GUID GUID_DEVICE_INTERFACE_ARRIVAL;
extern const GUID GUID_DEVICE_INTERFACE_REMOVAL;

} // extern "C"

#define IoCallDriver(DeviceObject, Irp) IofCallDriver(DeviceObject, Irp)
#define IoCompleteRequest(Irp, PriorityBoost) IofCompleteRequest(Irp, PriorityBoost)
#define IoInitializeRemoveLock(Lock, Tag, Maxmin, HighWater)                                                           \
    IoInitializeRemoveLockEx(Lock, Tag, Maxmin, HighWater, sizeof(IO_REMOVE_LOCK))
// A macro, so that __FILE__ and __LINE__ name the place that takes the lock; inside a function
// they would always name that function. The size passed along is that of the lock structure as the
// driver was compiled with it.
#define IoAcquireRemoveLock(RemoveLock, Tag)                                                                           \
    IoAcquireRemoveLockEx(RemoveLock, Tag, __FILE__, __LINE__, sizeof(IO_REMOVE_LOCK))
#define IoReleaseRemoveLock(RemoveLock, Tag) IoReleaseRemoveLockEx(RemoveLock, Tag, sizeof(IO_REMOVE_LOCK))
#define IoReleaseRemoveLockAndWait(RemoveLock, Tag)                                                                    \
    IoReleaseRemoveLockAndWaitEx(RemoveLock, Tag, sizeof(IO_REMOVE_LOCK))

// --- stack-location helpers (inline, as drivers expect them) ------------------------------

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP Irp) {
    return Irp->Tail.Overlay.CurrentStackLocation;
}
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP Irp) {
    // Locations are used from the end of the array towards its start, so the next lower device's
    // is at the smaller address. Nothing is checked: at the lowest device, where CurrentLocation
    // is 1, the result points before the array and must not be used.
    return Irp->Tail.Overlay.CurrentStackLocation - 1;
}

// Steps back up one location so that IoCallDriver's step down lands on the same one again. With
// CurrentLocation 2, the skip makes it 3 and the call returns it to 2, so the lower driver sees
// this driver's parameters unchanged. After a skip, don't set a completion routine: the next
// location is then this driver's own, and the routine of the driver above would be overwritten.
inline VOID IoSkipCurrentIrpStackLocation(PIRP Irp) {
    Irp->CurrentLocation++;
    Irp->Tail.Overlay.CurrentStackLocation++;
}

// Makes the next location the current one without calling a driver. A new IRP with StackCount 3
// starts at CurrentLocation 4, where no location exists yet; one call makes it 3, and the creator
// has a location of its own to use. That location must be counted in when the IRP is allocated.
inline VOID IoSetNextIrpStackLocation(PIRP Irp) {
    Irp->CurrentLocation--;
    Irp->Tail.Overlay.CurrentStackLocation--;
}

// Passes the parameters on while leaving this driver's own location intact, so it can still be
// read at completion. Call it before IoSetCompletionRoutine, since the copy wipes whatever routine
// was set in the next location.
inline VOID IoCopyCurrentIrpStackLocationToNext(PIRP Irp) {
    PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(Irp);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
    *next = *current;
    // The copied control bits, routine and context belong to the driver above. Left in place, they
    // would have its completion routine called twice, once for the lower location and once for
    // this one.
    next->Control = 0;
    next->CompletionRoutine = nullptr;
    next->Context = nullptr;
}

inline VOID IoSetCompletionRoutine(PIRP Irp, PIO_COMPLETION_ROUTINE CompletionRoutine, PVOID Context,
                                   BOOLEAN InvokeOnSuccess, BOOLEAN InvokeOnError, BOOLEAN InvokeOnCancel) {
    // The routine goes into the next location, not the current one, because the current one holds
    // that of the driver above. The lowest driver has no next location and so can't use this.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
    next->CompletionRoutine = CompletionRoutine;
    next->Context = Context;
    // Starting from zero drops bits left from earlier use, so the three arguments alone decide.
    // All three true give 0x40 | 0x80 | 0x20 = 0xE0. With all three false the routine is stored,
    // but no bit asks for it to be called.
    next->Control = 0;
    if (InvokeOnSuccess)
        next->Control |= SL_INVOKE_ON_SUCCESS;
    if (InvokeOnError)
        next->Control |= SL_INVOKE_ON_ERROR;
    if (InvokeOnCancel)
        next->Control |= SL_INVOKE_ON_CANCEL;
}

inline VOID IoMarkIrpPending(PIRP Irp) {
    // Adds the bit to this driver's own location and keeps the SL_INVOKE bits already there. Mark
    // the IRP before queuing it or handing it on, since another thread may complete it at once;
    // the dispatch routine must then return STATUS_PENDING.
    IoGetCurrentIrpStackLocation(Irp)->Control |= SL_PENDING_RETURNED;
}

// The one atomic exchange that decides who owns a cancellable IRP.
inline PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine) {
    // The previous routine is returned, and that is how a race is settled. A driver about to
    // complete a queued IRP exchanges in null: if it gets its routine back, cancellation can no
    // longer call it and the driver owns the IRP. If it gets null, the cancel side has already
    // taken the routine and will finish the IRP, so the driver must leave it alone.
    return __atomic_exchange_n(&Irp->CancelRoutine, CancelRoutine, __ATOMIC_SEQ_CST);
}

inline VOID IoInitializeDpcRequest(PDEVICE_OBJECT DeviceObject, PKDEFERRED_ROUTINE DpcRoutine) {
    // The device itself is the DPC's context, so the deferred routine can find the device from its
    // argument. Calling this again replaces the routine of the device's one DPC.
    KeInitializeDpc(&DeviceObject->Dpc, DpcRoutine, DeviceObject);
}

// --- platform: loading drivers and system events (no Windows counterpart) -----------------

namespace tvnt {

// Creates the driver object "\Driver\<Name>" (or the given full "\FileSystem\X" name),
// calls DriverEntry with it and the registry path, and keeps it loaded on success.
NTSTATUS IoLoadDriver(PCWSTR DriverName, PDRIVER_INITIALIZE DriverEntry, PCWSTR RegistryPath,
                      PDRIVER_OBJECT *DriverObject);
// Calls DriverUnload (when the driver has one) and drops the driver object.
NTSTATUS IoUnloadDriver(PDRIVER_OBJECT DriverObject);
// System shutdown: IRP_MJ_SHUTDOWN to every device registered for it, newest first.
VOID IoRunSystemShutdown();
// Sleep and wake: notifies "\Callback\PowerState" (PO_CB_SYSTEM_STATE_LOCK, 0 before sleep,
// 1 after wake).
VOID PoNotifySystemSleep(BOOLEAN Entering);

} // namespace tvnt
