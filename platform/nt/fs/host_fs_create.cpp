// IRP_MJ_CREATE: opening and creating host files and directories with the create
// dispositions, the directory options, share modes and, for checked opens, the caller's
// access.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fs/host_credentials.h"
#include "internal/ke.h"
#include "fs/host_fs.h"
#include "fs/host_path.h"
#include "fs/host_resolve.h"
#include "fs/host_status.h"

namespace tvnt::fs {
namespace {

struct CreateRequest {
    ULONG Disposition;
    ULONG Options;
    ULONG ShareAccess;
    ACCESS_MASK Desired; // generic rights mapped, MAXIMUM_ALLOWED kept
    LONGLONG AllocationSize;
    bool Checked = false; // the caller's access is checked (the thread acts as the caller)
    uid_t Acting = 0;     // the uid the thread acts as
};

constexpr ACCESS_MASK DataRead = FILE_READ_DATA | FILE_EXECUTE;
constexpr ACCESS_MASK DataWrite = FILE_WRITE_DATA | FILE_APPEND_DATA;

bool Overwrites(ULONG disposition) {
    return disposition == FILE_SUPERSEDE || disposition == FILE_OVERWRITE || disposition == FILE_OVERWRITE_IF;
}

NTSTATUS CheckOptions(const CreateRequest &r) {
    if (r.Disposition > FILE_MAXIMUM_DISPOSITION)
        return STATUS_INVALID_PARAMETER;
    if ((r.Options & FILE_DIRECTORY_FILE) && (r.Options & FILE_NON_DIRECTORY_FILE))
        return STATUS_INVALID_PARAMETER;
    if ((r.Options & FILE_DIRECTORY_FILE) && r.Disposition != FILE_CREATE && r.Disposition != FILE_OPEN &&
        r.Disposition != FILE_OPEN_IF)
        return STATUS_INVALID_PARAMETER;
    if ((r.Options & FILE_DELETE_ON_CLOSE) && !(r.Desired & (DELETE | MAXIMUM_ALLOWED)))
        return STATUS_INVALID_PARAMETER;
    if ((r.Options & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT)) && !(r.Desired & SYNCHRONIZE))
        return STATUS_INVALID_PARAMETER;
    if (r.AllocationSize < 0)
        return STATUS_INVALID_PARAMETER;
    return STATUS_SUCCESS;
}

// The rights the open gets on an existing object, or STATUS_ACCESS_DENIED. The thread
// runs with the credentials of the open, so the Linux kernel answers; MAXIMUM_ALLOWED
// adds what it grants, nothing more.
NTSTATUS GrantExisting(const CreateRequest &r, const ResolvedName &where, ACCESS_MASK &granted) {
    ACCESS_MASK want = r.Desired & ~MAXIMUM_ALLOWED;
    if (r.Checked) {
        ACCESS_MASK needed = want | (Overwrites(r.Disposition) ? FILE_WRITE_DATA : 0);
        if (HostGrantable(where.Directory.Get(), where.Leaf, where.Stat, where.DirectoryStat, r.Acting, needed) !=
            needed)
            return STATUS_ACCESS_DENIED;
    }
    granted = want;
    if (r.Desired & MAXIMUM_ALLOWED)
        granted |= HostGrantable(where.Directory.Get(), where.Leaf, where.Stat, where.DirectoryStat, r.Acting,
                                 FILE_ALL_ACCESS);
    return STATUS_SUCCESS;
}

int HostOpenFlags(bool directory, ACCESS_MASK granted, bool overwrite, bool isLink) {
    int flags = O_CLOEXEC | O_NOFOLLOW;
    if (isLink)
        return flags | O_PATH;
    if (directory)
        return flags | O_DIRECTORY | ((granted & FILE_LIST_DIRECTORY) ? O_RDONLY : O_PATH);
    bool read = (granted & DataRead) != 0;
    bool write = (granted & DataWrite) != 0 || overwrite;
    if (read && write)
        return flags | O_RDWR;
    if (write)
        return flags | O_WRONLY;
    return flags | (read ? O_RDONLY : O_PATH);
}

void Reserve(int fd, LONGLONG size) {
    // Space is a hint: hosts without fallocate simply grow the file as it is written.
    if (size > 0)
        (void)fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size);
}

struct Opened {
    UniqueFd Fd;
    struct stat Stat = {};
    ACCESS_MASK Granted = 0;
    ULONG_PTR Information = 0;
    bool Created = false;
};

NTSTATUS OpenExisting(const CreateRequest &r, const HostName &name, ResolvedName &where, Opened &out) {
    bool isLink = S_ISLNK(where.Stat.st_mode);
    bool isDirectory = S_ISDIR(where.Stat.st_mode);
    if (!isLink && !isDirectory && !S_ISREG(where.Stat.st_mode))
        return STATUS_ACCESS_DENIED; // devices, pipes and sockets are not files of this volume
    if (r.Disposition == FILE_CREATE)
        return STATUS_OBJECT_NAME_COLLISION;
    if (isDirectory && (r.Options & FILE_NON_DIRECTORY_FILE))
        return STATUS_FILE_IS_A_DIRECTORY;
    if (!isDirectory && (r.Options & FILE_DIRECTORY_FILE))
        return STATUS_NOT_A_DIRECTORY;
    if (!isDirectory && name.TrailingSeparator)
        return STATUS_OBJECT_NAME_INVALID;
    bool overwrite = Overwrites(r.Disposition);
    if (overwrite && (isDirectory || isLink))
        return STATUS_FILE_IS_A_DIRECTORY;
    NTSTATUS status = GrantExisting(r, where, out.Granted);
    if (!NT_SUCCESS(status))
        return status;
    const char *leaf = where.Leaf.empty() ? "." : where.Leaf.c_str();
    // Never waits in the open: a name swapped for a FIFO or a device after the look opens
    // at once, and is then refused by what the descriptor is.
    int flags = HostOpenFlags(isDirectory, out.Granted, overwrite, isLink);
    out.Fd.Reset(openat(where.Directory.Get(), leaf, flags | O_NONBLOCK));
    if (!out.Fd)
        return StatusFromErrno(errno);
    if (fstat(out.Fd.Get(), &out.Stat) != 0)
        return StatusFromErrno(errno);
    if (out.Stat.st_dev != where.Stat.st_dev || out.Stat.st_ino != where.Stat.st_ino)
        return STATUS_ACCESS_DENIED; // replaced between the look and the open
    if (!(flags & O_PATH) && fcntl(out.Fd.Get(), F_SETFL, fcntl(out.Fd.Get(), F_GETFL) & ~O_NONBLOCK) != 0)
        return StatusFromErrno(errno);
    out.Information = r.Disposition == FILE_SUPERSEDE ? FILE_SUPERSEDED : overwrite ? FILE_OVERWRITTEN : FILE_OPENED;
    return STATUS_SUCCESS;
}

// A file made for a client's request gets the modes the client's own creation mask leaves,
// not the machine's: set through the descriptor, so it is the file just made.
void HonourCreationMask(int fd, bool directory) {
    LONG mask = internal::KiCurrentThread()->Process->CreationMask;
    if (mask < 0)
        return;
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    (void)!chmod(self.c_str(), (directory ? 0777 : 0666) & ~(mode_t)mask);
}

NTSTATUS CreateNew(const CreateRequest &r, const HostName &name, ResolvedName &where, Opened &out) {
    if (r.Disposition == FILE_OPEN || r.Disposition == FILE_OVERWRITE)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    bool directory = (r.Options & FILE_DIRECTORY_FILE) != 0;
    if (name.TrailingSeparator && !directory)
        return STATUS_OBJECT_NAME_INVALID;
    // The creator of a new file holds every right on it, as the one who opened it O_CREAT
    // does whatever its mode says.
    out.Granted = (r.Desired & ~MAXIMUM_ALLOWED) | ((r.Desired & MAXIMUM_ALLOWED) ? FILE_ALL_ACCESS : 0);
    int dir = where.Directory.Get();
    const char *leaf = where.Leaf.c_str();
    if (directory) {
        if (mkdirat(dir, leaf, 0777) != 0)
            return StatusFromErrno(errno);
        out.Fd.Reset(openat(dir, leaf, HostOpenFlags(true, out.Granted, false, false)));
    } else {
        int flags = (HostOpenFlags(false, out.Granted, false, false) & ~O_PATH) | O_CREAT | O_EXCL;
        out.Fd.Reset(openat(dir, leaf, flags, 0666));
    }
    if (!out.Fd) {
        NTSTATUS status = StatusFromErrno(errno);
        if (directory)
            unlinkat(dir, leaf, AT_REMOVEDIR);
        return status;
    }
    out.Created = true; // made with the open's credentials: it belongs to the caller
    HonourCreationMask(out.Fd.Get(), directory);
    if (!directory)
        Reserve(out.Fd.Get(), r.AllocationSize);
    if (fstat(out.Fd.Get(), &out.Stat) != 0)
        return StatusFromErrno(errno);
    out.Information = FILE_CREATED;
    return STATUS_SUCCESS;
}

// Undoes a creation that cannot be completed, so that a failed create leaves nothing.
void Uncreate(const ResolvedName &where, const Opened &opened) {
    if (opened.Created)
        unlinkat(where.Directory.Get(), where.Leaf.c_str(), S_ISDIR(opened.Stat.st_mode) ? AT_REMOVEDIR : 0);
}

// The name of the open. One name relative to an open folder is looked up in that folder's
// own descriptor (folder gets its open), so that the folder's path swapped since changes
// nothing; longer relative names are walked again from the root.
NTSTATUS NameOfOpen(PFILE_OBJECT file, HostName &name, const OpenFile *&folder) {
    folder = nullptr;
    std::u16string_view text(file->FileName.Buffer, file->FileName.Length / sizeof(WCHAR));
    PFILE_OBJECT related = file->RelatedFileObject;
    if (related == nullptr || OpenOf(related) == nullptr)
        return ParseHostName(text, name);
    OpenFile *base = OpenOf(related);
    if (base->Fcb == nullptr || !base->IsDirectory)
        return STATUS_INVALID_PARAMETER;
    if (!text.empty() && text.front() == u'\\')
        return STATUS_OBJECT_NAME_INVALID;
    std::u16string joined = u"\\";
    joined += text;
    NTSTATUS status = ParseHostName(text.empty() ? std::u16string_view() : std::u16string_view(joined), name);
    if (!NT_SUCCESS(status))
        return status;
    if (name.Components.size() == 1 && !name.TrailingSeparator && base->Fd)
        folder = base;
    name.Components.insert(name.Components.begin(), base->Components.begin(), base->Components.end());
    return STATUS_SUCCESS;
}

NTSTATUS CallerOf(PIO_STACK_LOCATION sp, PIRP irp, HostCaller &caller, bool &checked) {
    checked = (sp->Flags & SL_FORCE_ACCESS_CHECK) || irp->RequestorMode == UserMode;
    if (!checked)
        return STATUS_SUCCESS;
    PACCESS_STATE state =
        sp->Parameters.Create.SecurityContext != nullptr ? sp->Parameters.Create.SecurityContext->AccessState : nullptr;
    if (state != nullptr)
        return HostCallerFromSubject(state->SubjectSecurityContext, caller);
    SECURITY_SUBJECT_CONTEXT subject;
    SeCaptureSubjectContext(&subject);
    NTSTATUS status = HostCallerFromSubject(subject, caller);
    SeReleaseSubjectContext(&subject);
    return status;
}

NTSTATUS OpenVolume(PFILE_OBJECT file, const CreateRequest &r, PIRP irp) {
    auto *open = new OpenFile;
    open->Granted = r.Desired & ~MAXIMUM_ALLOWED;
    file->FsContext = nullptr;
    file->FsContext2 = open;
    file->Flags |= FO_VOLUME_OPEN;
    return HostFsComplete(irp, STATUS_SUCCESS, FILE_OPENED);
}

// The walk and the open, with the thread acting as the caller of a checked open (null:
// with the machine's own rights) and back as the machine afterwards.
// A name in an open folder (folder not null) is never followed when it is a link: the link
// is opened as itself when that is asked (FILE_OPEN_REPARSE_POINT), else refused (a creation
// meets a name that is taken).
NTSTATUS OpenOnHost(CreateRequest &r, const HostCaller *caller, const HostName &name, const OpenFile *folder,
                    ResolvedName &where, Opened &opened) {
    HostCredentials credentials;
    if (caller != nullptr) {
        NTSTATUS status = credentials.Assume(*caller);
        if (!NT_SUCCESS(status))
            return status;
    }
    r.Acting = caller != nullptr ? credentials.ActingUid() : geteuid();
    bool followLink = !(r.Options & FILE_OPEN_REPARSE_POINT);
    NTSTATUS status = folder != nullptr ? ResolveNameIn(folder->Fd.Get(), name.Components.back(), where)
                                        : ResolveHostName(name.Components, followLink, where);
    if (!NT_SUCCESS(status))
        return status;
    if (folder != nullptr && where.Exists && S_ISLNK(where.Stat.st_mode) && followLink && r.Disposition != FILE_CREATE)
        return STATUS_ACCESS_DENIED;
    return where.Exists ? OpenExisting(r, name, where, opened) : CreateNew(r, name, where, opened);
}

} // namespace

NTSTATUS HostFsCreate(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    PFILE_OBJECT file = sp->FileObject;
    PIO_SECURITY_CONTEXT security = sp->Parameters.Create.SecurityContext;
    CreateRequest r;
    r.Disposition = sp->Parameters.Create.Options >> 24;
    r.Options = sp->Parameters.Create.Options & FILE_VALID_OPTION_FLAGS;
    r.ShareAccess = sp->Parameters.Create.ShareAccess;
    r.Desired = security != nullptr ? security->DesiredAccess : 0;
    RtlMapGenericMask(&r.Desired, IoGetFileObjectGenericMapping());
    r.AllocationSize = irp->Overlay.AllocationSize.QuadPart;
    NTSTATUS status = CheckOptions(r);
    if (!NT_SUCCESS(status))
        return HostFsComplete(irp, status);

    HostCaller caller;
    status = CallerOf(sp, irp, caller, r.Checked);
    if (!NT_SUCCESS(status))
        return HostFsComplete(irp, STATUS_ACCESS_DENIED);

    if (file->FileName.Length == 0 && file->RelatedFileObject == nullptr)
        return OpenVolume(file, r, irp);
    HostName name;
    const OpenFile *folder = nullptr;
    status = NameOfOpen(file, name, folder);
    if (!NT_SUCCESS(status))
        return HostFsComplete(irp, status);

    ResolvedName where;
    Opened opened;
    status = OpenOnHost(r, r.Checked ? &caller : nullptr, name, folder, where, opened);
    if (!NT_SUCCESS(status))
        return HostFsComplete(irp, status);

    ShareUse share = ShareUseOf(opened.Granted, r.ShareAccess);
    FileControl *fcb;
    {
        std::lock_guard guard(FileControlLock());
        fcb = FileControlReference(opened.Stat.st_dev, opened.Stat.st_ino);
        status = fcb->DeletePending ? STATUS_DELETE_PENDING : FileControlAddShare(fcb, share);
        if (NT_SUCCESS(status))
            fcb->Handles++;
        else
            FileControlDereference(fcb);
    }
    if (!NT_SUCCESS(status)) {
        Uncreate(where, opened);
        return HostFsComplete(irp, status);
    }
    // Truncation comes after the share check, so that a refused open changes nothing.
    if (opened.Information == FILE_OVERWRITTEN || opened.Information == FILE_SUPERSEDED) {
        if (ftruncate(opened.Fd.Get(), 0) != 0 || fstat(opened.Fd.Get(), &opened.Stat) != 0) {
            status = StatusFromErrno(errno);
            std::lock_guard guard(FileControlLock());
            FileControlRemoveShare(fcb, share);
            fcb->Handles--;
            FileControlDereference(fcb);
            return HostFsComplete(irp, status);
        }
        Reserve(opened.Fd.Get(), r.AllocationSize);
    }

    auto *open = new OpenFile;
    open->Fcb = fcb;
    open->IsDirectory = S_ISDIR(opened.Stat.st_mode);
    int mode = fcntl(opened.Fd.Get(), F_GETFL);
    bool dataFd = !(mode & O_PATH);
    open->HostRead = dataFd && (mode & O_ACCMODE) != O_WRONLY;
    open->HostWrite = dataFd && (mode & O_ACCMODE) != O_RDONLY;
    open->Fd = std::move(opened.Fd);
    open->Directory = std::move(where.Directory);
    open->Leaf = std::move(where.Leaf);
    open->Components = std::move(name.Components);
    open->DeleteOnClose = (r.Options & FILE_DELETE_ON_CLOSE) != 0;
    open->NoBuffering = (r.Options & FILE_NO_INTERMEDIATE_BUFFERING) != 0;
    open->Created = opened.Created;
    open->Granted = opened.Granted;
    open->Share = share;

    file->FsContext = fcb;
    file->FsContext2 = open;
    file->ReadAccess = share.Read;
    file->WriteAccess = share.Write;
    file->DeleteAccess = share.Delete;
    file->SharedRead = share.SharedRead;
    file->SharedWrite = share.SharedWrite;
    file->SharedDelete = share.SharedDelete;
    if (open->NoBuffering)
        file->Flags |= FO_NO_INTERMEDIATE_BUFFERING;
    if (r.Options & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT))
        file->Flags |= FO_SYNCHRONOUS_IO;
    if (open->DeleteOnClose)
        file->Flags |= FO_DELETE_ON_CLOSE;
    if (security != nullptr && security->AccessState != nullptr) {
        security->AccessState->PreviouslyGrantedAccess |= opened.Granted;
        security->AccessState->RemainingDesiredAccess = 0;
    }
    return HostFsComplete(irp, STATUS_SUCCESS, opened.Information);
}

} // namespace tvnt::fs
