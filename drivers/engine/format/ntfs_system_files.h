// The system files of a new volume: MFT records 0 to 26, each assembled into its slot of the
// in-memory MFT image.
#pragma once

#include "ntfs_bytes.h"
#include "ntfs_layout.h"

enum : ULONG {
    FmtNtfsRecordMft = 0,
    FmtNtfsRecordMftMirr = 1,
    FmtNtfsRecordLogFile = 2,
    FmtNtfsRecordVolume = 3,
    FmtNtfsRecordAttrDef = 4,
    FmtNtfsRecordRoot = 5,
    FmtNtfsRecordBitmap = 6,
    FmtNtfsRecordBoot = 7,
    FmtNtfsRecordBadClus = 8,
    FmtNtfsRecordSecure = 9,
    FmtNtfsRecordUpcase = 10,
    FmtNtfsRecordExtend = 11,
    FmtNtfsRecordFirstReserved = 12,
    FmtNtfsRecordFirstFree = 16,
    FmtNtfsRecordQuota = 24,
    FmtNtfsRecordObjId = 25,
    FmtNtfsRecordReparse = 26,
    FmtNtfsSystemRecords = 27,
};

#define FMT_NTFS_FILE_SYSTEM 0x6u // hidden and system
#define FMT_NTFS_FILE_ARCHIVE 0x20u
#define FMT_NTFS_FILE_NOT_INDEXED 0x2000u
#define FMT_NTFS_ROOT_ATTRIBUTES (FMT_NTFS_FILE_SYSTEM | FMT_NTFS_FILE_ARCHIVE | FMT_NTFS_FILE_NOT_INDEXED)
#define FMT_NTFS_FILE_DIRECTORY 0x10000000u  // file-name index present
#define FMT_NTFS_FILE_VIEW_INDEX 0x20000000u // view index present
#define FMT_NTFS_SECURITY_ID_FILES 0x100u
#define FMT_NTFS_SECURITY_ID_DIRECTORIES 0x101u

// Most system files carry their record number as sequence number.
inline ULONGLONG FmtNtfsSystemReference(ULONG record) {
    return FmtNtfsFileReference(record, record);
}
inline ULONGLONG FmtNtfsRootReference() {
    return FmtNtfsSystemReference(FmtNtfsRecordRoot);
}

// Every record of the MFT image as an empty, unused record (sequence 1, no update sequence).
void FmtNtfsInitMftRecords(const FmtNtfsLayout *layout, UCHAR *mft, ULONG records);

// Records 0 to 26 into the MFT image (record n at mft + 1024 × n), update sequences applied.
NTSTATUS FmtNtfsBuildSystemRecords(const FmtNtfsLayout *layout, UCHAR *mft);

// Records 11 and 24 to 26: $Extend and the files it holds.
NTSTATUS FmtNtfsBuildExtendRecord(const FmtNtfsLayout *layout, UCHAR *record);
NTSTATUS FmtNtfsBuildQuotaRecord(const FmtNtfsLayout *layout, UCHAR *record);
NTSTATUS FmtNtfsBuildObjIdRecord(const FmtNtfsLayout *layout, UCHAR *record);
NTSTATUS FmtNtfsBuildReparseRecord(const FmtNtfsLayout *layout, UCHAR *record);

struct FmtNtfsRecordBuilder;

// The two attributes every system record starts with.
NTSTATUS FmtNtfsAddStandardInfo(FmtNtfsRecordBuilder *builder, const FmtNtfsLayout *layout, ULONG fileAttributes,
                                BOOLEAN longForm, ULONG securityId, USHORT instance);
NTSTATUS FmtNtfsAddFileName(FmtNtfsRecordBuilder *builder, const FmtNtfsLayout *layout, PCSTR name,
                            ULONGLONG parentReference, ULONGLONG allocatedSize, ULONGLONG dataSize,
                            ULONG fileAttributes, USHORT instance);
