/*
 * Serialises NTFS index nodes into buffers owned by the caller: file-name entries, view-entry
 * headers, the end entry, root values and the INDX block of the root directory. A caller keeps a
 * running offset, adds the size of each entry to place the next one, and closes the list with the
 * end entry. An index header is then put in front, either in a root value or in the block. Nothing
 * here sorts entries or checks buffer space, so entries must come in collation order and buffers
 * must be sized beforehand.
 */
#include "ntfs_index.h"

#include "ntfs_bytes.h"
#include "ntfs_record.h"
#include "ntfs_system_files.h"
#include "ntfs_values.h"

NTSTATUS FmtNtfsBuildIndexEntry(UCHAR *buffer, ULONG *length, PCSTR name, ULONGLONG fileReference,
                                ULONGLONG allocatedSize, ULONGLONG dataSize, ULONG fileAttributes, ULONGLONG time,
                                ULONGLONG parentReference) {
    ULONG keyLength;
    // The key is built in its final place behind the 16-byte header, because its length is needed
    // before the header can be filled. On failure length is not set, so the caller must not
    // advance by it.
    NTSTATUS status = FmtNtfsFillFileName(buffer + 16, &keyLength, allocatedSize, dataSize, name, parentReference,
                                          fileAttributes, time);
    if (!NT_SUCCESS(status))
        return status;
    // For $Boot the key is 66 + 2 × 5 = 76 bytes, so 92 bytes are in use and the entry takes 96.
    ULONG entryLength = FmtNtfsAlign8(16 + keyLength);
    // The padding is cleared here because the buffer may be uninitialised stack memory, as it is
    // for the $Extend index.
    for (ULONG i = 16 + keyLength; i < entryLength; ++i)
        buffer[i] = 0;
    FmtNtfsPut64(buffer + 0, fileReference);
    FmtNtfsPut16(buffer + 8, entryLength);
    FmtNtfsPut16(buffer + 10, keyLength);
    // One 32-bit write clears both the flags at 12 and the reserved word at 14, marking an
    // ordinary entry without a child node.
    FmtNtfsPut32(buffer + 12, 0);
    *length = entryLength;
    return STATUS_SUCCESS;
}

void FmtNtfsPutViewEntryHeader(UCHAR *out, ULONG dataOffset, ULONG dataLength, ULONG entryLength, ULONG keyLength) {
    // Clearing covers key and data too, so callers fill those in after this call. Fields they
    // leave out then read as zero.
    for (ULONG i = 0; i < entryLength; ++i)
        out[i] = 0;
    FmtNtfsPut16(out + 0, dataOffset);
    FmtNtfsPut16(out + 2, dataLength);
    FmtNtfsPut16(out + 8, entryLength);
    FmtNtfsPut16(out + 10, keyLength);
}

ULONG FmtNtfsBuildEndEntry(UCHAR *buffer) {
    for (ULONG i = 0; i < FMT_NTFS_END_ENTRY_BYTES; ++i)
        buffer[i] = 0;
    FmtNtfsPut16(buffer + 8, FMT_NTFS_END_ENTRY_BYTES);
    // The last-entry flag ends a scan of the node; the entry has neither key nor file reference.
    FmtNtfsPut32(buffer + 12, FMT_NTFS_INDEX_ENTRY_LAST);
    return FMT_NTFS_END_ENTRY_BYTES;
}

ULONG FmtNtfsBuildIndexRoot(UCHAR *out, const FmtNtfsLayout *layout, ULONG indexedType, ULONG collation, UCHAR flags,
                            const UCHAR *entries, ULONG entriesLength) {
    // Just the 32 header bytes are cleared; the entries are copied over the rest. The out buffer
    // needs 32 + entriesLength bytes and must not overlap entries.
    for (ULONG i = 0; i < 32; ++i)
        out[i] = 0;
    FmtNtfsPut32(out + 0, indexedType);
    FmtNtfsPut32(out + 4, collation);
    FmtNtfsPut32(out + 8, FMT_NTFS_INDEX_BLOCK);
    out[12] = layout->IndexRootBlockClusters;
    // Counted from the index header at 16, so the first entry is at byte 32 of the value.
    FmtNtfsPut32(out + 16, 16);
    // Used and allocated size are equal because a resident root has no slack. For 312 bytes of
    // entries both hold 328, and the whole value is 344 bytes long.
    FmtNtfsPut32(out + 20, 16 + entriesLength);
    FmtNtfsPut32(out + 24, 16 + entriesLength);
    out[28] = flags;
    for (ULONG i = 0; i < entriesLength; ++i)
        out[32 + i] = entries[i];
    return 32 + entriesLength;
}

namespace {

// What varies between the root directory's entries; time stamp and parent are the same for all of
// them and are supplied in the loop.
struct RootEntry {
    PCSTR Name;
    ULONGLONG Reference;
    ULONGLONG AllocatedSize;
    ULONGLONG DataSize;
    ULONG FileAttributes;
};

} // namespace

NTSTATUS FmtNtfsBuildRootIndexBlock(const FmtNtfsLayout *layout, UCHAR *block) {
    // The log's data size is its whole run, so allocated and data size are the same number in its
    // entry.
    ULONGLONG logBytes = layout->LogFile.Clusters * layout->ClusterSize;
    // In collation order of the up-cased names.
    const RootEntry entries[] = {
        {"$AttrDef", FmtNtfsSystemReference(FmtNtfsRecordAttrDef), 4096, FMT_NTFS_ATTRDEF_BYTES, FMT_NTFS_FILE_SYSTEM},
        {"$BadClus", FmtNtfsSystemReference(FmtNtfsRecordBadClus), 0, 0, FMT_NTFS_FILE_SYSTEM},
        {"$Bitmap", FmtNtfsSystemReference(FmtNtfsRecordBitmap), 4096, layout->ClusterBitmapBytes,
         FMT_NTFS_FILE_SYSTEM},
        {"$Boot", FmtNtfsSystemReference(FmtNtfsRecordBoot), 8192, 8192, FMT_NTFS_FILE_SYSTEM},
        {"$Extend", FmtNtfsSystemReference(FmtNtfsRecordExtend), 0, 0, FMT_NTFS_FILE_SYSTEM | FMT_NTFS_FILE_DIRECTORY},
        {"$LogFile", FmtNtfsSystemReference(FmtNtfsRecordLogFile), logBytes, logBytes, FMT_NTFS_FILE_SYSTEM},
        {"$MFT", FmtNtfsFileReference(FmtNtfsRecordMft, 1), layout->MftBytes, layout->MftBytes, FMT_NTFS_FILE_SYSTEM},
        {"$MFTMirr", FmtNtfsFileReference(FmtNtfsRecordMftMirr, 1), 4096, 4096, FMT_NTFS_FILE_SYSTEM},
        {"$Secure", FmtNtfsSystemReference(FmtNtfsRecordSecure), 0, 0, FMT_NTFS_FILE_SYSTEM | FMT_NTFS_FILE_VIEW_INDEX},
        {"$UpCase", FmtNtfsSystemReference(FmtNtfsRecordUpcase), FMT_NTFS_UPCASE_BYTES, FMT_NTFS_UPCASE_BYTES,
         FMT_NTFS_FILE_SYSTEM},
        {"$Volume", FmtNtfsSystemReference(FmtNtfsRecordVolume), 0, 0, FMT_NTFS_FILE_SYSTEM},
        {".", FmtNtfsRootReference(), 0, 0, FMT_NTFS_ROOT_ATTRIBUTES | FMT_NTFS_FILE_DIRECTORY},
    };

    // Also leaves the LSN and VCN at zero and the space after the last entry empty.
    for (ULONG i = 0; i < FMT_NTFS_INDEX_BLOCK; ++i)
        block[i] = 0;
    block[0] = 'I', block[1] = 'N', block[2] = 'D', block[3] = 'X';
    FmtNtfsPut16(block + 4, FMT_NTFS_INDX_USA_OFFSET);
    // One word for the update sequence number and one for each of the eight 512-byte strides, 9 in
    // all.
    FmtNtfsPut16(block + 6, FMT_NTFS_INDEX_BLOCK / 512 + 1);
    // The array takes 9 × 2 = 18 bytes from 40 to 58, and the next multiple of 8 is 64.
    ULONG at = 64;
    for (const RootEntry &entry : entries) {
        ULONG length;
        NTSTATUS status =
            FmtNtfsBuildIndexEntry(block + at, &length, entry.Name, entry.Reference, entry.AllocatedSize,
                                   entry.DataSize, entry.FileAttributes, layout->TimeStamp, FmtNtfsRootReference());
        if (!NT_SUCCESS(status))
            return status;
        at += length;
    }
    at += FmtNtfsBuildEndEntry(block + at);
    // Index header at 24: offsets count from there.
    FmtNtfsPut32(block + 24, 64 - 24);
    // The twelve names take 1176 bytes and the end entry 16, so at is 64 + 1192 = 1256 and the
    // stored length 1232.
    FmtNtfsPut32(block + 28, at - 24);
    FmtNtfsPut32(block + 32, FMT_NTFS_INDEX_BLOCK - 24);
    // Has to be the last change to the block: it moves the final word of each stride into the
    // array, and a later write there would destroy the check value.
    FmtNtfsApplyFixups(block, FMT_NTFS_INDEX_BLOCK, FMT_NTFS_INDX_USA_OFFSET);
    return STATUS_SUCCESS;
}
