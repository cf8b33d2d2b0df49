// FSCTL_DUPLICATE_EXTENTS_TO_FILE: block cloning where the host's file system shares
// blocks between files, and a copy inside the host kernel (copy_file_range) where it does
// not, so the target reads the same bytes either way.
#include "fs/host_fs_duplicate.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "fs/host_status.h"
#include "nt/ob.h"

namespace tvnt::fs {
namespace {

bool ClusterAligned(LONGLONG value) {
    return value % HostClusterSize == 0;
}

NTSTATUS CopyInHost(int from, LONGLONG source, int to, LONGLONG target, LONGLONG count) {
    while (count > 0) {
        loff_t in = source, out = target;
        ssize_t n = copy_file_range(from, &in, to, &out, (size_t)count, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return StatusFromErrno(errno);
        if (n == 0)
            return STATUS_END_OF_FILE;
        source += n;
        target += n;
        count -= n;
    }
    return STATUS_SUCCESS;
}

NTSTATUS Duplicate(const OpenFile *source, const OpenFile *target, const DUPLICATE_EXTENTS_DATA &range) {
    if (!(source->Granted & FILE_READ_DATA) || !source->HostRead)
        return STATUS_ACCESS_DENIED;
    LONGLONG from = range.SourceFileOffset.QuadPart, at = range.TargetFileOffset.QuadPart,
             count = range.ByteCount.QuadPart;
    if (from < 0 || at < 0 || count < 0 || from > MAXLONGLONG - count || at > MAXLONGLONG - count)
        return STATUS_INVALID_PARAMETER;
    struct stat in, out;
    if (fstat(source->Fd.Get(), &in) != 0 || fstat(target->Fd.Get(), &out) != 0)
        return StatusFromErrno(errno);
    // Whole clusters, except a count that ends with the source file; the target range
    // must exist already and the source range must hold data to give.
    bool endsSource = from + count == in.st_size;
    if (!ClusterAligned(from) || !ClusterAligned(at) || (!ClusterAligned(count) && !endsSource))
        return STATUS_INVALID_PARAMETER;
    if (from + count > in.st_size || at + count > out.st_size)
        return STATUS_INVALID_PARAMETER;
    if (count == 0)
        return STATUS_SUCCESS;
    struct file_clone_range clone = {};
    clone.src_fd = source->Fd.Get();
    clone.src_offset = (__u64)from;
    clone.src_length = (__u64)count;
    clone.dest_offset = (__u64)at;
    if (ioctl(target->Fd.Get(), FICLONERANGE, &clone) == 0)
        return STATUS_SUCCESS;
    return CopyInHost(source->Fd.Get(), from, target->Fd.Get(), at, count);
}

} // namespace

NTSTATUS HostFsDuplicateExtents(PIRP irp, PFILE_OBJECT file, OpenFile *open, PVOID input, ULONG inputLength) {
    if (input == nullptr || inputLength < sizeof(DUPLICATE_EXTENTS_DATA) || open->IsDirectory)
        return STATUS_INVALID_PARAMETER;
    if (!(open->Granted & FILE_WRITE_DATA) || !open->HostWrite)
        return STATUS_ACCESS_DENIED;
    const auto &range = *static_cast<const DUPLICATE_EXTENTS_DATA *>(input);
    PVOID object = nullptr;
    NTSTATUS status = ObReferenceObjectByHandle(range.FileHandle, FILE_READ_DATA, *IoFileObjectType, irp->RequestorMode,
                                                &object, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    auto *source = static_cast<PFILE_OBJECT>(object);
    const OpenFile *from = source->DeviceObject == file->DeviceObject ? OpenOf(source) : nullptr;
    if (from == nullptr || from->Fcb == nullptr || from->IsDirectory)
        status = STATUS_NOT_SAME_DEVICE; // only files of this volume share blocks
    else
        status = Duplicate(from, open, range);
    ObfDereferenceObject(source);
    return status;
}

} // namespace tvnt::fs
