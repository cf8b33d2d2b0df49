/*
 * Writes every code as its own upper case first, then lets the table entries marked for NTFS
 * overwrite the codes that change.
 */
#include "ntfs_upcase.h"

#include "ntfs_bytes.h"
#include "upcase.h"

void FmtNtfsBuildUpcase(UCHAR *buffer, ULONG length) {
    ULONG count = length / 2 < 65536 ? length / 2 : 65536;
    for (ULONG i = 0; i < count; ++i)
        FmtNtfsPut16(buffer + 2 * i, i);
    for (ULONG i = 0; i < FmtUpcaseEntryCount; ++i) {
        const FmtUpcaseEntry &entry = FmtUpcaseEntries[i];
        // Skips codes past the end of a short buffer; code 0x61 lands at byte 0xC2.
        if ((entry.Formats & FMT_UPCASE_NTFS) && entry.Code < count)
            FmtNtfsPut16(buffer + 2 * entry.Code, entry.Upper);
    }
}
