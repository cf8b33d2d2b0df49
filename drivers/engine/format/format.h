// The formatter: one entry that puts a file system onto a byte range reached through a
// write routine, and the file-system writers behind it.
#pragma once

#include <ntddk.h>

#define FMT_MODE_WRITE 0
#define FMT_MODE_READ 1

// (context, buffer, length, byte offset, mode): mode 0 writes, anything else reads.
typedef NTSTATUS (*FmtWriteRoutine)(PVOID context, PVOID buffer, ULONG length, ULONGLONG offset, UCHAR mode);

// Puts the file system of spec (low word: 0 none, which clears the first sector, FAT16,
// FAT32, NTFS, exFAT; high word: the cluster-size exponent, 0 for the default) onto the
// length bytes that write reaches.
NTSTATUS FmtFormatRange(ULONG spec, USHORT sectorSize, FmtWriteRoutine write, PVOID context, ULONGLONG length,
                        PCSTR label);

// The whole plan of FmtFormatRange (cluster size, layout, label) without writing or
// allocating anything: STATUS_SUCCESS when the writer will lay the file system out, else the
// status it would refuse with. FmtFormatRange runs it first, so a refused request writes
// nothing.
NTSTATUS FmtCheckRange(ULONG spec, USHORT sectorSize, ULONGLONG length, PCSTR label);

// File-system writers the dispatcher calls. Cluster size 0 picks the default for the size.
NTSTATUS FmtExfat(USHORT sectorSize, ULONG clusterSize, FmtWriteRoutine write, PVOID context, ULONGLONG length,
                  PCSTR label);
NTSTATUS FmtNtfsWith(USHORT sectorSize, ULONG clusterSize, FmtWriteRoutine write, PVOID context, ULONGLONG length,
                     PCSTR label);
