// One open virtual disk on an image file: the parsed disk, the binding, and the copies the
// engine reads without touching the disk record.
#pragma once

#include "vd_partition.h"

struct VdContext {
    VdDisk *Disk;
    VdIoOps Io;  // its context entry points back here unless the binding brings its own
    HANDLE File; // owned by the caller
    ULONG Kind;
    ULONGLONG VirtualSize;
    ULONG BlockSize;
    ULONG BlockCount;
    ULONG LargestBlockCount;
    ULONG AllocatedBlocks;
    ULONGLONG DataEnd;
    VdPartitionInfo Partition;
};
static_assert(sizeof(VdContext) == 160, "VdContext is 160 bytes");

// ImageProblem codes VdOpen reports.
enum : ULONG {
    VD_PROBLEM_NONE = 0,
    VD_PROBLEM_NOT_VIRTUAL_DISK = 1,
    VD_PROBLEM_FILE = 7,
    VD_PROBLEM_EARLY = 10,
    VD_PROBLEM_DIFFERENCING = 12,
    VD_PROBLEM_LOG_IN_USE = 13,
    VD_PROBLEM_PARTITIONS = 14,
    VD_PROBLEM_SECTOR_4K = 15,
    VD_PROBLEM_DAMAGED = 16,
    VD_PROBLEM_UNSUPPORTED = 17,
    VD_PROBLEM_TOO_LARGE = 18,
};

ULONG VdProblemFromResult(ULONG result);

// VdOpen over a given binding: the engine passes its kernel file routines (which find the file
// handle in the context), tvapi's probe its own user-mode ones. A binding without a context of its
// own gets the VdContext as context.
NTSTATUS VdOpenWithBinding(const VdIoOps *io, HANDLE file, VdContext **context, ULONG *problem);
// VdOpenWithBinding of a file open for writing: a VHDX log a save left in use is replayed first,
// as the format asks (the plain open only reads, and refuses such a disk).
NTSTATUS VdOpenReplayingLog(const VdIoOps *io, HANDLE file, VdContext **context, ULONG *problem);
VOID VdClose(VdContext **context);
// Takes the disk record's values again after a resize.
VOID VdRefreshContext(VdContext *context);
