// Index entries, index roots and the root directory's INDX block.
//
// File-name index entry: 0 file reference | 8 entry length | 10 key length | 12 flags
//   | 14 0 | 16 the $FILE_NAME value as key; length = 16 + key rounded up to 8.
// Index root value: 0 indexed type | 4 collation | 8 block size 4096 | 12 clusters per block
//   | 16 index header: entries offset 16, index length, allocated (= length), flags.
// INDX block: 0 "INDX" | 4 update sequence offset 40 | 6 count 9 | 8 LSN | 16 VCN
//   | 24 index header (entries offset 40, length 1232, allocated 4072, leaf) | 40 array
//   | 64 entries.
#pragma once

#include "ntfs_layout.h"

#define FMT_NTFS_INDEX_ENTRY_LAST 0x2u
#define FMT_NTFS_INDEX_ENTRY_NODE 0x1u
#define FMT_NTFS_INDEX_ROOT_LARGE 0x1u
#define FMT_NTFS_END_ENTRY_BYTES 16u
#define FMT_NTFS_INDX_USA_OFFSET 40u

#define FMT_NTFS_COLLATION_FILE_NAME 0x01u
#define FMT_NTFS_COLLATION_ULONG 0x10u
#define FMT_NTFS_COLLATION_SID 0x11u
#define FMT_NTFS_COLLATION_SECURITY_HASH 0x12u
#define FMT_NTFS_COLLATION_ULONGS 0x13u

// A file-name index entry whose key names the file under parentReference.
NTSTATUS FmtNtfsBuildIndexEntry(UCHAR *buffer, ULONG *length, PCSTR name, ULONGLONG fileReference,
                                ULONGLONG allocatedSize, ULONGLONG dataSize, ULONG fileAttributes, ULONGLONG time,
                                ULONGLONG parentReference);
// Header of a view-index entry ($SDH, $SII, $O, $Q): 0 data offset | 2 data length | 4 0
// | 8 entry length | 10 key length | 12 flags 0 | 14 0; zeroes the whole entry first.
void FmtNtfsPutViewEntryHeader(UCHAR *out, ULONG dataOffset, ULONG dataLength, ULONG entryLength, ULONG keyLength);
// The 16-byte last entry.
ULONG FmtNtfsBuildEndEntry(UCHAR *buffer);

// An index root value over the given entries (end entry included); returns its length.
ULONG FmtNtfsBuildIndexRoot(UCHAR *out, const FmtNtfsLayout *layout, ULONG indexedType, ULONG collation, UCHAR flags,
                            const UCHAR *entries, ULONG entriesLength);

// The root directory's only index block (4096 bytes, update sequence applied).
NTSTATUS FmtNtfsBuildRootIndexBlock(const FmtNtfsLayout *layout, UCHAR *block);
