// IRP_MJ_SET_INFORMATION: times, position, sizes, the delete disposition and renames.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fs/host_fs.h"
#include "fs/host_fs_rename.h"
#include "fs/host_status.h"

namespace tvnt::fs {
namespace {

// Zero and -1 both mean that this time stays as it is. UTIME_OMIT, 1073741822, lies above the
// 999999999 a real tv_nsec can reach, so SetBasic can tell it from a time to set.
struct timespec TimeToSet(const LARGE_INTEGER &t) {
    if (t.QuadPart == 0 || t.QuadPart == -1)
        return {0, UTIME_OMIT};
    return TimespecOf(t.QuadPart);
}

// Times are set through the directory the open holds, so that an open without data
// access (O_PATH) can set them too. Creation and change times are the host's to keep.
NTSTATUS SetBasic(OpenFile *open, const FILE_BASIC_INFORMATION &info) {
    if (!(open->Granted & FILE_WRITE_ATTRIBUTES))
        return STATUS_ACCESS_DENIED;
    struct timespec times[2] = {TimeToSet(info.LastAccessTime), TimeToSet(info.LastWriteTime)};
    if (times[0].tv_nsec == UTIME_OMIT && times[1].tv_nsec == UTIME_OMIT)
        return STATUS_SUCCESS;
    // An empty Leaf means that Directory is the opened object itself, reached as ".".
    // AT_SYMLINK_NOFOLLOW sets the times of a link, not of its target.
    const char *leaf = open->Leaf.empty() ? "." : open->Leaf.c_str();
    if (utimensat(open->Directory.Get(), leaf, times, AT_SYMLINK_NOFOLLOW) != 0)
        return StatusFromErrno(errno);
    return STATUS_SUCCESS;
}

// Changes the file object's offset and nothing on the host; a position past the end of the file is
// accepted. An unbuffered open must stay on sector boundaries.
NTSTATUS SetPosition(PFILE_OBJECT file, OpenFile *open, LONGLONG position) {
    if (position < 0 || (open->NoBuffering && position % HostSectorSize != 0))
        return STATUS_INVALID_PARAMETER;
    file->CurrentByteOffset.QuadPart = position;
    return STATUS_SUCCESS;
}

// Serves both the end of file and, with allocationOnly, the allocation size. On a file of 10000
// bytes, an end of file of 12288 extends it and 4096 cuts it; an allocation of 4096 cuts it too,
// but one of 65536 only asks for space and leaves the length at 10000.
NTSTATUS Resize(OpenFile *open, LONGLONG size, bool allocationOnly, bool advanceOnly) {
    if (open->IsDirectory)
        return STATUS_INVALID_PARAMETER;
    if (size < 0)
        return STATUS_INVALID_PARAMETER;
    if (!(open->Granted & FILE_WRITE_DATA) || !open->HostWrite)
        return STATUS_ACCESS_DENIED;
    struct stat st;
    if (fstat(open->Fd.Get(), &st) != 0)
        return StatusFromErrno(errno);
    // An advance-only request may grow the file but not shrink it: 8192 against 10000 bytes
    // succeeds with no change.
    if (advanceOnly && size <= st.st_size)
        return STATUS_SUCCESS;
    // An allocation of zero on an empty file comes here too, and must skip fallocate, which
    // rejects a zero length.
    if (allocationOnly && size >= st.st_size) {
        // A larger allocation reserves space; where the host cannot, the file grows as written.
        if (size > 0 && fallocate(open->Fd.Get(), FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno == ENOSPC)
            return STATUS_DISK_FULL;
        return STATUS_SUCCESS;
    }
    if (ftruncate(open->Fd.Get(), size) != 0)
        return StatusFromErrno(errno);
    return STATUS_SUCCESS;
}

// A listing that fails counts as not empty, so both callers refuse to delete a directory they
// cannot read.
bool DirectoryEmpty(const OpenFile *open) {
    std::vector<DirectoryEntry> entries;
    int fd = open->Leaf.empty() ? open->Directory.Get() : open->Fd.Get();
    if (!NT_SUCCESS(ListDirectory(fd, true, entries)))
        return false;
    return entries.empty();
}

// Deletes the open's name now, through the directory it was opened in, when that name
// still is this file.
NTSTATUS UnlinkNow(OpenFile *open) {
    struct stat now;
    if (open->Leaf.empty())
        return STATUS_CANNOT_DELETE;
    if (fstatat(open->Directory.Get(), open->Leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return StatusFromErrno(errno);
    // The name may have been moved or given to another file since the open; device and inode tell
    // whether it still stands for this one.
    if (now.st_dev != open->Fcb->Device || now.st_ino != open->Fcb->Inode)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    if (unlinkat(open->Directory.Get(), open->Leaf.c_str(), open->IsDirectory ? AT_REMOVEDIR : 0) != 0)
        return StatusFromErrno(errno);
    // The Fcb is detached only once the host name is gone, so a failed unlink leaves it as it was.
    std::lock_guard guard(FileControlLock());
    FileControlDetach(open->Fcb);
    return STATUS_SUCCESS;
}

// Without the delete flag the other flags are ignored and a pending delete is withdrawn. With it,
// on-close is tested before POSIX semantics, so a request with both only marks this open.
NTSTATUS SetDispositionEx(OpenFile *open, ULONG flags) {
    bool deleteFile = (flags & FILE_DISPOSITION_DELETE) != 0;
    if (!deleteFile)
        return HostFsSetDelete(open, false);
    if (!(open->Granted & DELETE))
        return STATUS_ACCESS_DENIED;
    if (open->IsDirectory && !DirectoryEmpty(open))
        return STATUS_DIRECTORY_NOT_EMPTY;
    if (flags & FILE_DISPOSITION_ON_CLOSE) {
        open->DeleteOnClose = true;
        return STATUS_SUCCESS;
    }
    if (flags & FILE_DISPOSITION_POSIX_SEMANTICS)
        return UnlinkNow(open); // the name goes now; opens go on with the file
    return HostFsSetDelete(open, true);
}

} // namespace

// Leaves the host file alone and records the wish in the Fcb, under FileControlLock. Only setting
// the mark is checked; clearing it needs no DELETE right.
NTSTATUS HostFsSetDelete(OpenFile *open, bool deleteFile) {
    if (deleteFile) {
        if (!(open->Granted & DELETE))
            return STATUS_ACCESS_DENIED;
        if (open->Leaf.empty())
            return STATUS_CANNOT_DELETE;
        if (open->IsDirectory && !DirectoryEmpty(open))
            return STATUS_DIRECTORY_NOT_EMPTY;
    }
    std::lock_guard guard(FileControlLock());
    open->Fcb->DeletePending = deleteFile;
    return STATUS_SUCCESS;
}

NTSTATUS HostFsSetInformation(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    PFILE_OBJECT file = sp->FileObject;
    OpenFile *open = OpenOf(file);
    ULONG c = (ULONG)sp->Parameters.SetFile.FileInformationClass;
    ULONG length = sp->Parameters.SetFile.Length;
    PVOID buffer = irp->AssociatedIrp.SystemBuffer;
    // An open of the volume itself has no Fcb, and the cases below work on a file or directory.
    if (open == nullptr || open->Fcb == nullptr)
        return HostFsComplete(irp, STATUS_INVALID_PARAMETER);
    auto needs = [&](ULONG size) { return length >= size && buffer != nullptr; };
    NTSTATUS status;
    switch (c) {
    case FileBasicInformation:
        status = needs(sizeof(FILE_BASIC_INFORMATION)) ? SetBasic(open, *static_cast<PFILE_BASIC_INFORMATION>(buffer))
                                                       : STATUS_INFO_LENGTH_MISMATCH;
        break;
    case FilePositionInformation:
        status =
            needs(sizeof(FILE_POSITION_INFORMATION))
                ? SetPosition(file, open, static_cast<PFILE_POSITION_INFORMATION>(buffer)->CurrentByteOffset.QuadPart)
                : STATUS_INFO_LENGTH_MISMATCH;
        break;
    case FileEndOfFileInformation:
        status = needs(sizeof(FILE_END_OF_FILE_INFORMATION))
                     ? Resize(open, static_cast<PFILE_END_OF_FILE_INFORMATION>(buffer)->EndOfFile.QuadPart, false,
                              sp->Parameters.SetFile.AdvanceOnly)
                     : STATUS_INFO_LENGTH_MISMATCH;
        break;
    case FileAllocationInformation:
        status =
            needs(sizeof(FILE_ALLOCATION_INFORMATION))
                ? Resize(open, static_cast<PFILE_ALLOCATION_INFORMATION>(buffer)->AllocationSize.QuadPart, true, false)
                : STATUS_INFO_LENGTH_MISMATCH;
        break;
    case FileDispositionInformation:
        status = needs(sizeof(FILE_DISPOSITION_INFORMATION))
                     ? HostFsSetDelete(open, static_cast<PFILE_DISPOSITION_INFORMATION>(buffer)->DeleteFile != 0)
                     : STATUS_INFO_LENGTH_MISMATCH;
        break;
    case FILE_INFORMATION_CLASS_DISPOSITION_EX:
        status = needs(sizeof(FILE_DISPOSITION_INFORMATION_EX))
                     ? SetDispositionEx(open, static_cast<PFILE_DISPOSITION_INFORMATION_EX>(buffer)->Flags)
                     : STATUS_INFO_LENGTH_MISMATCH;
        break;
    case FileRenameInformation:
        // The structure ends in a name of variable length, so a fixed-size check is not enough and
        // HostFsRename gets the length itself.
        status = HostFsRename(irp, file, open, static_cast<const FILE_RENAME_INFORMATION *>(buffer), length);
        break;
    default:
        status = STATUS_INVALID_INFO_CLASS;
        break;
    }
    // Copies what the Fcb holds, not what was asked for: an on-close or POSIX delete succeeds
    // without setting DeletePending there.
    if (NT_SUCCESS(status) && (c == FileDispositionInformation || c == FILE_INFORMATION_CLASS_DISPOSITION_EX)) {
        std::lock_guard guard(FileControlLock());
        file->DeletePending = open->Fcb->DeletePending;
    }
    return HostFsComplete(irp, status);
}

} // namespace tvnt::fs
