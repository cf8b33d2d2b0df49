// $Extend (record 11) and the files it holds: $Quota, $ObjId and $Reparse (records 24 to 26).
#include "ntfs_index.h"
#include "ntfs_record.h"
#include "ntfs_security.h"
#include "ntfs_system_files.h"

namespace {

// Used twice for each child, in its own record and in its index entry under $Extend, so both
// places show the same attributes.
constexpr ULONG kExtendChildAttributes = FMT_NTFS_FILE_SYSTEM | FMT_NTFS_FILE_ARCHIVE | FMT_NTFS_FILE_VIEW_INDEX;
constexpr USHORT kExtendChildFlags = FMT_NTFS_RECORD_IN_USE | FMT_NTFS_RECORD_EXTEND_FILE | FMT_NTFS_RECORD_VIEW_INDEX;
// A constant rather than the layout's TimeStamp, so both quota control entries carry this value on
// every volume.
constexpr ULONGLONG kQuotaChangeTime = 0x01CAA1F7DC63C300ull;

// Parent reference of the three child files. It goes into the file name in the child's record and
// into the key of its entry in $Extend's index, and the two copies have to agree.
ULONGLONG ExtendReference() {
    return FmtNtfsSystemReference(FmtNtfsRecordExtend);
}

// Header, SI 72 and file name of a file under $Extend.
NTSTATUS StartExtendChild(FmtNtfsRecordBuilder *b, const FmtNtfsLayout *l, ULONG record, PCSTR name) {
    // Sequence number 1 must match FmtNtfsFileReference(child.Record, 1) in the $Extend index, or
    // the directory entry would refer to a stale record. The header has to come first because it
    // puts the cursor at the first attribute.
    FmtNtfsWriteRecordHeader(b, 1, kExtendChildFlags, record, 1);
    FMT_NTFS_CHECK(FmtNtfsAddStandardInfo(b, l, kExtendChildAttributes, TRUE, FMT_NTFS_SECURITY_ID_DIRECTORIES, 0));
    return FmtNtfsAddFileName(b, l, name, ExtendReference(), 0, 0, kExtendChildAttributes, 1);
}

// A resident view-index root named name over the given entries (end entry appended here).
NTSTATUS AddViewRoot(FmtNtfsRecordBuilder *b, const FmtNtfsLayout *l, PCSTR name, USHORT instance, ULONG collation,
                     UCHAR *entries, ULONG length) {
    // The end entry is written into the caller's own buffer, so entries needs 16 spare bytes past
    // length. The largest caller is $Q with 160 bytes: 160 + 16 = 176 for the entries, and 32 +
    // 176 = 208 for the value, which fits root.
    length += FmtNtfsBuildEndEntry(entries + length);
    UCHAR root[256];
    ULONG rootLength = FmtNtfsBuildIndexRoot(root, l, 0, collation, 0, entries, length);
    return FmtNtfsWriteResidentAttr(b, FmtNtfsAttrIndexRoot, name, instance, root, rootLength);
}

// Quota control entry: version 2, flags 1 (default limits), no usage, no limits.
void PutQuotaControl(UCHAR *out) {
    // Offsets 8 and 40 are not written here. They stay zero because FmtNtfsPutViewEntryHeader
    // cleared the whole entry, so that call has to come before this one.
    FmtNtfsPut32(out + 0, 2);
    FmtNtfsPut32(out + 4, 1);
    FmtNtfsPut64(out + 16, kQuotaChangeTime);
    FmtNtfsPut64(out + 24, ~0ull);
    FmtNtfsPut64(out + 32, ~0ull);
}

} // namespace

NTSTATUS FmtNtfsBuildExtendRecord(const FmtNtfsLayout *l, UCHAR *record) {
    struct Child {
        PCSTR Name;
        ULONG Record;
    };
    // In collation order of the up-cased names.
    const Child children[] = {
        {"$ObjId", FmtNtfsRecordObjId}, {"$Quota", FmtNtfsRecordQuota}, {"$Reparse", FmtNtfsRecordReparse}};
    FmtNtfsRecordBuilder b{record, 0};
    // The sequence number equals the record number here, while the children start at 1.
    FmtNtfsWriteRecordHeader(&b, FmtNtfsRecordExtend, FMT_NTFS_RECORD_IN_USE | FMT_NTFS_RECORD_DIRECTORY,
                             FmtNtfsRecordExtend, 1);
    FMT_NTFS_CHECK(FmtNtfsAddStandardInfo(&b, l, FMT_NTFS_FILE_SYSTEM, TRUE, FMT_NTFS_SECURITY_ID_DIRECTORIES, 0));
    FMT_NTFS_CHECK(FmtNtfsAddFileName(&b, l, "$Extend", FmtNtfsRootReference(), 0, 0,
                                      FMT_NTFS_FILE_SYSTEM | FMT_NTFS_FILE_DIRECTORY, 1));
    // A name of n characters takes 82 + 2n bytes rounded up to 8: 96 for $ObjId, 96 for $Quota and
    // 104 for $Reparse. With the 16-byte end entry that is 312 of the 320 bytes. Another child
    // needs a larger buffer here and in root.
    UCHAR entries[320];
    ULONG at = 0;
    for (const Child &child : children) {
        ULONG length;
        FMT_NTFS_CHECK(FmtNtfsBuildIndexEntry(entries + at, &length, child.Name, FmtNtfsFileReference(child.Record, 1),
                                              0, 0, kExtendChildAttributes, l->TimeStamp, ExtendReference()));
        at += length;
    }
    at += FmtNtfsBuildEndEntry(entries + at);
    UCHAR root[352];
    // The root header adds 32 bytes, so the 312 bytes of entries become a value of 344, within the
    // 352 reserved.
    ULONG rootLength =
        FmtNtfsBuildIndexRoot(root, l, FmtNtfsAttrFileName, FMT_NTFS_COLLATION_FILE_NAME, 0, entries, at);
    FMT_NTFS_CHECK(FmtNtfsWriteResidentAttr(&b, FmtNtfsAttrIndexRoot, "$I30", 2, root, rootLength));
    return FmtNtfsFinishRecord(&b, 3);
}

NTSTATUS FmtNtfsBuildQuotaRecord(const FmtNtfsLayout *l, UCHAR *record) {
    FmtNtfsRecordBuilder b{record, 0};
    FMT_NTFS_CHECK(StartExtendChild(&b, l, FmtNtfsRecordQuota, "$Quota"));

    // $O: owner SID to owner id.
    UCHAR entries[192];
    // The 16-byte SID key sits at 16, directly after the entry header, so the data starts at 32.
    // Four bytes of data end at 36, and the entry is filled up to 40 to stay a multiple of 8.
    FmtNtfsPutViewEntryHeader(entries, 32, 4, 40, 16);
    FmtNtfsPutAdministratorsSid(entries + 16);
    FmtNtfsPut32(entries + 32, 0x100);
    FmtNtfsPut32(entries + 36, 0x20);
    // $O is written before $Q although its instance number is higher, because NTFS orders
    // attributes of one type by name. The root is copied into the record, so entries can be reused
    // afterwards.
    FMT_NTFS_CHECK(AddViewRoot(&b, l, "$O", 3, FMT_NTFS_COLLATION_SID, entries, 40));

    // $Q: owner id to quota control entry; id 1 holds the defaults, 0x100 the administrators.
    FmtNtfsPutViewEntryHeader(entries, 20, 48, 72, 4);
    FmtNtfsPut32(entries + 16, 1);
    PutQuotaControl(entries + 20);
    // The data runs from 20 to 68, so these four bytes lie outside it and fill the entry up to 72.
    FmtNtfsPut32(entries + 68, 0x00020000);
    UCHAR *second = entries + 72;
    // This control entry also carries the owner's SID: 48 fixed bytes plus 16 make 64. Starting at
    // 20 they end at 84, rounded up to 88.
    FmtNtfsPutViewEntryHeader(second, 20, 64, 88, 4);
    FmtNtfsPut32(second + 16, 0x100);
    PutQuotaControl(second + 20);
    FmtNtfsPutAdministratorsSid(second + 68);
    // 160 is 72 + 88, the two entries without the end entry. Id 1 must stay ahead of 0x100, since
    // the index is ordered by numeric key.
    FMT_NTFS_CHECK(AddViewRoot(&b, l, "$Q", 2, FMT_NTFS_COLLATION_ULONG, entries, 160));
    return FmtNtfsFinishRecord(&b, 4);
}

NTSTATUS FmtNtfsBuildObjIdRecord(const FmtNtfsLayout *l, UCHAR *record) {
    FmtNtfsRecordBuilder b{record, 0};
    FMT_NTFS_CHECK(StartExtendChild(&b, l, FmtNtfsRecordObjId, "$ObjId"));
    // $O: the volume's object id to the file that carries it.
    UCHAR entries[112];
    // Key at 16 to 32, data at 32 to 88. Of the 56 data bytes just the leading 8-byte file
    // reference is set below, and the other 48 stay zero.
    FmtNtfsPutViewEntryHeader(entries, 32, 56, 88, 16);
    for (ULONG i = 0; i < 16; ++i)
        entries[16 + i] = l->VolumeObjectId[i];
    FmtNtfsPut64(entries + 32, FmtNtfsSystemReference(FmtNtfsRecordVolume));
    FMT_NTFS_CHECK(AddViewRoot(&b, l, "$O", 2, FMT_NTFS_COLLATION_ULONGS, entries, 88));
    return FmtNtfsFinishRecord(&b, 3);
}

NTSTATUS FmtNtfsBuildReparseRecord(const FmtNtfsLayout *l, UCHAR *record) {
    FmtNtfsRecordBuilder b{record, 0};
    FMT_NTFS_CHECK(StartExtendChild(&b, l, FmtNtfsRecordReparse, "$Reparse"));
    UCHAR entries[16];
    // No reparse points exist yet, so the length is 0 and the buffer holds just the end entry that
    // AddViewRoot appends.
    FMT_NTFS_CHECK(AddViewRoot(&b, l, "$R", 2, FMT_NTFS_COLLATION_ULONGS, entries, 0));
    return FmtNtfsFinishRecord(&b, 3);
}
