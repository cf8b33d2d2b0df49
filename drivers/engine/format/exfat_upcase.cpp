#include "exfat_layout.h"

#include "upcase.h"

namespace {

// Identity runs at least this long are written as 0xFFFF and the run's length.
constexpr ULONG kIdentityRun = 500;

void PutWord(UCHAR *out, ULONG *at, ULONG value) {
    out[(*at)++] = static_cast<UCHAR>(value);
    out[(*at)++] = static_cast<UCHAR>(value >> 8);
}

} // namespace

void ExfatBuildUpcase(UCHAR *out) {
    ULONG at = 0;
    ULONG next = 0; // the next mapping entry at or after the current code unit
    auto nextMapped = [&]() -> ULONG {
        while (next < FmtUpcaseEntryCount && !(FmtUpcaseEntries[next].Formats & FMT_UPCASE_EXFAT)) {
            ++next;
        }
        return next < FmtUpcaseEntryCount ? FmtUpcaseEntries[next].Code : 0x10000;
    };
    for (ULONG code = 0; code < 0x10000;) {
        ULONG mapped = nextMapped();
        if (mapped - code >= kIdentityRun) {
            PutWord(out, &at, 0xFFFF);
            PutWord(out, &at, mapped - code);
            code = mapped;
        } else if (mapped == code) {
            PutWord(out, &at, FmtUpcaseEntries[next++].Upper);
            ++code;
        } else {
            PutWord(out, &at, code++);
        }
    }
}

ULONG ExfatChecksum(ULONG checksum, const UCHAR *bytes, ULONG length) {
    for (ULONG i = 0; i < length; ++i) {
        checksum = ((checksum >> 1) | (checksum << 31)) + bytes[i];
    }
    return checksum;
}
