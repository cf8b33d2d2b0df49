// The upper-case mapping both up-case tables are made from (exFAT's compressed table and
// NTFS's $UpCase): every UTF-16 code unit that does not map to itself, in code order, with
// the formats whose table holds that mapping.
#pragma once

#include <ntddk.h>

#define FMT_UPCASE_EXFAT 0x1u
#define FMT_UPCASE_NTFS 0x2u

struct FmtUpcaseEntry {
    USHORT Code;
    USHORT Upper;
    UCHAR Formats;
};

extern const FmtUpcaseEntry FmtUpcaseEntries[];
extern const ULONG FmtUpcaseEntryCount;
