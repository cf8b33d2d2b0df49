// The disk, storage and volume control codes of the disk stack and the records they
// carry: what a disk class driver, a partition manager and a SCSI port answer, and what the
// engine and the mount manager ask them. Included by the drivers that need it, apart from
// ntddk.h, as the system's own disk headers are.
#pragma once

#include <stddef.h>

#include "nt/io.h"

// --- control codes ---

#define IOCTL_SCSI_GET_ADDRESS 0x41018u
// Each code packs the device type from bit 16, the access a handle needs in bits 14-15, the
// function from bit 2 and the buffer method in bits 0-1. So 0x7C054, further down, is type 7, read
// and write access, function 0x15, METHOD_BUFFERED.
#define IOCTL_DISK_GET_DRIVE_GEOMETRY 0x70000u
#define IOCTL_DISK_VERIFY 0x70014u
#define IOCTL_DISK_GET_PARTITION_INFO_EX 0x70048u
#define IOCTL_DISK_GET_DRIVE_LAYOUT_EX 0x70050u
#define IOCTL_DISK_GET_DRIVE_GEOMETRY_EX 0x700A0u
#define IOCTL_DISK_GET_PARTITION_INFO 0x74004u
#define IOCTL_DISK_GET_DRIVE_LAYOUT 0x7400Cu
#define IOCTL_DISK_IS_WRITABLE 0x70024u
#define IOCTL_DISK_GET_LENGTH_INFO 0x7405Cu
#define IOCTL_DISK_UPDATE_PROPERTIES 0x70140u
#define IOCTL_DISK_UPDATE_DRIVE_SIZE 0x7C0C8u
#define IOCTL_DISK_SET_DRIVE_LAYOUT_EX 0x7C054u
#define IOCTL_DISK_GROW_PARTITION 0x7C0D0u
#define IOCTL_DISK_SET_CACHE_INFORMATION 0x7C0D8u
#define IOCTL_DISK_CHECK_VERIFY 0x74800u
#define IOCTL_DISK_MEDIA_REMOVAL 0x74804u
#define IOCTL_DISK_EJECT_MEDIA 0x74808u
#define IOCTL_DISK_SET_PARTITION_INFO 0x7C008u
// The low bits of this code and the next are 3, METHOD_NEITHER, so the I/O manager copies no
// buffers for them, unlike their buffered neighbours.
#define IOCTL_DISK_INTERNAL_SET_VERIFY 0x70403u
#define IOCTL_DISK_INTERNAL_CLEAR_VERIFY 0x70407u
#define IOCTL_DISK_GET_MEDIA_TYPES 0x70C00u
// Same function (0x300) as IOCTL_DISK_GET_MEDIA_TYPES under device type 0x2D, so a dispatcher has
// to compare whole codes and not just function numbers.
#define IOCTL_STORAGE_GET_MEDIA_TYPES 0x2D0C00u
#define IOCTL_STORAGE_MEDIA_REMOVAL 0x2D4804u
#define IOCTL_STORAGE_EJECT_MEDIA 0x2D4808u
#define IOCTL_STORAGE_CHECK_VERIFY 0x2D4800u
// Differs from IOCTL_STORAGE_CHECK_VERIFY only in its access bits: 0x4000 is clear, so a handle
// opened without read access can send it.
#define IOCTL_STORAGE_CHECK_VERIFY2 0x2D0800u
#define IOCTL_STORAGE_GET_HOTPLUG_INFO 0x2D0C14u
#define IOCTL_STORAGE_GET_DEVICE_NUMBER 0x2D1080u
#define IOCTL_STORAGE_QUERY_PROPERTY 0x2D1400u
// The access bits are 2, write access: a trim discards data, so a read-only handle does not get
// through.
#define IOCTL_STORAGE_MANAGE_DATA_SET_ATTRIBUTES 0x2D9404u
#define IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS 0x560000u
#define IOCTL_VOLUME_SUPPORTS_ONLINE_OFFLINE 0x560004u
#define IOCTL_VOLUME_IS_OFFLINE 0x560010u
#define IOCTL_VOLUME_IS_IO_CAPABLE 0x560014u
#define IOCTL_VOLUME_QUERY_VOLUME_NUMBER 0x56001Cu
#define IOCTL_VOLUME_IS_PARTITION 0x560028u
#define IOCTL_VOLUME_IS_CLUSTERED 0x560030u
#define IOCTL_VOLUME_GET_GPT_ATTRIBUTES 0x560038u
#define IOCTL_VOLUME_IS_DYNAMIC 0x560048u
#define IOCTL_VOLUME_ONLINE 0x56C008u
#define IOCTL_VOLUME_OFFLINE 0x56C00Cu

// --- records ---

typedef enum _MEDIA_TYPE : int {
    // The numbers are those of Windows, which is why they jump from 0 to 11; they travel in
    // DISK_GEOMETRY and must not be renumbered.
    Unknown = 0,
    RemovableMedia = 11,
    FixedMedia = 12,
} MEDIA_TYPE;

// The four counts multiply to a capacity in whole cylinders. With 255 tracks of 63 sectors of 512
// bytes a cylinder is 8,225,280 bytes, so a disk's tail smaller than that does not show here.
typedef struct _DISK_GEOMETRY {
    LARGE_INTEGER Cylinders;
    MEDIA_TYPE MediaType;
    ULONG TracksPerCylinder;
    ULONG SectorsPerTrack;
    ULONG BytesPerSector;
} DISK_GEOMETRY, *PDISK_GEOMETRY;
static_assert(sizeof(DISK_GEOMETRY) == 24);

// MBR is 0, GPT 1 and RAW 2. The value tells which union member of a partition record is
// meaningful; for RAW neither is.
typedef enum _PARTITION_STYLE : int { PARTITION_STYLE_MBR, PARTITION_STYLE_GPT, PARTITION_STYLE_RAW } PARTITION_STYLE;

typedef struct _DISK_PARTITION_INFO {
    ULONG SizeOfPartitionInfo;
    PARTITION_STYLE PartitionStyle;
    // The GUID sets the union's size, so the record takes 24 bytes for an MBR disk too, though
    // only 8 of the union's 16 are used then.
    union {
        struct {
            ULONG Signature;
            ULONG CheckSum;
        } Mbr;
        struct {
            GUID DiskId;
        } Gpt;
    };
} DISK_PARTITION_INFO;
static_assert(sizeof(DISK_PARTITION_INFO) == 24);

typedef struct _DISK_EX_INT13_INFO {
    USHORT ExBufferSize;
    USHORT ExFlags;
    ULONG ExCylinders;
    ULONG ExHeads;
    ULONG ExSectorsPerTrack;
    ULONGLONG ExSectorsPerDrive;
    USHORT ExSectorSize;
    USHORT ExReserved;
} DISK_EX_INT13_INFO;
static_assert(sizeof(DISK_EX_INT13_INFO) == 32);

// Natural alignment leaves two bytes of padding after DriveSelect and two at the end; packing the
// structure would move MaxCylinders from offset 4.
typedef struct _DISK_INT13_INFO {
    USHORT DriveSelect;
    ULONG MaxCylinders;
    USHORT SectorsPerTrack;
    USHORT MaxHeads;
    USHORT NumberDrives;
} DISK_INT13_INFO;
static_assert(sizeof(DISK_INT13_INFO) == 16);

#define DetectExInt13 2
// Both records have their own room instead of sharing a union: 8 + 16 + 32 = 56 bytes.
typedef struct _DISK_DETECTION_INFO {
    ULONG SizeOfDetectInfo;
    ULONG DetectionType;
    DISK_INT13_INFO Int13;
    DISK_EX_INT13_INFO ExInt13;
} DISK_DETECTION_INFO;
static_assert(sizeof(DISK_DETECTION_INFO) == 56);

// DISK_GEOMETRY_EX with the two records that may follow its geometry and size.
typedef struct _DISK_GEOMETRY_EX_FULL {
    DISK_GEOMETRY Geometry;
    // The size in bytes, free of the rounding to whole cylinders in Geometry. The part up to here
    // is 32 bytes, the length of an answer that carries neither optional record.
    LARGE_INTEGER DiskSize;
    DISK_PARTITION_INFO Partition;
    DISK_DETECTION_INFO Detection;
} DISK_GEOMETRY_EX_FULL;
static_assert(offsetof(DISK_GEOMETRY_EX_FULL, Partition) == 32 && offsetof(DISK_GEOMETRY_EX_FULL, Detection) == 56 &&
              sizeof(DISK_GEOMETRY_EX_FULL) == 112);

typedef struct _PARTITION_INFORMATION {
    LARGE_INTEGER StartingOffset;
    LARGE_INTEGER PartitionLength;
    ULONG HiddenSectors;
    ULONG PartitionNumber;
    UCHAR PartitionType;
    BOOLEAN BootIndicator;
    BOOLEAN RecognizedPartition;
    BOOLEAN RewritePartition;
} PARTITION_INFORMATION, *PPARTITION_INFORMATION;
static_assert(sizeof(PARTITION_INFORMATION) == 32);

// PartitionEntry[1] stands for PartitionCount entries. The bytes needed are 8 + 32 * count, so
// four entries take 136.
typedef struct _DRIVE_LAYOUT_INFORMATION {
    ULONG PartitionCount;
    ULONG Signature;
    PARTITION_INFORMATION PartitionEntry[1];
} DRIVE_LAYOUT_INFORMATION;
static_assert(sizeof(DRIVE_LAYOUT_INFORMATION) == 40);

typedef struct _PARTITION_INFORMATION_MBR {
    UCHAR PartitionType;
    BOOLEAN BootIndicator;
    BOOLEAN RecognizedPartition;
    ULONG HiddenSectors;
    GUID PartitionId;
} PARTITION_INFORMATION_MBR;

typedef struct _PARTITION_INFORMATION_GPT {
    GUID PartitionType;
    GUID PartitionId;
    ULONGLONG Attributes;
    // 36 UTF-16 units, 72 bytes, as in an on-disk GPT entry. A name that uses all 36 has no
    // terminator, so readers must bound the length.
    WCHAR Name[36];
} PARTITION_INFORMATION_GPT;
static_assert(sizeof(PARTITION_INFORMATION_GPT) == 112);

typedef struct _PARTITION_INFORMATION_EX {
    PARTITION_STYLE PartitionStyle;
    LARGE_INTEGER StartingOffset;
    LARGE_INTEGER PartitionLength;
    ULONG PartitionNumber;
    BOOLEAN RewritePartition;
    BOOLEAN IsServicePartition;
    // PartitionStyle selects the member. The GPT one is the larger at 112 bytes, so entries are
    // 144 bytes apart in either style and can be indexed as a plain array.
    union {
        PARTITION_INFORMATION_MBR Mbr;
        PARTITION_INFORMATION_GPT Gpt;
    };
} PARTITION_INFORMATION_EX, *PPARTITION_INFORMATION_EX;
static_assert(sizeof(PARTITION_INFORMATION_EX) == 144 && offsetof(PARTITION_INFORMATION_EX, Mbr) == 32);

typedef struct _DRIVE_LAYOUT_INFORMATION_MBR {
    ULONG Signature;
    ULONG CheckSum;
} DRIVE_LAYOUT_INFORMATION_MBR;

typedef struct _DRIVE_LAYOUT_INFORMATION_GPT {
    GUID DiskId;
    LARGE_INTEGER StartingUsableOffset;
    LARGE_INTEGER UsableLength;
    ULONG MaxPartitionCount;
} DRIVE_LAYOUT_INFORMATION_GPT;
static_assert(sizeof(DRIVE_LAYOUT_INFORMATION_GPT) == 40);

typedef struct _DRIVE_LAYOUT_INFORMATION_EX {
    // A ULONG here but a PARTITION_STYLE in each entry; both are four bytes wide and use the same
    // values.
    ULONG PartitionStyle;
    ULONG PartitionCount;
    union {
        DRIVE_LAYOUT_INFORMATION_MBR Mbr;
        DRIVE_LAYOUT_INFORMATION_GPT Gpt;
    };
    // The entries start at offset 48 in either style, because the GPT member fixes the union at 40
    // bytes. A layout of n entries needs 48 + 144 * n bytes: 480 for three. Adding n entries to
    // sizeof would count one too many, since it already includes the first.
    PARTITION_INFORMATION_EX PartitionEntry[1];
} DRIVE_LAYOUT_INFORMATION_EX, *PDRIVE_LAYOUT_INFORMATION_EX;
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) == 48);

typedef struct _GET_LENGTH_INFORMATION {
    LARGE_INTEGER Length;
} GET_LENGTH_INFORMATION;

typedef struct _DISK_GROW_PARTITION {
    ULONG PartitionNumber;
    // The amount to add, not the new length: taking a partition from 10 GiB to 12 GiB passes 2
    // GiB. Four bytes of padding precede it.
    LARGE_INTEGER BytesToGrow;
} DISK_GROW_PARTITION, *PDISK_GROW_PARTITION;
static_assert(sizeof(DISK_GROW_PARTITION) == 16 && offsetof(DISK_GROW_PARTITION, BytesToGrow) == 8);

typedef struct _SCSI_ADDRESS {
    ULONG Length;
    UCHAR PortNumber;
    UCHAR PathId;
    UCHAR TargetId;
    UCHAR Lun;
} SCSI_ADDRESS;
static_assert(sizeof(SCSI_ADDRESS) == 8);

typedef struct _STORAGE_HOTPLUG_INFO {
    ULONG Size;
    BOOLEAN MediaRemovable;
    BOOLEAN MediaHotplug;
    BOOLEAN DeviceHotplug;
    BOOLEAN WriteCacheEnableOverride;
} STORAGE_HOTPLUG_INFO;
static_assert(sizeof(STORAGE_HOTPLUG_INFO) == 8);

typedef struct _STORAGE_DEVICE_NUMBER {
    DEVICE_TYPE DeviceType;
    ULONG DeviceNumber;
    ULONG PartitionNumber;
} STORAGE_DEVICE_NUMBER;
static_assert(sizeof(STORAGE_DEVICE_NUMBER) == 12);

typedef struct _DISK_CACHE_INFORMATION {
    BOOLEAN ParametersSavable;
    BOOLEAN ReadCacheEnabled;
    BOOLEAN WriteCacheEnabled;
    int ReadRetentionPriority;
    int WriteRetentionPriority;
    USHORT DisablePrefetchTransferLength;
    BOOLEAN PrefetchScalar;
    USHORT PrefetchMinimum;
    USHORT PrefetchMaximum;
    USHORT PrefetchMaximumBlocks;
} DISK_CACHE_INFORMATION;
static_assert(sizeof(DISK_CACHE_INFORMATION) == 24);

// A PropertyId picks the descriptor that comes back. The numbers are those of Windows, gaps
// included.
#define StorageDeviceProperty 0u
#define StorageAdapterProperty 1u
#define StorageAccessAlignmentProperty 6u
#define StorageDeviceSeekPenaltyProperty 7u
#define StorageDeviceTrimProperty 8u
#define StorageDeviceLBProvisioningProperty 11u
#define StorageDeviceAttributesProperty 55u

typedef struct _STORAGE_PROPERTY_QUERY {
    ULONG PropertyId;
    // 0 asks for the descriptor itself, 1 only whether the property is supported.
    ULONG QueryType;
    UCHAR AdditionalParameters[4];
} STORAGE_PROPERTY_QUERY;
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12);

// The first two fields of each descriptor below. A caller can query with just these 8 bytes, read
// Size, and ask again with a buffer large enough for the whole descriptor.
typedef struct _STORAGE_DESCRIPTOR_HEADER {
    ULONG Version;
    ULONG Size;
} STORAGE_DESCRIPTOR_HEADER;

typedef struct _STORAGE_DEVICE_DESCRIPTOR {
    ULONG Version;
    ULONG Size;
    UCHAR DeviceType;
    UCHAR DeviceTypeModifier;
    BOOLEAN RemovableMedia;
    BOOLEAN CommandQueueing;
    // This and the next three offsets count bytes from the start of the descriptor to a
    // null-terminated ASCII string stored behind the fixed fields; 0 means the string is absent.
    // Size has to cover the strings as well.
    ULONG VendorIdOffset;
    ULONG ProductIdOffset;
    ULONG ProductRevisionOffset;
    ULONG SerialNumberOffset;
    ULONG BusType;
    ULONG RawPropertiesLength;
    UCHAR RawDeviceProperties[1];
} STORAGE_DEVICE_DESCRIPTOR;
static_assert(sizeof(STORAGE_DEVICE_DESCRIPTOR) == 40);

typedef struct _STORAGE_ADAPTER_DESCRIPTOR {
    ULONG Version;
    ULONG Size;
    ULONG MaximumTransferLength;
    // Counts pages touched, which can be one more than the length suggests: 64 KiB starting at
    // page offset 0x200 spans 17 pages of 4 KiB, not 16.
    ULONG MaximumPhysicalPages;
    // A buffer fits when its address ANDed with the mask is 0: a mask of 3 asks for 4-byte
    // alignment, 0 accepts any address.
    ULONG AlignmentMask;
    BOOLEAN AdapterUsesPio;
    BOOLEAN AdapterScansDown;
    BOOLEAN CommandQueueing;
    BOOLEAN AcceleratedTransfer;
    // One byte here, while the device descriptor holds its BusType in a ULONG, so the two cannot
    // be copied as the same width.
    UCHAR BusType;
    USHORT BusMajorVersion;
    USHORT BusMinorVersion;
    UCHAR SrbType;
    UCHAR AddressType;
} STORAGE_ADAPTER_DESCRIPTOR;
static_assert(sizeof(STORAGE_ADAPTER_DESCRIPTOR) == 32);

typedef struct _STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR {
    ULONG Version;
    ULONG Size;
    ULONG BytesPerCacheLine;
    ULONG BytesOffsetForCacheAlignment;
    // A disk with 512-byte emulation gives 512 here and 4096 as the physical size; writes that do
    // not cover whole physical sectors then cost it a read first.
    ULONG BytesPerLogicalSector;
    ULONG BytesPerPhysicalSector;
    ULONG BytesOffsetForSectorAlignment;
} STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR;
static_assert(sizeof(STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR) == 28);

// DEVICE_SEEK_PENALTY_DESCRIPTOR and DEVICE_TRIM_DESCRIPTOR share this shape.
typedef struct _DEVICE_FLAG_DESCRIPTOR {
    ULONG Version;
    ULONG Size;
    // The meaning depends on the property asked: TRUE is a seek penalty for one and trim support
    // for the other, so a typical SSD answers FALSE to the first and TRUE to the second.
    BOOLEAN Flag;
} DEVICE_FLAG_DESCRIPTOR;
static_assert(sizeof(DEVICE_FLAG_DESCRIPTOR) == 12);

typedef struct _DEVICE_LB_PROVISIONING_DESCRIPTOR {
    ULONG Version;
    ULONG Size;
    // Windows declares these as bit fields; here they are masked by hand. AnchorSupported is three
    // bits wide and needs a shift: 0x05 is thin provisioning with an anchor value of 1.
    UCHAR
    Flags; // 0x1 ThinProvisioningEnabled, 0x2 ReadZeros, 0x1C AnchorSupported, 0x20 UnmapGranularityAlignmentValid
    UCHAR Reserved1[7];
    ULONGLONG OptimalUnmapGranularity;
    ULONGLONG UnmapGranularityAlignment;
    ULONG MaxUnmapLbaCount;
    ULONG MaxUnmapBlockDescriptorCount;
} DEVICE_LB_PROVISIONING_DESCRIPTOR;
static_assert(sizeof(DEVICE_LB_PROVISIONING_DESCRIPTOR) == 40);

typedef struct _STORAGE_DEVICE_ATTRIBUTES_DESCRIPTOR {
    ULONG Version;
    ULONG Size;
    ULONGLONG Attributes;
} STORAGE_DEVICE_ATTRIBUTES_DESCRIPTOR;
static_assert(sizeof(STORAGE_DEVICE_ATTRIBUTES_DESCRIPTOR) == 16);
#define STORAGE_ATTRIBUTE_BLOCK_IO 0x2ull

typedef struct _DEVICE_MANAGE_DATA_SET_ATTRIBUTES {
    ULONG Size;
    ULONG Action;
    ULONG Flags;
    ULONG ParameterBlockOffset;
    ULONG ParameterBlockLength;
    // Offsets count from the start of this structure and lengths are in bytes. The ranges hold
    // 8-byte fields, so after these 28 bytes the first aligned place is 32; two ranges there have
    // length 32 and end the buffer at 64.
    ULONG DataSetRangesOffset;
    ULONG DataSetRangesLength;
} DEVICE_MANAGE_DATA_SET_ATTRIBUTES;
static_assert(sizeof(DEVICE_MANAGE_DATA_SET_ATTRIBUTES) == 28);
#define DeviceDsmAction_Trim 1u

// Both fields are in bytes, not sectors: sector 2048 of a 512-byte-sector disk is offset 1048576.
typedef struct _DEVICE_DATA_SET_RANGE {
    LONGLONG StartingOffset;
    ULONGLONG LengthInBytes;
} DEVICE_DATA_SET_RANGE;

typedef struct _VOLUME_GET_GPT_ATTRIBUTES_INFORMATION {
    ULONGLONG GptAttributes;
} VOLUME_GET_GPT_ATTRIBUTES_INFORMATION;

typedef struct _DISK_EXTENT {
    ULONG DiskNumber;
    LARGE_INTEGER StartingOffset;
    LARGE_INTEGER ExtentLength;
} DISK_EXTENT;
// A volume spread over several disks or regions has an extent for each. Extents start at offset 8
// and take 24 bytes, so two need 56.
typedef struct _VOLUME_DISK_EXTENTS {
    ULONG NumberOfDiskExtents;
    DISK_EXTENT Extents[1];
} VOLUME_DISK_EXTENTS;
static_assert(sizeof(VOLUME_DISK_EXTENTS) == 32);

typedef struct _VOLUME_NUMBER {
    ULONG VolumeNumber;
    // A fixed field of eight UTF-16 units; a name that fills it leaves no room for a terminator.
    WCHAR VolumeManagerName[8];
} VOLUME_NUMBER;

// Device interface classes of disks and volumes.
extern "C" const GUID GUID_DEVINTERFACE_DISK;
// Only declared here: exactly one linked object must define the value, or uses of it fail to link.
extern "C" const GUID GUID_DEVINTERFACE_VOLUME;

extern "C" {
// The partition table of a disk, read from the device itself (its geometry and its sectors):
// a new non-paged block the caller frees with ExFreePool.
NTSTATUS IoReadPartitionTableEx(PDEVICE_OBJECT DeviceObject, PDRIVE_LAYOUT_INFORMATION_EX *DriveLayout);
}
