// IRP_MJ_READ and IRP_MJ_WRITE: positioned host I/O. Unbuffered opens keep the alignment
// rule of unbuffered I/O (offsets and lengths in whole sectors); a write that moves fewer
// bytes than asked is a failure, never a short success.
#include <unistd.h>

#include <cerrno>

#include "fs/host_fs.h"
#include "fs/host_status.h"

namespace tvnt::fs {
namespace {

// Turns read and write requests into pread and pwrite calls at explicit offsets, so the host
// descriptor's own position plays no part. Both handlers check the open with DataOpen, settle the
// offset, check alignment, let an empty transfer succeed, and then loop until the host has moved
// the data. Advance records the new position only after success. The special offsets have a
// HighPart of -1 and are therefore negative, so they must be recognised before negative offsets
// are refused.
bool UsesFilePosition(const LARGE_INTEGER &offset) {
    return offset.u.HighPart == -1 && offset.u.LowPart == FILE_USE_FILE_POINTER_POSITION;
}

// Asked by writes only; a read given this marker fails as a negative offset.
bool WritesAtEnd(const LARGE_INTEGER &offset) {
    return offset.u.HighPart == -1 && offset.u.LowPart == FILE_WRITE_TO_END_OF_FILE;
}

// The open that may move data, or why not.
NTSTATUS DataOpen(PFILE_OBJECT file, bool write, OpenFile *&open) {
    open = OpenOf(file);
    if (open == nullptr || open->Fcb == nullptr || open->IsDirectory)
        return STATUS_INVALID_DEVICE_REQUEST;
    // One of the two bits is enough, so an open granted only execute may read. The host descriptor
    // must also have been opened for that direction.
    ACCESS_MASK needed = write ? (FILE_WRITE_DATA | FILE_APPEND_DATA) : (FILE_READ_DATA | FILE_EXECUTE);
    if (!(open->Granted & needed) || !(write ? open->HostWrite : open->HostRead))
        return STATUS_ACCESS_DENIED;
    return STATUS_SUCCESS;
}

// Takes the settled offset, so an unbuffered write at the end of a file is refused when the file's
// size is not a whole number of sectors.
NTSTATUS CheckAlignment(const OpenFile *open, LONGLONG offset, ULONG length) {
    if (open->NoBuffering && (offset % HostSectorSize != 0 || length % HostSectorSize != 0))
        return STATUS_INVALID_PARAMETER;
    return STATUS_SUCCESS;
}

// A transfer at an explicit offset moves the position too: 100 bytes at 4096 leave it at 4196.
// Other opens keep no position here.
void Advance(PFILE_OBJECT file, LONGLONG offset, ULONG_PTR moved) {
    if (file->Flags & FO_SYNCHRONOUS_IO)
        file->CurrentByteOffset.QuadPart = offset + (LONGLONG)moved;
}

} // namespace

NTSTATUS HostFsRead(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    PFILE_OBJECT file = sp->FileObject;
    OpenFile *open;
    NTSTATUS status = DataOpen(file, false, open);
    if (!NT_SUCCESS(status))
        return HostFsComplete(irp, status);
    ULONG length = sp->Parameters.Read.Length;
    LONGLONG offset = UsesFilePosition(sp->Parameters.Read.ByteOffset) ? file->CurrentByteOffset.QuadPart
                                                                       : sp->Parameters.Read.ByteOffset.QuadPart;
    if (offset < 0)
        return HostFsComplete(irp, STATUS_INVALID_PARAMETER);
    status = CheckAlignment(open, offset, length);
    if (!NT_SUCCESS(status))
        return HostFsComplete(irp, status);
    // Decided before the buffer is looked at, so an empty read needs none and succeeds even at the
    // end of the file.
    if (length == 0)
        return HostFsComplete(irp, STATUS_SUCCESS);
    auto *buffer = static_cast<char *>(IrpBuffer(irp));
    if (buffer == nullptr)
        return HostFsComplete(irp, STATUS_INVALID_USER_BUFFER);
    ULONG_PTR done = 0;
    while (done < length) {
        ssize_t n = pread(open->Fd.Get(), buffer + done, length - done, offset + (off_t)done);
        if (n < 0 && errno == EINTR)
            continue;
        // Bytes already read are reported with the error, but the file position stays where it
        // was.
        if (n < 0)
            return HostFsComplete(irp, StatusFromErrno(errno), done);
        if (n == 0)
            break;
        done += (ULONG_PTR)n;
    }
    // End of file is an error only when nothing was read. In a 10-byte file, 8 bytes asked at
    // offset 6 give 4 and success; the next read, at 10, gives STATUS_END_OF_FILE.
    if (done == 0)
        return HostFsComplete(irp, STATUS_END_OF_FILE);
    Advance(file, offset, done);
    return HostFsComplete(irp, STATUS_SUCCESS, done);
}

NTSTATUS HostFsWrite(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    PFILE_OBJECT file = sp->FileObject;
    OpenFile *open;
    NTSTATUS status = DataOpen(file, true, open);
    if (!NT_SUCCESS(status))
        return HostFsComplete(irp, status);
    ULONG length = sp->Parameters.Write.Length;
    const LARGE_INTEGER &given = sp->Parameters.Write.ByteOffset;
    LONGLONG offset = given.QuadPart;
    if (UsesFilePosition(given)) {
        offset = file->CurrentByteOffset.QuadPart;
    } else if (WritesAtEnd(given)) {
        struct stat st;
        if (fstat(open->Fd.Get(), &st) != 0)
            return HostFsComplete(irp, StatusFromErrno(errno));
        offset = st.st_size;
    }
    if (offset < 0)
        return HostFsComplete(irp, STATUS_INVALID_PARAMETER);
    status = CheckAlignment(open, offset, length);
    if (!NT_SUCCESS(status))
        return HostFsComplete(irp, status);
    if (length == 0)
        return HostFsComplete(irp, STATUS_SUCCESS);
    const auto *buffer = static_cast<const char *>(IrpBuffer(irp));
    if (buffer == nullptr)
        return HostFsComplete(irp, STATUS_INVALID_USER_BUFFER);
    ULONG_PTR done = 0;
    while (done < length) {
        ssize_t n = pwrite(open->Fd.Get(), buffer + done, length - done, offset + (off_t)done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return HostFsComplete(irp, StatusFromErrno(errno), done);
        // No progress without an error would repeat this loop for ever, so it ends as a full disk.
        if (n == 0)
            return HostFsComplete(irp, STATUS_DISK_FULL, done);
        done += (ULONG_PTR)n;
    }
    // Reached only with the whole length written, so done equals length here.
    Advance(file, offset, done);
    return HostFsComplete(irp, STATUS_SUCCESS, done);
}

} // namespace tvnt::fs
