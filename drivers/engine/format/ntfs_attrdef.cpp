/*
 * Expands a compact constant table into the on-disk $AttrDef image. The whole output is cleared
 * first, so fields that are not stored, and the closing row, stay zero. The 15 rows take 2400 of
 * the 2560 bytes, which leaves exactly one zero row; a further entry would use up that terminator.
 */
#include "ntfs_attrdef.h"

#include "ntfs_bytes.h"
#include "ntfs_layout.h"

namespace {

struct Row {
    PCSTR Name;
    ULONG Type;
    ULONG Flags;
    ULONGLONG Minimum;
    ULONGLONG Maximum;
};

constexpr ULONGLONG kNoLimit = ~0ull;

// Rows ascend by type code; keep that order when adding one.
constexpr Row kRows[] = {
    {"$STANDARD_INFORMATION", 0x10, 0x40, 0x30, 0x48},
    {"$ATTRIBUTE_LIST", 0x20, 0x80, 0, kNoLimit},
    {"$FILE_NAME", 0x30, 0x42, 0x44, 0x242},
    {"$OBJECT_ID", 0x40, 0x40, 0, 0x100},
    {"$SECURITY_DESCRIPTOR", 0x50, 0x80, 0, kNoLimit},
    {"$VOLUME_NAME", 0x60, 0x40, 2, 0x100},
    {"$VOLUME_INFORMATION", 0x70, 0x40, 0xC, 0xC},
    {"$DATA", 0x80, 0, 0, kNoLimit},
    {"$INDEX_ROOT", 0x90, 0x40, 0, kNoLimit},
    {"$INDEX_ALLOCATION", 0xA0, 0x80, 0, kNoLimit},
    {"$BITMAP", 0xB0, 0x80, 0, kNoLimit},
    {"$REPARSE_POINT", 0xC0, 0x80, 0, 0x4000},
    {"$EA_INFORMATION", 0xD0, 0x40, 8, 8},
    {"$EA", 0xE0, 0, 0, 0x10000},
    {"$LOGGED_UTILITY_STREAM", 0x100, 0x80, 0, 0x10000},
};

} // namespace

void FmtNtfsBuildAttrDef(UCHAR *out) {
    for (ULONG i = 0; i < FMT_NTFS_ATTRDEF_BYTES; ++i)
        out[i] = 0;
    UCHAR *row = out;
    for (const Row &r : kRows) {
        // Each ASCII character becomes one 16-bit unit. The cleared buffer supplies the
        // terminator, so a name may have at most 63 characters in its 128 bytes.
        for (ULONG i = 0; r.Name[i] != '\0'; ++i)
            FmtNtfsPut16(row + 2 * i, static_cast<UCHAR>(r.Name[i]));
        FmtNtfsPut32(row + 128, r.Type);
        FmtNtfsPut32(row + 140, r.Flags);
        FmtNtfsPut64(row + 144, r.Minimum);
        FmtNtfsPut64(row + 152, r.Maximum);
        row += FMT_NTFS_ATTRDEF_ROW;
    }
}
