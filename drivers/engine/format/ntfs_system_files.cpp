// MFT records 0 to 10 and the pass that fills the whole MFT image.
#include "ntfs_system_files.h"

#include "format_env.h"

#include "ntfs_index.h"
#include "ntfs_record.h"
#include "ntfs_security.h"
#include "ntfs_values.h"

// The buffer has room for the long form, so either form fits, and the length that
// FmtNtfsBuildStandardInfo returns decides how much is stored. The short form has no field for
// securityId, so whatever is passed there is dropped.
NTSTATUS FmtNtfsAddStandardInfo(FmtNtfsRecordBuilder *builder, const FmtNtfsLayout *layout, ULONG fileAttributes,
                                BOOLEAN longForm, ULONG securityId, USHORT instance) {
    UCHAR value[FMT_NTFS_SI_LONG];
    ULONG length = FmtNtfsBuildStandardInfo(value, layout->TimeStamp, fileAttributes, longForm, securityId);
    return FmtNtfsWriteResidentAttr(builder, FmtNtfsAttrStandardInformation, nullptr, instance, value, length);
}

// The value is built on the stack and then stored as a resident attribute: "$MFT" takes 66 + 2 × 4
// = 74 bytes. A name that FmtNtfsFillFileName refuses fails the call before anything is added to
// the record.
NTSTATUS FmtNtfsAddFileName(FmtNtfsRecordBuilder *builder, const FmtNtfsLayout *layout, PCSTR name,
                            ULONGLONG parentReference, ULONGLONG allocatedSize, ULONGLONG dataSize,
                            ULONG fileAttributes, USHORT instance) {
    UCHAR value[FMT_NTFS_FILE_NAME_MAX];
    ULONG length;
    FMT_NTFS_CHECK(FmtNtfsFillFileName(value, &length, allocatedSize, dataSize, name, parentReference, fileAttributes,
                                       layout->TimeStamp));
    return FmtNtfsWriteResidentAttr(builder, FmtNtfsAttrFileName, nullptr, instance, value, length);
}

namespace {

// Names for the bare BOOLEAN arguments below: this pair picks the form of the standard
// information, the next pair the kind of run.
constexpr BOOLEAN kLong = TRUE;
constexpr BOOLEAN kShort = FALSE;
constexpr BOOLEAN kSparse = TRUE;
constexpr BOOLEAN kAllocated = FALSE;

// Size of the whole run, including any slack in its last cluster: 2 clusters of 4096 bytes give
// 8192.
ULONGLONG RunBytes(const FmtNtfsLayout *layout, const FmtNtfsRun &run) {
    return run.Clusters * layout->ClusterSize;
}

// A record that holds only one file's data in one run: SI 72, file name, unnamed $DATA.
struct DataFile {
    // Goes into the record header, so it must be the number of the slot the record is built in.
    ULONG Record;
    PCSTR Name;
    ULONGLONG NameAllocated, NameData; // sizes the file name claims
    // Must be the same run that the volume pass writes the data to, as the record is the only link
    // to it.
    FmtNtfsRun Run;
    // Passed for both size arguments of $DATA. It can be less than the run, as for $Bitmap, whose
    // size is counted in bytes and not in clusters.
    ULONGLONG DataSize;
    // Instances must differ within one record. The standard information has 0, and NextInstance
    // must be above every instance in use.
    USHORT FileNameInstance, DataInstance, NextInstance;
};

// The slot arrives zeroed from at(). Attributes go in by rising type code, the order NTFS keeps
// within a record: standard information 0x10, file name 0x30, $DATA 0x80. FmtNtfsFinishRecord
// closes the record, so a new attribute has to go before it and in its place by type.
NTSTATUS BuildDataFile(const FmtNtfsLayout *layout, UCHAR *record, const DataFile &file, BOOLEAN longSi,
                       USHORT sequence) {
    FmtNtfsRecordBuilder b{record, 0};
    FmtNtfsWriteRecordHeader(&b, sequence, FMT_NTFS_RECORD_IN_USE, file.Record, 1);
    FMT_NTFS_CHECK(FmtNtfsAddStandardInfo(&b, layout, FMT_NTFS_FILE_SYSTEM, longSi, FMT_NTFS_SECURITY_ID_FILES, 0));
    FMT_NTFS_CHECK(FmtNtfsAddFileName(&b, layout, file.Name, FmtNtfsRootReference(), file.NameAllocated, file.NameData,
                                      FMT_NTFS_FILE_SYSTEM, file.FileNameInstance));
    FMT_NTFS_CHECK(FmtNtfsWriteNonResidentAttr(&b, layout, FmtNtfsAttrData, nullptr, file.DataInstance, file.Run,
                                               kAllocated, file.DataSize, file.DataSize));
    return FmtNtfsFinishRecord(&b, file.NextInstance);
}

// The sequence is 1 and not the record number, because in NTFS a sequence of 0 means that none is
// set. The instances do not follow the order of the attributes; they only have to be unique and
// below the 4 given at the end.
NTSTATUS BuildMftRecord(const FmtNtfsLayout *l, UCHAR *record) {
    FmtNtfsRecordBuilder b{record, 0};
    FmtNtfsWriteRecordHeader(&b, 1, FMT_NTFS_RECORD_IN_USE, FmtNtfsRecordMft, 1);
    FMT_NTFS_CHECK(FmtNtfsAddStandardInfo(&b, l, FMT_NTFS_FILE_SYSTEM, kLong, FMT_NTFS_SECURITY_ID_FILES, 0));
    FMT_NTFS_CHECK(
        FmtNtfsAddFileName(&b, l, "$MFT", FmtNtfsRootReference(), l->MftBytes, l->MftBytes, FMT_NTFS_FILE_SYSTEM, 2));
    // Both sizes are MftBytes, the length of the image that WriteMft sends to the disk, so the two
    // must change together.
    FMT_NTFS_CHECK(
        FmtNtfsWriteNonResidentAttr(&b, l, FmtNtfsAttrData, nullptr, 1, l->Mft, kAllocated, l->MftBytes, l->MftBytes));
    ULONGLONG bitmapBytes = RunBytes(l, l->MftBitmap);
    FMT_NTFS_CHECK(FmtNtfsWriteNonResidentAttr(&b, l, FmtNtfsAttrBitmap, nullptr, 3, l->MftBitmap, kAllocated,
                                               bitmapBytes, bitmapBytes));
    return FmtNtfsFinishRecord(&b, 4);
}

// The object id and the label are read from the layout, so both must be set before this runs;
// FmtNtfsBuildVolume takes the object id just before the MFT is built.
NTSTATUS BuildVolumeRecord(const FmtNtfsLayout *l, UCHAR *record) {
    FmtNtfsRecordBuilder b{record, 0};
    FmtNtfsWriteRecordHeader(&b, FmtNtfsRecordVolume, FMT_NTFS_RECORD_IN_USE, FmtNtfsRecordVolume, 1);
    // The short form has no security id, so the record carries its own descriptor in the attribute
    // of instance 2.
    FMT_NTFS_CHECK(FmtNtfsAddStandardInfo(&b, l, FMT_NTFS_FILE_SYSTEM, kShort, 0, 0));
    FMT_NTFS_CHECK(FmtNtfsAddFileName(&b, l, "$Volume", FmtNtfsRootReference(), 0, 0, FMT_NTFS_FILE_SYSTEM, 1));
    FMT_NTFS_CHECK(FmtNtfsWriteResidentAttr(&b, FmtNtfsAttrObjectId, nullptr, 6, l->VolumeObjectId, 16));
    UCHAR descriptor[FMT_NTFS_VOLUME_DESCRIPTOR_BYTES];
    ULONG descriptorLength = FmtNtfsBuildVolumeDescriptor(descriptor);
    FMT_NTFS_CHECK(
        FmtNtfsWriteResidentAttr(&b, FmtNtfsAttrSecurityDescriptor, nullptr, 2, descriptor, descriptorLength));
    // A label that does not convert, or does not fit in FMT_NTFS_MAX_LABEL units, is expected to
    // fail here and with it the whole record.
    WCHAR label[FMT_NTFS_MAX_LABEL];
    USHORT labelChars;
    FMT_NTFS_CHECK(FmtLabelToUtf16(l->Label, label, FMT_NTFS_MAX_LABEL, &labelChars));
    UCHAR name[2 * FMT_NTFS_MAX_LABEL];
    // Each unit is stored as two bytes in disk order, so a label of 4 units gives a value of 8
    // bytes. With no units the name attribute is still written, with an empty value.
    for (USHORT i = 0; i < labelChars; ++i)
        FmtNtfsPut16(name + 2 * i, label[i]);
    FMT_NTFS_CHECK(FmtNtfsWriteResidentAttr(&b, FmtNtfsAttrVolumeName, nullptr, 4, name, 2 * labelChars));
    UCHAR information[12] = {};
    // Byte 8 is the major version and byte 9 the minor one. The flags in bytes 10 and 11 stay 0,
    // which marks the volume as not dirty.
    information[8] = 3; // NTFS 3.1
    information[9] = 1;
    FMT_NTFS_CHECK(FmtNtfsWriteResidentAttr(&b, FmtNtfsAttrVolumeInformation, nullptr, 5, information, 12));
    // The unnamed $DATA is present but empty; its type 0x80 puts it after the volume information
    // at 0x70.
    FMT_NTFS_CHECK(FmtNtfsWriteResidentAttr(&b, FmtNtfsAttrData, nullptr, 3, nullptr, 0));
    return FmtNtfsFinishRecord(&b, 7);
}

// The sequence 5 must stay equal to the one in FmtNtfsRootReference, which the file names here use
// as parent reference; otherwise those references would count as stale.
NTSTATUS BuildRootRecord(const FmtNtfsLayout *l, UCHAR *record) {
    FmtNtfsRecordBuilder b{record, 0};
    FmtNtfsWriteRecordHeader(&b, FmtNtfsRecordRoot, FMT_NTFS_RECORD_IN_USE | FMT_NTFS_RECORD_DIRECTORY,
                             FmtNtfsRecordRoot, 1);
    FMT_NTFS_CHECK(FmtNtfsAddStandardInfo(&b, l, FMT_NTFS_ROOT_ATTRIBUTES, kShort, 0, 0));
    // The root is its own parent, under the name ".".
    FMT_NTFS_CHECK(FmtNtfsAddFileName(&b, l, ".", FmtNtfsRootReference(), 0, 0,
                                      FMT_NTFS_FILE_SYSTEM | FMT_NTFS_FILE_ARCHIVE | FMT_NTFS_FILE_DIRECTORY, 1));
    // At 4140 bytes the descriptor cannot fit in a 1024-byte record, so it has a run of its own,
    // which the volume pass fills.
    FMT_NTFS_CHECK(FmtNtfsWriteNonResidentAttr(&b, l, FmtNtfsAttrSecurityDescriptor, nullptr, 2, l->RootSecurity,
                                               kAllocated, FMT_NTFS_ROOT_DESCRIPTOR_BYTES,
                                               FMT_NTFS_ROOT_DESCRIPTOR_BYTES));
    // The root's entries live in its one index block: the root holds only a pointer to it.
    UCHAR entry[24] = {};
    // The entry is a 16-byte header and the 8-byte number of the child block. It has no key, as
    // the last entry of a node never does, and the block number stays 0, the first block of the
    // index allocation.
    FmtNtfsPut16(entry + 8, 24);
    FmtNtfsPut32(entry + 12, FMT_NTFS_INDEX_ENTRY_NODE | FMT_NTFS_INDEX_ENTRY_LAST);
    // 32 bytes of index root and index header come before the entries, so the value is 32 + 24 =
    // 56 bytes.
    UCHAR root[32 + sizeof entry];
    ULONG rootLength = FmtNtfsBuildIndexRoot(root, l, FmtNtfsAttrFileName, FMT_NTFS_COLLATION_FILE_NAME,
                                             FMT_NTFS_INDEX_ROOT_LARGE, entry, sizeof entry);
    FMT_NTFS_CHECK(FmtNtfsWriteResidentAttr(&b, FmtNtfsAttrIndexRoot, "$I30", 3, root, rootLength));
    ULONGLONG indexBytes = RunBytes(l, l->RootIndex);
    FMT_NTFS_CHECK(FmtNtfsWriteNonResidentAttr(&b, l, FmtNtfsAttrIndexAllocation, "$I30", 5, l->RootIndex, kAllocated,
                                               indexBytes, indexBytes));
    // Bit 0 marks block 0 as used, the block the root entry points to. Without it the block would
    // count as free and could be handed out again.
    const UCHAR blocksInUse[8] = {1};
    FMT_NTFS_CHECK(FmtNtfsWriteResidentAttr(&b, FmtNtfsAttrBitmap, "$I30", 4, blocksInUse, sizeof blocksInUse));
    return FmtNtfsFinishRecord(&b, 6);
}

NTSTATUS BuildBadClusRecord(const FmtNtfsLayout *l, UCHAR *record) {
    FmtNtfsRecordBuilder b{record, 0};
    FmtNtfsWriteRecordHeader(&b, FmtNtfsRecordBadClus, FMT_NTFS_RECORD_IN_USE, FmtNtfsRecordBadClus, 1);
    FMT_NTFS_CHECK(FmtNtfsAddStandardInfo(&b, l, FMT_NTFS_FILE_SYSTEM, kLong, FMT_NTFS_SECURITY_ID_FILES, 0));
    FMT_NTFS_CHECK(FmtNtfsAddFileName(&b, l, "$BadClus", FmtNtfsRootReference(), 0, 0, FMT_NTFS_FILE_SYSTEM, 3));
    // The unnamed $DATA must come before "$Bad", as attributes of one type are ordered by name.
    FMT_NTFS_CHECK(FmtNtfsWriteResidentAttr(&b, FmtNtfsAttrData, nullptr, 2, nullptr, 0));
    // One sparse run over the whole volume: no bad cluster is known.
    FmtNtfsRun whole{0, l->VolumeSize / l->ClusterSize};
    FMT_NTFS_CHECK(FmtNtfsWriteNonResidentAttr(&b, l, FmtNtfsAttrData, "$Bad", 1, whole, kSparse, 0, 0));
    return FmtNtfsFinishRecord(&b, 4);
}

// The view-index mark is needed twice, in the record flags and in the file attributes, because the
// indexes here are over security data and not over file names.
NTSTATUS BuildSecureRecord(const FmtNtfsLayout *l, UCHAR *record) {
    constexpr ULONG kAttributes = FMT_NTFS_FILE_SYSTEM | FMT_NTFS_FILE_VIEW_INDEX;
    FmtNtfsRecordBuilder b{record, 0};
    FmtNtfsWriteRecordHeader(&b, FmtNtfsRecordSecure, FMT_NTFS_RECORD_IN_USE | FMT_NTFS_RECORD_VIEW_INDEX,
                             FmtNtfsRecordSecure, 1);
    FMT_NTFS_CHECK(FmtNtfsAddStandardInfo(&b, l, kAttributes, kLong, FMT_NTFS_SECURITY_ID_DIRECTORIES, 0));
    FMT_NTFS_CHECK(FmtNtfsAddFileName(&b, l, "$Secure", FmtNtfsRootReference(), 0, 0, kAttributes, 1));
    // The size is the mirror offset 0x40000 plus 0xFC = 252 bytes: the first entry of 124 bytes is
    // padded to 128, and the second ends at 128 + 124.
    FMT_NTFS_CHECK(FmtNtfsWriteNonResidentAttr(&b, l, FmtNtfsAttrData, "$SDS", 2, l->Sds, kAllocated,
                                               FMT_NTFS_SDS_DATA_SIZE, FMT_NTFS_SDS_DATA_SIZE));
    UCHAR entries[160];
    // Room for the 32 bytes of headers and all 160 bytes of entries. Both buffers are used again
    // for $SII, so $SDH must be in the record before they are refilled.
    UCHAR root[192];
    ULONG length = FmtNtfsBuildSdhEntries(entries);
    // The indexed attribute type is 0, as a view index covers no attribute. Both indexes fit in
    // their roots, so neither has an index allocation or a bitmap.
    ULONG rootLength = FmtNtfsBuildIndexRoot(root, l, 0, FMT_NTFS_COLLATION_SECURITY_HASH, 0, entries, length);
    // $SDH goes before $SII, since both are index roots and the name decides the order.
    FMT_NTFS_CHECK(FmtNtfsWriteResidentAttr(&b, FmtNtfsAttrIndexRoot, "$SDH", 4, root, rootLength));
    length = FmtNtfsBuildSiiEntries(entries);
    rootLength = FmtNtfsBuildIndexRoot(root, l, 0, FMT_NTFS_COLLATION_ULONG, 0, entries, length);
    FMT_NTFS_CHECK(FmtNtfsWriteResidentAttr(&b, FmtNtfsAttrIndexRoot, "$SII", 5, root, rootLength));
    return FmtNtfsFinishRecord(&b, 7);
}

// Records 12 to 15 are kept for later system files; 16 to 23 are free.
NTSTATUS BuildReservedRecords(const FmtNtfsLayout *l, UCHAR *mft) {
    // Runs over records 12 to 23 and stops below the quota record, so it cannot touch records 24
    // to 26.
    for (ULONG n = FmtNtfsRecordFirstReserved; n < FmtNtfsRecordQuota; ++n) {
        FmtNtfsRecordBuilder b{mft + n * FMT_NTFS_RECORD_SIZE, 0};
        // The slot still holds the empty record from FmtNtfsInitMftRecords, and its bytes must not
        // show through in the new one.
        for (ULONG i = 0; i < FMT_NTFS_RECORD_SIZE; ++i)
            b.Record[i] = 0;
        // True for 12 to 15. Records 16 to 23 get no in-use flag, which agrees with the clear bits
        // 16 to 23 of FMT_NTFS_MFT_BITMAP_IN_USE.
        BOOLEAN reserved = n < FmtNtfsRecordFirstFree;
        FmtNtfsWriteRecordHeader(&b, static_cast<USHORT>(n), reserved ? FMT_NTFS_RECORD_IN_USE : 0, reserved ? n : 0,
                                 reserved ? 0 : 1);
        FMT_NTFS_CHECK(FmtNtfsAddStandardInfo(&b, l, FMT_NTFS_FILE_SYSTEM, kShort, 0, 0));
        // Only the reserved records get an empty $DATA; the free ones end after the standard
        // information. Both close with next instance 2.
        if (reserved)
            FMT_NTFS_CHECK(FmtNtfsWriteResidentAttr(&b, FmtNtfsAttrData, nullptr, 1, nullptr, 0));
        FMT_NTFS_CHECK(FmtNtfsFinishRecord(&b, 2));
    }
    return STATUS_SUCCESS;
}

} // namespace

// Must run before FmtNtfsBuildSystemRecords, since it writes a header into every slot from record
// 0 on. The slots from 27 on keep this form, so that each one already has a valid header with its
// own number.
void FmtNtfsInitMftRecords(const FmtNtfsLayout *layout, UCHAR *mft, ULONG records) {
    for (ULONG n = 0; n < records; ++n) {
        FmtNtfsRecordBuilder b{mft + n * FMT_NTFS_RECORD_SIZE, 0};
        FmtNtfsWriteRecordHeader(&b, 1, 0, n, 0);
        FmtNtfsFinishRecord(&b, 0);
    }
}

// The image must hold at least 27 records, 27648 bytes, and the layout must already have its time
// stamp and object id. Each slot is cleared and built on its own, and the update sequences come
// last, over all 27 at once.
NTSTATUS FmtNtfsBuildSystemRecords(const FmtNtfsLayout *l, UCHAR *mft) {
    // Clears the slot before handing it out, which removes the empty record put there earlier.
    // Calling it again for a finished record would erase that record.
    auto at = [mft](ULONG record) {
        UCHAR *r = mft + record * FMT_NTFS_RECORD_SIZE;
        for (ULONG i = 0; i < FMT_NTFS_RECORD_SIZE; ++i)
            r[i] = 0;
        return r;
    };
    ULONGLONG logBytes = RunBytes(l, l->LogFile);
    ULONGLONG mirrorBytes = RunBytes(l, l->Mirror);
    ULONGLONG upcaseBytes = RunBytes(l, l->Upcase);
    ULONGLONG bootBytes = RunBytes(l, l->Boot);
    // 4096 is the size of four records. The name keeps it while $DATA covers the whole run, so
    // with one 64 KiB cluster the name says 4096 and the data 65536.
    const DataFile mirror{FmtNtfsRecordMftMirr, "$MFTMirr", 4096, 4096, l->Mirror, mirrorBytes, 2, 1, 3};
    const DataFile logFile{FmtNtfsRecordLogFile, "$LogFile", logBytes, logBytes, l->LogFile, logBytes, 2, 1, 3};
    // The data size is the exact length of the table and not of its run, so the rest of the last
    // cluster lies past the end of the file.
    const DataFile attrDef{
        FmtNtfsRecordAttrDef, "$AttrDef", 4096, FMT_NTFS_ATTRDEF_BYTES, l->AttrDef, FMT_NTFS_ATTRDEF_BYTES, 2, 1, 4};
    const DataFile bitmap{
        FmtNtfsRecordBitmap, "$Bitmap", 4096, l->ClusterBitmapBytes, l->Bitmap, l->ClusterBitmapBytes, 2, 1, 3};
    const DataFile boot{FmtNtfsRecordBoot, "$Boot", 8192, 8192, l->Boot, bootBytes, 2, 1, 4};
    const DataFile upcase{
        FmtNtfsRecordUpcase, "$UpCase", FMT_NTFS_UPCASE_BYTES, FMT_NTFS_UPCASE_BYTES, l->Upcase, upcaseBytes, 1, 3, 4};

    FMT_NTFS_CHECK(BuildMftRecord(l, at(FmtNtfsRecordMft)));
    // The last argument is the sequence, here the record number as in the calls below, which is
    // what FmtNtfsSystemReference assumes.
    FMT_NTFS_CHECK(BuildDataFile(l, at(FmtNtfsRecordMftMirr), mirror, kLong, 1));
    FMT_NTFS_CHECK(BuildDataFile(l, at(FmtNtfsRecordLogFile), logFile, kLong, FmtNtfsRecordLogFile));
    FMT_NTFS_CHECK(BuildVolumeRecord(l, at(FmtNtfsRecordVolume)));
    FMT_NTFS_CHECK(BuildDataFile(l, at(FmtNtfsRecordAttrDef), attrDef, kShort, FmtNtfsRecordAttrDef));
    FMT_NTFS_CHECK(BuildRootRecord(l, at(FmtNtfsRecordRoot)));
    FMT_NTFS_CHECK(BuildDataFile(l, at(FmtNtfsRecordBitmap), bitmap, kLong, FmtNtfsRecordBitmap));
    FMT_NTFS_CHECK(BuildDataFile(l, at(FmtNtfsRecordBoot), boot, kShort, FmtNtfsRecordBoot));
    FMT_NTFS_CHECK(BuildBadClusRecord(l, at(FmtNtfsRecordBadClus)));
    FMT_NTFS_CHECK(BuildSecureRecord(l, at(FmtNtfsRecordSecure)));
    FMT_NTFS_CHECK(BuildDataFile(l, at(FmtNtfsRecordUpcase), upcase, kLong, FmtNtfsRecordUpcase));
    FMT_NTFS_CHECK(FmtNtfsBuildExtendRecord(l, at(FmtNtfsRecordExtend)));
    FMT_NTFS_CHECK(BuildReservedRecords(l, mft));
    FMT_NTFS_CHECK(FmtNtfsBuildQuotaRecord(l, at(FmtNtfsRecordQuota)));
    FMT_NTFS_CHECK(FmtNtfsBuildObjIdRecord(l, at(FmtNtfsRecordObjId)));
    FMT_NTFS_CHECK(FmtNtfsBuildReparseRecord(l, at(FmtNtfsRecordReparse)));
    // Must stay last: the update sequence replaces the last two bytes of each 512-byte sector and
    // keeps the real ones in the header. A later change to a record could hit the replaced bytes
    // and be lost when a reader restores them.
    for (ULONG n = 0; n < FmtNtfsSystemRecords; ++n)
        FmtNtfsApplyFixups(mft + n * FMT_NTFS_RECORD_SIZE, FMT_NTFS_RECORD_SIZE, FMT_NTFS_RECORD_USA_OFFSET);
    return STATUS_SUCCESS;
}
