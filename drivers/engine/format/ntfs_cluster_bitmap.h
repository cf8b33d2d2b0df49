// The $Bitmap file: one bit per cluster. Every system-file run lies in one stretch from
// LCN 0, and the bits from N (the last cluster, holding the backup boot sector) to the end of
// the buffer read as in use, so each piece of the bitmap can be made from the layout alone.
#pragma once

#include "ntfs_layout.h"

// Fills bytes [offset, offset + length) of the bitmap; returns FALSE when they are all zero.
BOOLEAN FmtNtfsFillClusterBitmap(const FmtNtfsLayout *layout, ULONGLONG offset, UCHAR *piece, ULONG length);

// Writes the bitmap at the $Bitmap LCN in 16 KiB pieces, skipping pieces that are all zero
// (the range reads as zero already).
NTSTATUS FmtNtfsWriteClusterBitmap(FmtNtfsWriter *writer, const FmtNtfsLayout *layout);
