// The disk, storage and volume control codes an engine-owned volume device answers, and
// the records they carry (the platform layer has no disk headers yet; these belong there
// once it does). The mount-device ones are the platform's (nt/mountdev.h).
#pragma once

#include <ntddk.h>
#include <nt/mountdev.h>

#include <stddef.h>

// Control codes.
#define IOCTL_DISK_GET_DRIVE_GEOMETRY 0x70000u
#define IOCTL_DISK_VERIFY 0x70014u
#define IOCTL_DISK_IS_WRITABLE 0x70024u
#define IOCTL_DISK_GET_PARTITION_INFO_EX 0x70048u
#define IOCTL_DISK_INTERNAL_SET_VERIFY 0x70403u
#define IOCTL_DISK_INTERNAL_CLEAR_VERIFY 0x70407u
#define IOCTL_DISK_GET_MEDIA_TYPES 0x70C00u
#define IOCTL_DISK_GET_PARTITION_INFO 0x74004u
#define IOCTL_DISK_GET_DRIVE_LAYOUT 0x7400Cu
// Codes follow the Windows layout: device type from bit 16, required access from bit 14, function
// from bit 2, transfer method below. This one is 7 << 16, plus read access 1 << 14, plus 0x17 <<
// 2.
#define IOCTL_DISK_GET_LENGTH_INFO 0x7405Cu
#define IOCTL_DISK_CHECK_VERIFY 0x74800u
#define IOCTL_DISK_MEDIA_REMOVAL 0x74804u
#define IOCTL_DISK_EJECT_MEDIA 0x74808u
#define IOCTL_DISK_SET_PARTITION_INFO 0x7C008u
// The same function as the 0x2D4800 code further down, without the read access bit, so a handle
// opened without read access can send it.
#define IOCTL_STORAGE_CHECK_VERIFY2 0x2D0800u
#define IOCTL_STORAGE_GET_MEDIA_TYPES 0x2D0C00u
#define IOCTL_STORAGE_QUERY_PROPERTY 0x2D1400u
#define IOCTL_STORAGE_CHECK_VERIFY 0x2D4800u
#define IOCTL_STORAGE_MEDIA_REMOVAL 0x2D4804u
#define IOCTL_STORAGE_EJECT_MEDIA 0x2D4808u
#define IOCTL_STORAGE_MANAGE_DATA_SET_ATTRIBUTES 0x2D9404u
#define IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS 0x560000u
#define IOCTL_VOLUME_GET_GPT_ATTRIBUTES 0x560038u
#define IOCTL_VOLUME_ONLINE 0x56C008u

// The fixed ULONG base keeps the field at 4 bytes, which the 24-byte geometry record relies on.
enum MEDIA_TYPE : ULONG {
    RemovableMedia = 11,
    FixedMedia = 12,
};

struct DISK_GEOMETRY {
    LARGE_INTEGER Cylinders;
    MEDIA_TYPE MediaType;
    ULONG TracksPerCylinder;
    ULONG SectorsPerTrack;
    ULONG BytesPerSector;
};
// The asserts here pin layouts that callers outside the engine share; a changed field or packing
// stops the build instead of shifting the answers.
static_assert(sizeof(DISK_GEOMETRY) == 24);

struct PARTITION_INFORMATION {
    LARGE_INTEGER StartingOffset;
    LARGE_INTEGER PartitionLength;
    ULONG HiddenSectors;
    ULONG PartitionNumber;
    UCHAR PartitionType;
    BOOLEAN BootIndicator;
    BOOLEAN RecognizedPartition;
    BOOLEAN RewritePartition;
};
// The fields end at 28 bytes; the 8-byte alignment of the large integers pads the record to 32.
static_assert(sizeof(PARTITION_INFORMATION) == 32);

struct PARTITION_INFORMATION_MBR {
    UCHAR PartitionType;
    BOOLEAN BootIndicator;
    BOOLEAN RecognizedPartition;
    ULONG HiddenSectors;
    GUID PartitionId;
};

#define PARTITION_STYLE_MBR 0u

struct PARTITION_INFORMATION_EX {
    ULONG PartitionStyle;
    LARGE_INTEGER StartingOffset;
    LARGE_INTEGER PartitionLength;
    ULONG PartitionNumber;
    BOOLEAN RewritePartition;
    BOOLEAN IsServicePartition;
    // The MBR form takes 24 bytes and the byte array 112, so the array sets the union's size.
    union {
        PARTITION_INFORMATION_MBR Mbr;
        UCHAR Gpt[112];
    };
};
static_assert(sizeof(PARTITION_INFORMATION_EX) == 144);
// The style is followed by 4 bytes of padding, and the two flags at 28 and 29 by 2, which puts the
// union at 32; with its 112 bytes that makes 144.
static_assert(offsetof(PARTITION_INFORMATION_EX, Mbr) == 32);

struct DRIVE_LAYOUT_INFORMATION {
    ULONG PartitionCount;
    ULONG Signature;
    // Declared with one entry, the number the device reports: 8 bytes of head plus 32.
    PARTITION_INFORMATION PartitionEntry[1];
};
static_assert(sizeof(DRIVE_LAYOUT_INFORMATION) == 40);

struct STORAGE_PROPERTY_QUERY {
    ULONG PropertyId;
    ULONG QueryType;
    UCHAR AdditionalParameters[4];
};
// Also the least input a property query must bring.
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12);

#define StorageDeviceSeekPenaltyProperty 7u
#define StorageDeviceTrimProperty 8u
#define StorageDeviceLBProvisioningProperty 11u
#define StorageDeviceAttributesProperty 55u

// The seek-penalty and trim descriptors share one shape.
struct DEVICE_FLAG_DESCRIPTOR {
    ULONG Version;
    ULONG Size;
    // One byte, padded to 4, so the descriptor reports a size of 12 and not 9.
    BOOLEAN Flag;
};
static_assert(sizeof(DEVICE_FLAG_DESCRIPTOR) == 12);

struct DEVICE_LB_PROVISIONING_DESCRIPTOR {
    ULONG Version;
    ULONG Size;
    UCHAR Flags; // 0x20: UnmapGranularityAlignmentValid
    UCHAR Reserved1[7];
    ULONGLONG OptimalUnmapGranularity;
    ULONGLONG UnmapGranularityAlignment;
    ULONG MaxUnmapLbaCount;
    ULONG MaxUnmapBlockDescriptorCount;
};
static_assert(sizeof(DEVICE_LB_PROVISIONING_DESCRIPTOR) == 40);

struct STORAGE_DEVICE_ATTRIBUTES_DESCRIPTOR {
    ULONG Version;
    ULONG Size;
    ULONGLONG Attributes;
};
static_assert(sizeof(STORAGE_DEVICE_ATTRIBUTES_DESCRIPTOR) == 16);
#define STORAGE_ATTRIBUTE_BLOCK_IO 0x2ull

struct DEVICE_MANAGE_DATA_SET_ATTRIBUTES {
    ULONG Size;
    ULONG Action;
    ULONG Flags;
    ULONG ParameterBlockOffset;
    ULONG ParameterBlockLength;
    // Counted from the start of this record, in bytes, as is the parameter block's offset.
    ULONG DataSetRangesOffset;
    ULONG DataSetRangesLength;
};
static_assert(sizeof(DEVICE_MANAGE_DATA_SET_ATTRIBUTES) == 28);
#define DeviceDsmAction_Trim 1u

// The disk number is padded to 8 bytes, so an extent takes 24 and the record below, with its
// padded count, 32.
struct DISK_EXTENT {
    ULONG DiskNumber;
    LARGE_INTEGER StartingOffset;
    LARGE_INTEGER ExtentLength;
};
struct VOLUME_DISK_EXTENTS {
    ULONG NumberOfDiskExtents;
    DISK_EXTENT Extents[1];
};
static_assert(sizeof(VOLUME_DISK_EXTENTS) == 32);
