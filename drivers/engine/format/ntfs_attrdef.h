// The $AttrDef table: one 160-byte row per attribute type, then a zero row.
//   0 name (UTF-16, 128 bytes) | 128 type | 132 display rule | 136 collation | 140 flags
//   | 144 minimum size | 152 maximum size (-1: no limit)
#pragma once

#include <ntddk.h>

#define FMT_NTFS_ATTRDEF_ROW 160u

// Fills FMT_NTFS_ATTRDEF_BYTES (2560) bytes.
void FmtNtfsBuildAttrDef(UCHAR *out);
