// Values of the standard-information and file-name attributes.
//
// $STANDARD_INFORMATION: four times (u64) | 32 file attributes | 36 twelve zero bytes
//   (48 bytes); the long form adds 48 owner id | 52 security id | 56 quota | 64 USN (72 bytes).
// $FILE_NAME: 0 parent reference | 8 four times | 40 allocated size | 48 data size
//   | 56 file attributes | 60 0 | 64 name length | 65 namespace 3 | 66 name (UTF-16).
#pragma once

#include "ntfs_layout.h"

#define FMT_NTFS_SI_SHORT 48u
#define FMT_NTFS_SI_LONG 72u
#define FMT_NTFS_FILE_NAME_MAX (66u + 2u * 255u)
#define FMT_NTFS_NAMESPACE_WIN32_AND_DOS 3u

// Fills the 48-byte form when longForm is FALSE, else the 72-byte one; returns the length.
ULONG FmtNtfsBuildStandardInfo(UCHAR *out, ULONGLONG time, ULONG fileAttributes, BOOLEAN longForm, ULONG securityId);

// Fills a $FILE_NAME value (at most FMT_NTFS_FILE_NAME_MAX bytes).
NTSTATUS FmtNtfsFillFileName(UCHAR *buffer, ULONG *length, ULONGLONG allocatedSize, ULONGLONG dataSize, PCSTR name,
                             ULONGLONG parentReference, ULONG fileAttributes, ULONGLONG time);
