/*
 * Encodes file records in memory. The header call places the cursor at the first attribute, the
 * attribute writers append at the cursor and advance it, and finishing adds the end marker and the
 * size in use. The fixups are a separate step on the completed bytes, shared with index blocks.
 * Fields that should be zero are mostly not written, so the record buffer must be zeroed
 * beforehand. An attribute that does not fit is refused before anything is written, leaving the
 * record and cursor as they were.
 */
#include "ntfs_record.h"

#include "ntfs_bytes.h"

namespace {

// Smallest byte count that holds the value as a non-negative signed number.
ULONG SignedByteCount(ULONGLONG value) {
    ULONG bytes = 0;
    while (value >> (8 * bytes) != 0 && bytes < 8)
        ++bytes;
    // A set top bit would make the number negative when read back, so one more zero byte is added:
    // 0x7F takes one byte, 0x80 takes two. Zero takes none.
    if (bytes != 0 && bytes < 8 && ((value >> (8 * (bytes - 1))) & 0x80) != 0)
        ++bytes;
    return bytes;
}

NTSTATUS AttributeName(PCSTR name, WCHAR out[FMT_NTFS_MAX_ATTRIBUTE_NAME], ULONG *characters) {
    *characters = 0;
    // A null name means an unnamed attribute: the count is 0, out stays unset, and PutName then
    // copies nothing.
    if (name == nullptr)
        return STATUS_SUCCESS;
    return FmtNtfsMakeName(name, out, FMT_NTFS_MAX_ATTRIBUTE_NAME, characters);
}

void PutName(UCHAR *at, const WCHAR *name, ULONG characters) {
    for (ULONG i = 0; i < characters; ++i)
        FmtNtfsPut16(at + 2 * i, name[i]);
}

} // namespace

NTSTATUS FmtNtfsMakeName(PCSTR name, WCHAR *out, ULONG capacity, ULONG *characters) {
    ULONG count = 0;
    for (; name[count] != '\0'; ++count) {
        // Tested after the terminator, so a name of exactly capacity characters is still accepted.
        // No terminator is stored, and characters is set on success alone.
        if (count == capacity)
            return STATUS_OBJECT_NAME_INVALID;
        // The cast stops sign extension where char is signed: byte 0xE9 becomes 0x00E9 and not
        // 0xFFE9.
        out[count] = static_cast<UCHAR>(name[count]);
    }
    *characters = count;
    return STATUS_SUCCESS;
}

void FmtNtfsWriteRecordHeader(FmtNtfsRecordBuilder *builder, USHORT sequence, USHORT flags, ULONG recordNumber,
                              USHORT linkCount) {
    UCHAR *r = builder->Record;
    r[0] = 'F', r[1] = 'I', r[2] = 'L', r[3] = 'E';
    FmtNtfsPut16(r + 4, FMT_NTFS_RECORD_USA_OFFSET);
    // 3 words, the number and one for each of two strides. They occupy 48 to 54, which is why
    // attributes start at 56.
    FmtNtfsPut16(r + 6, FMT_NTFS_RECORD_SIZE / 512 + 1);
    FmtNtfsPut16(r + 16, sequence);
    FmtNtfsPut16(r + 18, linkCount);
    FmtNtfsPut16(r + 20, FMT_NTFS_FIRST_ATTRIBUTE);
    FmtNtfsPut16(r + 22, flags);
    FmtNtfsPut32(r + 28, FMT_NTFS_RECORD_SIZE);
    FmtNtfsPut32(r + 44, recordNumber);
    builder->Cursor = FMT_NTFS_FIRST_ATTRIBUTE;
}

NTSTATUS FmtNtfsWriteResidentAttr(FmtNtfsRecordBuilder *builder, ULONG type, PCSTR name, USHORT instance,
                                  const VOID *value, ULONG valueLength) {
    WCHAR nameChars[FMT_NTFS_MAX_ATTRIBUTE_NAME];
    ULONG nameLength;
    NTSTATUS status = AttributeName(name, nameChars, &nameLength);
    if (!NT_SUCCESS(status))
        return status;
    // The $I30 root of $Extend shows the sums: 4 characters take 8 bytes, so the value starts at
    // 32, and 344 bytes of value make the attribute 376 long. Rounding both parts keeps the cursor
    // a multiple of 8.
    ULONG valueOffset = 24 + FmtNtfsAlign8(2 * nameLength);
    ULONG length = valueOffset + FmtNtfsAlign8(valueLength);
    // Room is always left for the end marker.
    if (builder->Cursor + length + 8 > FMT_NTFS_RECORD_SIZE)
        return STATUS_BUFFER_OVERFLOW;
    UCHAR *a = builder->Record + builder->Cursor;
    FmtNtfsPut32(a + 0, type);
    FmtNtfsPut32(a + 4, length);
    a[8] = 0;
    // Counted in characters, not bytes; the limit of 127 keeps it within the byte.
    a[9] = static_cast<UCHAR>(nameLength);
    FmtNtfsPut16(a + 10, 24);
    FmtNtfsPut16(a + 14, instance);
    FmtNtfsPut32(a + 16, valueLength);
    FmtNtfsPut16(a + 20, valueOffset);
    // Marks file names as indexed, since they also serve as keys in the parent directory's index.
    a[22] = type == FmtNtfsAttrFileName ? 1 : 0;
    PutName(a + 24, nameChars, nameLength);
    const auto *bytes = static_cast<const UCHAR *>(value);
    // The bytes between the value's end and the rounded length are not written and rely on the
    // zeroed record.
    for (ULONG i = 0; i < valueLength; ++i)
        a[valueOffset + i] = bytes[i];
    builder->Cursor += length;
    return STATUS_SUCCESS;
}

ULONG FmtNtfsEncodeRun(ULONGLONG lcn, ULONGLONG clusters, BOOLEAN sparse, UCHAR out[FMT_NTFS_MAX_RUN_BYTES]) {
    // The LCN of a later run would be relative to the one before; with a single run it is simply
    // the absolute LCN. Two clusters at LCN 0 encode as 11 02 00 00, and 32 clusters at LCN 200 as
    // 21 20 C8 00 00.
    ULONG lengthBytes = SignedByteCount(clusters);
    // A real run at LCN 0 (the boot sectors) needs one zero byte, else it reads as sparse.
    ULONG lcnBytes = sparse ? 0 : (lcn == 0 ? 1 : SignedByteCount(lcn));
    ULONG at = 0;
    out[at++] = static_cast<UCHAR>((lcnBytes << 4) | lengthBytes);
    for (ULONG i = 0; i < lengthBytes; ++i)
        out[at++] = static_cast<UCHAR>(clusters >> (8 * i));
    for (ULONG i = 0; i < lcnBytes; ++i)
        out[at++] = static_cast<UCHAR>(lcn >> (8 * i));
    out[at++] = 0;
    return at;
}

NTSTATUS FmtNtfsWriteNonResidentAttr(FmtNtfsRecordBuilder *builder, const FmtNtfsLayout *layout, ULONG type, PCSTR name,
                                     USHORT instance, FmtNtfsRun run, BOOLEAN sparse, ULONGLONG dataSize,
                                     ULONGLONG initializedSize) {
    WCHAR nameChars[FMT_NTFS_MAX_ATTRIBUTE_NAME];
    ULONG nameLength;
    NTSTATUS status = AttributeName(name, nameChars, &nameLength);
    if (!NT_SUCCESS(status))
        return status;
    UCHAR pairs[FMT_NTFS_MAX_RUN_BYTES];
    // Encoded first into a local buffer because the length decides whether the attribute still
    // fits.
    ULONG pairsLength = FmtNtfsEncodeRun(run.Lcn, run.Clusters, sparse, pairs);
    ULONG pairsOffset = 64 + FmtNtfsAlign8(2 * nameLength);
    ULONG length = pairsOffset + FmtNtfsAlign8(pairsLength);
    if (builder->Cursor + length + 8 > FMT_NTFS_RECORD_SIZE)
        return STATUS_BUFFER_OVERFLOW;
    UCHAR *a = builder->Record + builder->Cursor;
    FmtNtfsPut32(a + 0, type);
    FmtNtfsPut32(a + 4, length);
    a[8] = 1;
    a[9] = static_cast<UCHAR>(nameLength);
    FmtNtfsPut16(a + 10, 64);
    FmtNtfsPut16(a + 14, instance);
    // The highest VCN, with the lowest left at zero. The run must hold at least one cluster, as
    // zero would wrap around.
    FmtNtfsPut64(a + 24, run.Clusters - 1);
    FmtNtfsPut16(a + 32, pairsOffset);
    // Allocated size covers whole clusters, also for a sparse run, while dataSize may end inside
    // the last one.
    FmtNtfsPut64(a + 40, run.Clusters * layout->ClusterSize);
    FmtNtfsPut64(a + 48, dataSize);
    FmtNtfsPut64(a + 56, initializedSize);
    PutName(a + 64, nameChars, nameLength);
    for (ULONG i = 0; i < pairsLength; ++i)
        a[pairsOffset + i] = pairs[i];
    builder->Cursor += length;
    return STATUS_SUCCESS;
}

NTSTATUS FmtNtfsFinishRecord(FmtNtfsRecordBuilder *builder, USHORT nextInstance) {
    // Four bytes suffice for the marker. The attribute writers keep 8 free, which covers the
    // marker and the rounding below.
    if (builder->Cursor + 4 > FMT_NTFS_RECORD_SIZE)
        return STATUS_BUFFER_OVERFLOW;
    UCHAR *r = builder->Record;
    FmtNtfsPut32(r + builder->Cursor, FMT_NTFS_END_MARKER);
    FmtNtfsPut16(r + 40, nextInstance);
    // The cursor is a multiple of 8, so the size in use comes out as cursor + 8. Applying the
    // fixups is left to the caller.
    FmtNtfsPut32(r + 24, FmtNtfsAlign8(builder->Cursor + 4));
    return STATUS_SUCCESS;
}

void FmtNtfsApplyFixups(UCHAR *block, ULONG blockBytes, ULONG usaOffset) {
    FmtNtfsPut16(block + usaOffset, 1);
    for (ULONG stride = 1; stride <= blockBytes / 512; ++stride) {
        UCHAR *end = block + 512 * stride - 2;
        // Saves the original word before it is overwritten. In a file record the words at 510 and
        // 1022 move to 50 and 52. A second pass over the same block would save the number 1 in
        // place of the real data.
        FmtNtfsPut16(block + usaOffset + 2 * stride, FmtNtfsGet16(end));
        FmtNtfsPut16(end, 1);
    }
}
