// FileRenameInformation: the open file takes a new name on the same volume, a full path or
// one name in a folder open as RootDirectory. The folders of a full path are walked one at a
// time without following any link, and the name renamed must still be the file the open
// holds.
#include "fs/host_fs_rename.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <utility>

#include "fs/host_access.h"
#include "fs/host_credentials.h"
#include "fs/host_path.h"
#include "fs/host_status.h"
#include "internal/ob.h"
#include "nt/ob.h"
#include "nt/se.h"
#include "ob/namespace.h"

namespace tvnt::fs {
namespace {

bool IsFile(const struct stat &st, const FileControl *fcb) {
    return st.st_dev == fcb->Device && st.st_ino == fcb->Inode;
}

// Whether a file is open in this kernel: such a file is never replaced, as its opens would
// go on with a file that has no name.
bool InUse(const struct stat &st) {
    std::lock_guard guard(FileControlLock());
    FileControl *fcb = FileControlReference(st.st_dev, st.st_ino);
    bool open = fcb->Handles > 0;
    FileControlDereference(fcb);
    return open;
}

// The volume-relative name of a full NT path, which must lead to the file's own volume.
NTSTATUS TargetName(PFILE_OBJECT file, std::u16string_view path, HostName &out) {
    PVOID object = nullptr;
    std::u16string remaining;
    NTSTATUS status = internal::ObLookupObjectName(path, OBJ_CASE_INSENSITIVE, &object, &remaining);
    if (!NT_SUCCESS(status))
        return status;
    bool sameVolume = object == file->DeviceObject;
    ObfDereferenceObject(object);
    if (!sameVolume)
        return STATUS_NOT_SAME_DEVICE;
    status = ParseHostName(remaining, out);
    if (NT_SUCCESS(status) && (out.Components.empty() || out.TrailingSeparator))
        return STATUS_OBJECT_NAME_INVALID;
    return status;
}

// The folder that is to hold the new name. A link anywhere on the way is refused
// (STATUS_ACCESS_DENIED): the new name must mean what it says when the rename happens.
NTSTATUS OpenParent(const std::vector<std::string> &components, UniqueFd &out) {
    UniqueFd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at)
        return StatusFromErrno(errno);
    for (size_t i = 0; i + 1 < components.size(); i++) {
        UniqueFd next(openat(at.Get(), components[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next)
            return errno == ENOENT ? STATUS_OBJECT_PATH_NOT_FOUND : StatusFromErrno(errno);
        struct stat st;
        if (fstat(next.Get(), &st) != 0)
            return StatusFromErrno(errno);
        if (S_ISLNK(st.st_mode))
            return STATUS_ACCESS_DENIED;
        if (!S_ISDIR(st.st_mode))
            return STATUS_OBJECT_PATH_NOT_FOUND;
        at = std::move(next);
    }
    out = std::move(at);
    return STATUS_SUCCESS;
}

// Whether the new name lies in the folder the file was opened in.
bool InOpenedFolder(const OpenFile *open, const std::vector<std::string> &components) {
    return !open->Components.empty() && open->Components.size() == components.size() &&
           std::equal(components.begin(), components.end() - 1, open->Components.begin());
}

// A new name beside the file goes through the descriptor of the folder its open walked and
// checked: a folder on the path swapped since cannot send the file elsewhere.
NTSTATUS FolderOfNewName(const OpenFile *open, const std::vector<std::string> &components, UniqueFd &out) {
    if (!InOpenedFolder(open, components))
        return OpenParent(components, out);
    out.Reset(fcntl(open->Directory.Get(), F_DUPFD_CLOEXEC, 0));
    return out ? STATUS_SUCCESS : StatusFromErrno(errno);
}

// A file made to take another's place (written beside it, then renamed over it) keeps what
// the replaced file's security was: its owner and group, where the machine may give them,
// and its permission bits, so that a private file stays private.
void TakeOverSecurity(const OpenFile *open, const struct stat &replaced) {
    if (!open->Created || !S_ISREG(replaced.st_mode) || !(open->HostRead || open->HostWrite))
        return;
    if (geteuid() == 0)
        (void)!fchown(open->Fd.Get(), replaced.st_uid, replaced.st_gid);
    (void)!fchmod(open->Fd.Get(), replaced.st_mode & 0777); // never a set-id bit
}

// directory: the folder the new name goes in, the last of name's components.
NTSTATUS RenameOnHost(OpenFile *open, const HostName &name, UniqueFd directory, bool replace) {
    struct stat st;
    if (fstatat(open->Directory.Get(), open->Leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return StatusFromErrno(errno);
    if (!IsFile(st, open->Fcb))
        return STATUS_OBJECT_NAME_NOT_FOUND; // the host took its name away or gave it to another file
    const std::string &leaf = name.Components.back();
    struct stat target;
    bool exists = fstatat(directory.Get(), leaf.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return StatusFromErrno(errno);
    bool itself = exists && IsFile(target, open->Fcb);
    if (exists && !itself) {
        if (!replace)
            return STATUS_OBJECT_NAME_COLLISION;
        if (S_ISDIR(target.st_mode) || InUse(target))
            return STATUS_ACCESS_DENIED; // a folder or an open file is never replaced
    }
    if (exists && !itself)
        TakeOverSecurity(open, target);
    // Without leave to replace, a name that appears meanwhile is not replaced either.
    unsigned flags = replace || itself ? 0 : RENAME_NOREPLACE;
    if (renameat2(open->Directory.Get(), open->Leaf.c_str(), directory.Get(), leaf.c_str(), flags) != 0)
        return errno == EXDEV ? STATUS_NOT_SAME_DEVICE : StatusFromErrno(errno);
    open->Directory = std::move(directory);
    open->Leaf = leaf;
    open->Components = name.Components;
    return STATUS_SUCCESS;
}

// A new name relative to a folder's handle (RootDirectory): one name, in the folder that
// handle holds open, found through its descriptor and not again by its path. The handle is
// looked up as the requester's.
NTSTATUS NameInFolder(PIRP irp, PFILE_OBJECT file, HANDLE root, std::u16string_view text, HostName &name,
                      UniqueFd &directory) {
    if (text.empty() || text.find(u'\\') != std::u16string_view::npos)
        return STATUS_INVALID_PARAMETER;
    PFILE_OBJECT folder = nullptr;
    NTSTATUS status =
        ObReferenceObjectByHandle(root, 0, *IoFileObjectType, irp->RequestorMode, (PVOID *)&folder, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    const OpenFile *base = folder->DeviceObject == file->DeviceObject ? OpenOf(folder) : nullptr;
    if (base == nullptr || base->Fcb == nullptr || !base->IsDirectory || !base->Fd) {
        ObfDereferenceObject(folder);
        return STATUS_INVALID_PARAMETER;
    }
    std::u16string joined = u"\\";
    joined += text;
    status = ParseHostName(joined, name);
    if (NT_SUCCESS(status)) {
        name.Components.insert(name.Components.begin(), base->Components.begin(), base->Components.end());
        directory.Reset(fcntl(base->Fd.Get(), F_DUPFD_CLOEXEC, 0));
        if (!directory)
            status = StatusFromErrno(errno);
    }
    ObfDereferenceObject(folder);
    return status;
}

// A request from user mode renames with the caller's rights on the host folders.
NTSTATUS ActAsCaller(PIRP irp, HostCredentials &credentials) {
    if (irp->RequestorMode != UserMode)
        return STATUS_SUCCESS;
    HostCaller caller;
    SECURITY_SUBJECT_CONTEXT subject;
    SeCaptureSubjectContext(&subject);
    NTSTATUS status = HostCallerFromSubject(subject, caller);
    SeReleaseSubjectContext(&subject);
    if (!NT_SUCCESS(status))
        return STATUS_ACCESS_DENIED;
    return credentials.Assume(caller);
}

} // namespace

NTSTATUS HostFsRename(PIRP irp, PFILE_OBJECT file, OpenFile *open, const FILE_RENAME_INFORMATION *info, ULONG length) {
    constexpr ULONG fixed = offsetof(FILE_RENAME_INFORMATION, FileName);
    if (info == nullptr || length < fixed)
        return STATUS_INFO_LENGTH_MISMATCH;
    if (info->FileNameLength == 0 || info->FileNameLength % sizeof(WCHAR) != 0 || info->FileNameLength > length - fixed)
        return STATUS_INVALID_PARAMETER;
    if (!(open->Granted & DELETE) || open->Leaf.empty())
        return STATUS_ACCESS_DENIED;
    std::u16string_view text(info->FileName, info->FileNameLength / sizeof(WCHAR));
    HostName name;
    UniqueFd directory;
    NTSTATUS status = info->RootDirectory != nullptr
                          ? NameInFolder(irp, file, info->RootDirectory, text, name, directory)
                          : TargetName(file, text, name);
    if (!NT_SUCCESS(status))
        return status;
    HostCredentials credentials;
    status = ActAsCaller(irp, credentials);
    if (NT_SUCCESS(status) && !directory)
        status = FolderOfNewName(open, name.Components, directory);
    if (!NT_SUCCESS(status))
        return status;
    return RenameOnHost(open, name, std::move(directory), info->ReplaceIfExists != 0);
}

} // namespace tvnt::fs
