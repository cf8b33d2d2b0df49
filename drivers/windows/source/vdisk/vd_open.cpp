// Opening and closing a virtual disk: parse, detect the partition, decide whether the engine can
// hold it, and report why not.
#include <cstring>

#include "vd_context.h"

// Turns an image file into an open VdContext and takes it down again. Both public opens run
// through Open and differ only in the replay flag; it parses the headers, copies the disk's
// figures into the context and detects the partition. A failure is reported twice, as an NTSTATUS
// and as a problem code from VdProblemFromResult, where results without a case of their own, such
// as VD_NO_MEMORY, become VD_PROBLEM_EARLY.
ULONG VdProblemFromResult(ULONG result) {
    switch (result) {
    case VD_OK:
        return VD_PROBLEM_NONE;
    case VD_NOT_VIRTUAL_DISK:
        return VD_PROBLEM_NOT_VIRTUAL_DISK;
    case VD_IO_ERROR:
        return VD_PROBLEM_FILE;
    case VD_DAMAGED:
        return VD_PROBLEM_DAMAGED;
    case VD_DIFFERENCING:
        return VD_PROBLEM_DIFFERENCING;
    case VD_LOG_IN_USE:
        return VD_PROBLEM_LOG_IN_USE;
    case VD_SECTOR_4K:
        return VD_PROBLEM_SECTOR_4K;
    case VD_UNSUPPORTED:
        return VD_PROBLEM_UNSUPPORTED;
    case VD_TOO_LARGE:
        return VD_PROBLEM_TOO_LARGE;
    default:
        return VD_PROBLEM_EARLY;
    }
}

// The context holds copies, so this must run again after the disk's sizes or counts change.
VOID VdRefreshContext(VdContext *c) {
    const VdDisk *d = c->Disk;
    c->Kind = d->Kind;
    c->VirtualSize = d->VirtualSize;
    c->BlockSize = d->BlockSize;
    c->BlockCount = d->BlockCount;
    c->LargestBlockCount = d->LargestBlockCount;
    c->AllocatedBlocks = d->AllocatedBlocks;
    c->DataEnd = d->DataEnd;
}

namespace {

NTSTATUS Open(const VdIoOps *io, HANDLE file, UCHAR replayLog, VdContext **out, ULONG *problem) {
    if (!io || !out || !problem)
        return STATUS_INVALID_PARAMETER;
    *out = nullptr;
    auto *c = static_cast<VdContext *>(io->Allocate(io->Context, sizeof(VdContext)));
    if (!c) {
        *problem = VD_PROBLEM_EARLY;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(c, 0, sizeof(*c));
    c->Io = *io;
    // A binding that brings its own context keeps it; otherwise the routines receive the new
    // VdContext and find File in it.
    if (!c->Io.Context)
        c->Io.Context = c;
    c->File = file;
    ULONG r = VdParseHeaders(&c->Io, &c->Disk, replayLog);
    if (r == VD_OK) {
        VdRefreshContext(c);
        r = VdDetectPartition(c->Disk, &c->Partition);
    }
    *problem = VdProblemFromResult(r);
    NTSTATUS status = VdResultToStatus(r);
    // A partition table with no data partition or with two is refused although parsing succeeded,
    // so both outputs are replaced here.
    if (r == VD_OK && c->Partition.Kind != VD_PARTITION_NONE && c->Partition.DataPartitions != 1) {
        *problem = VD_PROBLEM_PARTITIONS;
        status = STATUS_NOT_SUPPORTED;
    }
    if (!NT_SUCCESS(status)) {
        // The disk goes first, since it was parsed with a pointer to the Io table inside the
        // context.
        VdFree(c->Disk);
        c->Io.Free(c->Io.Context, c);
        return status;
    }
    *out = c;
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS VdOpenWithBinding(const VdIoOps *io, HANDLE file, VdContext **context, ULONG *problem) {
    return Open(io, file, 0, context, problem);
}

NTSTATUS VdOpenReplayingLog(const VdIoOps *io, HANDLE file, VdContext **context, ULONG *problem) {
    return Open(io, file, 1, context, problem);
}

VOID VdClose(VdContext **context) {
    if (!context || !*context)
        return;
    VdContext *c = *context;
    VdFree(c->Disk);
    // Copied out because the table lies inside the block being freed.
    VdIoOps io = c->Io;
    io.Free(io.Context, c);
    *context = nullptr;
}
