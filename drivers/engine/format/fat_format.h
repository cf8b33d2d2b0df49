// The FAT12/16/32 writer, reached by the dispatcher for file-system codes 1 and 2.
#pragma once

#include "format.h"

#define FMT_FS_FAT16 1
#define FMT_FS_FAT32 2

// Writes FAT12/16 (code 1) or FAT32 (code 2) onto [0, length) of the write routine's
// range, which reads as zero. A FAT32 request whose geometry cannot be FAT32 becomes a
// FAT12/16 request on the same range.
NTSTATUS FmtFat(ULONG fsCode, USHORT sectorSize, ULONG clusterSize, FmtWriteRoutine write, PVOID context,
                ULONGLONG length, PCSTR label);
