// IRP_MJ_FILE_SYSTEM_CONTROL: sparse files and block cloning. Every host file can hold holes, so marking a
// file sparse only records the mark; zeroing a range punches it out of the file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "fs/host_fs.h"
#include "fs/host_fs_duplicate.h"
#include "fs/host_status.h"

namespace tvnt::fs {
namespace {

// Serves file requests on an open host file: marking it sparse, zeroing a range, listing the
// ranges that hold data, and cloning extents. The dispatcher at the end turns away other codes and
// opens without a file record, then completes the IRP with the status of the one handler it calls.
// Handlers here check the rights granted at the open before they act. The sparse mark lives in the
// record shared by the file's opens, while zeroing and range queries go through the open's own
// descriptor.
constexpr ACCESS_MASK ChangeRights = FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES | FILE_APPEND_DATA;

NTSTATUS SetSparse(OpenFile *open, PVOID input, ULONG inputLength) {
    if (open->IsDirectory)
        return STATUS_INVALID_PARAMETER;
    if (!(open->Granted & ChangeRights))
        return STATUS_ACCESS_DENIED;
    // A missing or short buffer means set; only a full one whose SetSparse is FALSE clears the
    // mark.
    bool sparse = input == nullptr || inputLength < sizeof(FILE_SET_SPARSE_BUFFER) ||
                  static_cast<PFILE_SET_SPARSE_BUFFER>(input)->SetSparse;
    std::lock_guard guard(FileControlLock());
    open->Fcb->Sparse = sparse;
    return STATUS_SUCCESS;
}

// Where the host cannot punch holes, the range is written with zeros instead.
NTSTATUS WriteZeros(int fd, off_t offset, off_t length) {
    std::vector<char> zeros((size_t)std::min<off_t>(length, 1 << 20));
    while (length > 0) {
        ssize_t n = pwrite(fd, zeros.data(), (size_t)std::min<off_t>(length, (off_t)zeros.size()), offset);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes makes no progress, so it ends the loop as a full disk instead of
        // repeating for ever; a short write moves the range on by n.
        if (n <= 0)
            return n < 0 ? StatusFromErrno(errno) : STATUS_DISK_FULL;
        offset += n;
        length -= n;
    }
    return STATUS_SUCCESS;
}

NTSTATUS SetZeroData(OpenFile *open, PVOID input, ULONG inputLength) {
    if (input == nullptr || inputLength < sizeof(FILE_ZERO_DATA_INFORMATION))
        return STATUS_INVALID_PARAMETER;
    if (open->IsDirectory)
        return STATUS_INVALID_PARAMETER;
    auto *range = static_cast<PFILE_ZERO_DATA_INFORMATION>(input);
    LONGLONG from = range->FileOffset.QuadPart, to = range->BeyondFinalZero.QuadPart;
    if (from < 0 || to < from)
        return STATUS_INVALID_PARAMETER;
    if (!(open->Granted & FILE_WRITE_DATA) || !open->HostWrite)
        return STATUS_ACCESS_DENIED;
    struct stat st;
    if (fstat(open->Fd.Get(), &st) != 0)
        return StatusFromErrno(errno);
    // In a file of 10000 bytes, the range 8192 to 20000 is cut to end at 10000 and 1808 bytes are
    // zeroed.
    to = std::min<LONGLONG>(to, st.st_size); // zeroing never makes the file longer
    if (to <= from)
        return STATUS_SUCCESS;
    // Linux takes PUNCH_HOLE only together with KEEP_SIZE.
    if (fallocate(open->Fd.Get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, to - from) == 0)
        return STATUS_SUCCESS;
    if (errno != EOPNOTSUPP)
        return StatusFromErrno(errno);
    return WriteZeros(open->Fd.Get(), from, to - from);
}

// The data runs of [FileOffset, FileOffset + Length), found with SEEK_DATA and SEEK_HOLE.
NTSTATUS QueryAllocatedRanges(OpenFile *open, PVOID input, ULONG inputLength, PVOID output, ULONG outputLength,
                              ULONG_PTR &information) {
    // Set before any return, because the dispatcher passes it on uninitialised and completes the
    // IRP with it whatever the status.
    information = 0;
    if (input == nullptr || inputLength < sizeof(FILE_ALLOCATED_RANGE_BUFFER) || open->IsDirectory)
        return STATUS_INVALID_PARAMETER;
    auto *query = static_cast<PFILE_ALLOCATED_RANGE_BUFFER>(input);
    LONGLONG from = query->FileOffset.QuadPart, length = query->Length.QuadPart;
    // Written as a subtraction so that the test itself cannot overflow; it keeps from + length
    // within range.
    if (from < 0 || length < 0 || from > MAXLONGLONG - length)
        return STATUS_INVALID_PARAMETER;
    if (!(open->Granted & FILE_READ_DATA) || !open->HostRead)
        return STATUS_ACCESS_DENIED;
    if (output == nullptr && outputLength != 0)
        return STATUS_INVALID_USER_BUFFER;
    auto *out = static_cast<PFILE_ALLOCATED_RANGE_BUFFER>(output);
    ULONG room = outputLength / sizeof(FILE_ALLOCATED_RANGE_BUFFER), count = 0;
    int fd = open->Fd.Get();
    LONGLONG end = from + length;
    // Each pass finds one data run and goes on from the hole after it. With data at 0 to 4096 and
    // 8192 to 12288, a query for 1000 to 10000 gives offset 1000, length 3096, then offset 8192,
    // length 1808.
    for (LONGLONG at = from; at < end;) {
        off_t data = lseek(fd, at, SEEK_DATA);
        if (data < 0 || data >= end)
            break; // ENXIO: no data beyond
        off_t hole = lseek(fd, data, SEEK_HOLE);
        if (hole < 0)
            return StatusFromErrno(errno);
        // Tested only once a further run is found, so runs that exactly fill the buffer still
        // succeed. On overflow the entries already written are counted in information.
        if (count == room)
            return room == 0 ? STATUS_BUFFER_TOO_SMALL : (information = count * sizeof(*out), STATUS_BUFFER_OVERFLOW);
        out[count].FileOffset.QuadPart = data;
        out[count].Length.QuadPart = std::min<LONGLONG>(hole, end) - data;
        count++;
        at = hole;
    }
    information = count * sizeof(*out);
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS HostFsFileSystemControl(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    if (sp->MinorFunction == IRP_MN_MOUNT_VOLUME)
        return HostFsComplete(irp, STATUS_UNRECOGNIZED_VOLUME); // only the host volume is served here
    if (sp->MinorFunction != IRP_MN_USER_FS_REQUEST && sp->MinorFunction != IRP_MN_KERNEL_CALL)
        return HostFsComplete(irp, STATUS_INVALID_DEVICE_REQUEST);
    OpenFile *open = OpenOf(sp->FileObject);
    ULONG code = sp->Parameters.FileSystemControl.FsControlCode;
    ULONG inputLength = sp->Parameters.FileSystemControl.InputBufferLength;
    bool fileRequest = code == FSCTL_SET_SPARSE || code == FSCTL_SET_ZERO_DATA ||
                       code == FSCTL_QUERY_ALLOCATED_RANGES || code == FSCTL_DUPLICATE_EXTENTS_TO_FILE;
    if (!fileRequest)
        return HostFsComplete(irp, STATUS_INVALID_DEVICE_REQUEST);
    // An open of the volume itself has no file record, and the handlers rely on one.
    if (open == nullptr || open->Fcb == nullptr)
        return HostFsComplete(irp, STATUS_INVALID_PARAMETER);
    switch (code) {
    case FSCTL_SET_SPARSE:
        return HostFsComplete(irp, SetSparse(open, irp->AssociatedIrp.SystemBuffer, inputLength));
    case FSCTL_SET_ZERO_DATA:
        return HostFsComplete(irp, SetZeroData(open, irp->AssociatedIrp.SystemBuffer, inputLength));
    case FSCTL_DUPLICATE_EXTENTS_TO_FILE:
        return HostFsComplete(
            irp, HostFsDuplicateExtents(irp, sp->FileObject, open, irp->AssociatedIrp.SystemBuffer, inputLength));
    // Only FSCTL_QUERY_ALLOCATED_RANGES gets here, as fileRequest let through no other code; a
    // code added there needs its own case.
    default: {
        ULONG_PTR information;
        NTSTATUS status =
            QueryAllocatedRanges(open, sp->Parameters.FileSystemControl.Type3InputBuffer, inputLength, irp->UserBuffer,
                                 sp->Parameters.FileSystemControl.OutputBufferLength, information);
        return HostFsComplete(irp, status, information);
    }
    }
}

} // namespace tvnt::fs
