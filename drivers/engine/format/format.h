// The formatter: one entry that puts a file system onto a byte range of a store, and the
// write routine through which the file-system writers reach it.
#pragma once

#include <ntddk.h>

struct TvBackend;

// Built on the dispatcher's stack and handed to the writers. Offsets the writers pass to
// FmtWriteVolume are relative to BaseOffset.
struct FmtIoContext {
    TvBackend *Store;
    ULONGLONG BaseOffset;
};

#define FMT_MODE_WRITE 0
#define FMT_MODE_READ 1

// (context, buffer, length, byte offset, mode): mode 0 writes, anything else reads.
typedef NTSTATUS (*FmtWriteRoutine)(PVOID context, PVOID buffer, ULONG length, ULONGLONG offset, UCHAR mode);

#define FMT_OPTION_ZERO_FILL 0x1u

NTSTATUS FmtFormatVolume(TvBackend *store, ULONG options, ULONG spec, PCSTR label, ULONGLONG offset,
                         ULONGLONG length);
NTSTATUS FmtWriteVolume(PVOID context, PVOID buffer, ULONG length, ULONGLONG offset, UCHAR mode);

// File-system writers the dispatcher calls. Cluster size 0 picks the default for the size.
NTSTATUS FmtExfat(USHORT sectorSize, ULONG clusterSize, FmtWriteRoutine write, PVOID context, ULONGLONG length,
                  PCSTR label);
// The third argument is unused; the NTFS writer always goes through FmtWriteVolume. Its tests
// use FmtNtfsWith, which takes the write routine explicitly.
NTSTATUS FmtNtfs(USHORT sectorSize, ULONG clusterSize, PVOID unused, PVOID context, ULONGLONG length, PCSTR label);
NTSTATUS FmtNtfsWith(USHORT sectorSize, ULONG clusterSize, FmtWriteRoutine write, PVOID context, ULONGLONG length,
                     PCSTR label);
