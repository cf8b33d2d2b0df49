// Encoders for file records and their attributes. A record is assembled in memory, gets its
// update sequence and is then written whole.
//
// File record header (1024 bytes):
//   0 "FILE" | 4 update sequence offset 48 | 6 update sequence count 3 | 8 LSN 0
//   16 sequence number | 18 link count | 20 first attribute 56 | 22 flags
//   24 bytes in use | 28 bytes allocated 1024 | 32 base record 0 | 40 next instance
//   44 record number | 48 update sequence array | 56 attributes, then 0xFFFFFFFF
#pragma once

#include "ntfs_layout.h"

#define FMT_NTFS_FIRST_ATTRIBUTE 56u
#define FMT_NTFS_RECORD_USA_OFFSET 48u
#define FMT_NTFS_END_MARKER 0xFFFFFFFFu
#define FMT_NTFS_MAX_ATTRIBUTE_NAME 127u
#define FMT_NTFS_MAX_RUN_BYTES 18u // header, 8 length bytes, 8 LCN bytes, terminator

#define FMT_NTFS_RECORD_IN_USE 0x1u
#define FMT_NTFS_RECORD_DIRECTORY 0x2u
#define FMT_NTFS_RECORD_EXTEND_FILE 0x4u
#define FMT_NTFS_RECORD_VIEW_INDEX 0x8u

// Returns the status of a failed step at once.
#define FMT_NTFS_CHECK(expression)                                                                                     \
    do {                                                                                                               \
        NTSTATUS check_ = (expression);                                                                                \
        if (!NT_SUCCESS(check_))                                                                                       \
            return check_;                                                                                             \
    } while (0)

enum : ULONG {
    FmtNtfsAttrStandardInformation = 0x10,
    FmtNtfsAttrFileName = 0x30,
    FmtNtfsAttrObjectId = 0x40,
    FmtNtfsAttrSecurityDescriptor = 0x50,
    FmtNtfsAttrVolumeName = 0x60,
    FmtNtfsAttrVolumeInformation = 0x70,
    FmtNtfsAttrData = 0x80,
    FmtNtfsAttrIndexRoot = 0x90,
    FmtNtfsAttrIndexAllocation = 0xA0,
    FmtNtfsAttrBitmap = 0xB0,
};

// A record being assembled: attributes go at the cursor.
struct FmtNtfsRecordBuilder {
    UCHAR *Record; // FMT_NTFS_RECORD_SIZE bytes, zeroed
    ULONG Cursor;
};

// Header fields except bytes in use and next instance; leaves the cursor at the first attribute.
void FmtNtfsWriteRecordHeader(FmtNtfsRecordBuilder *builder, USHORT sequence, USHORT flags, ULONG recordNumber,
                              USHORT linkCount);
// Resident attribute: 24-byte header, name at 24, value at 24 + name bytes rounded up to 8.
NTSTATUS FmtNtfsWriteResidentAttr(FmtNtfsRecordBuilder *builder, ULONG type, PCSTR name, USHORT instance,
                                  const VOID *value, ULONG valueLength);
// Non-resident attribute of one run; a sparse run has no LCN bytes.
NTSTATUS FmtNtfsWriteNonResidentAttr(FmtNtfsRecordBuilder *builder, const FmtNtfsLayout *layout, ULONG type, PCSTR name,
                                     USHORT instance, FmtNtfsRun run, BOOLEAN sparse, ULONGLONG dataSize,
                                     ULONGLONG initializedSize);
// End marker, next attribute instance and bytes in use.
NTSTATUS FmtNtfsFinishRecord(FmtNtfsRecordBuilder *builder, USHORT nextInstance);

// Mapping pairs of one run; returns their length including the terminating zero.
ULONG FmtNtfsEncodeRun(ULONGLONG lcn, ULONGLONG clusters, BOOLEAN sparse, UCHAR out[FMT_NTFS_MAX_RUN_BYTES]);

// Update sequence number 1 over 512-byte strides: each stride's last word moves into the
// array at usaOffset + 2 × stride and is replaced by the number.
void FmtNtfsApplyFixups(UCHAR *block, ULONG blockBytes, ULONG usaOffset);

// ANSI name to UTF-16 (byte values as code points); STATUS_OBJECT_NAME_INVALID past capacity.
NTSTATUS FmtNtfsMakeName(PCSTR name, WCHAR *out, ULONG capacity, ULONG *characters);
