/*
 * Packs the two attribute values at fixed offsets into buffers the caller provides. The fixed part
 * is zeroed first, so the fields that are not set read as 0.
 */
#include "ntfs_values.h"

#include "ntfs_bytes.h"
#include "ntfs_record.h"

ULONG FmtNtfsBuildStandardInfo(UCHAR *out, ULONGLONG time, ULONG fileAttributes, BOOLEAN longForm, ULONG securityId) {
    ULONG length = longForm ? FMT_NTFS_SI_LONG : FMT_NTFS_SI_SHORT;
    for (ULONG i = 0; i < length; ++i)
        out[i] = 0;
    for (ULONG i = 0; i < 4; ++i)
        FmtNtfsPut64(out + 8 * i, time);
    FmtNtfsPut32(out + 32, fileAttributes);
    // Offset 52 lies past the end of the 48-byte form.
    if (longForm)
        FmtNtfsPut32(out + 52, securityId);
    return length;
}

NTSTATUS FmtNtfsFillFileName(UCHAR *buffer, ULONG *length, ULONGLONG allocatedSize, ULONGLONG dataSize, PCSTR name,
                             ULONGLONG parentReference, ULONG fileAttributes, ULONGLONG time) {
    WCHAR chars[255];
    ULONG count;
    // Converted before the buffer is touched, so a refused name leaves both outputs as they were.
    NTSTATUS status = FmtNtfsMakeName(name, chars, 255, &count);
    if (!NT_SUCCESS(status))
        return status;
    for (ULONG i = 0; i < 66; ++i)
        buffer[i] = 0;
    FmtNtfsPut64(buffer + 0, parentReference);
    for (ULONG i = 0; i < 4; ++i)
        FmtNtfsPut64(buffer + 8 + 8 * i, time);
    FmtNtfsPut64(buffer + 40, allocatedSize);
    FmtNtfsPut64(buffer + 48, dataSize);
    FmtNtfsPut32(buffer + 56, fileAttributes);
    // The length is one byte, which is why 255 units is the limit.
    buffer[64] = static_cast<UCHAR>(count);
    buffer[65] = FMT_NTFS_NAMESPACE_WIN32_AND_DOS;
    for (ULONG i = 0; i < count; ++i)
        FmtNtfsPut16(buffer + 66 + 2 * i, chars[i]);
    *length = 66 + 2 * count;
    return STATUS_SUCCESS;
}
