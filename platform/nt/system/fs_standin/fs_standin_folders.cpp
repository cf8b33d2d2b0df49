// Folders of a drive: folder opens and creations on a mounted volume go to its drive's
// folder (walked one component at a time, never through a link), and the compression of
// a folder goes to the NTFS driver's attribute interface.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fs_standin.h"
#include "platform_text/utf.h"

namespace tvnt::fsstandin {
namespace {

// ntfs-3g shows a file's NTFS attributes as this extended attribute (a little-endian u32).
constexpr char NtfsAttributes[] = "system.ntfs_attrib";
constexpr ULONG FileAttributeCompressed = 0x800;
constexpr USHORT CompressionFormatLznt1 = 2;

NTSTATUS StatusOf(int error) {
    switch (error) {
    case ENOENT:
        return STATUS_OBJECT_NAME_NOT_FOUND;
    case EEXIST:
        return STATUS_OBJECT_NAME_COLLISION;
    case ENOTDIR:
    case ELOOP:
        return STATUS_NOT_A_DIRECTORY;
    case EACCES:
    case EPERM:
        return STATUS_ACCESS_DENIED;
    case ENOSPC:
        return STATUS_DISK_FULL;
    case EROFS:
        return STATUS_MEDIA_WRITE_PROTECTED;
    case ENAMETOOLONG:
        return STATUS_OBJECT_NAME_INVALID;
    case ENOTSUP:
        return STATUS_NOT_SUPPORTED;
    default:
        return STATUS_UNEXPECTED_IO_ERROR;
    }
}

// The components of "\a\b" in UTF-8; false for an empty, "." or ".." component or a
// character Linux names cannot hold.
bool SplitPath(std::u16string_view path, std::vector<std::string> *parts) {
    size_t at = 0;
    while (at < path.size()) {
        if (path[at] != u'\\')
            return false;
        size_t end = path.find(u'\\', at + 1);
        if (end == std::u16string_view::npos)
            end = path.size();
        std::string part;
        if (!tvplatform::Utf16ToUtf8(path.substr(at + 1, end - at - 1), part) || part.empty() || part == "." ||
            part == ".." || part.find('/') != std::string::npos || part.find('\0') != std::string::npos)
            return false;
        parts->push_back(part);
        at = end;
    }
    return true;
}

// Opens the folder at relative ("a/b") inside driveFolder without following a link.
int OpenFolderAt(const std::string &driveFolder, const std::string &relative) {
    int fd = open(driveFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t at = 0;
    while (fd >= 0 && at < relative.size()) {
        size_t end = relative.find('/', at);
        if (end == std::string::npos)
            end = relative.size();
        int next = openat(fd, relative.substr(at, end - at).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int error = errno;
        close(fd);
        errno = error;
        fd = next;
        at = end + 1;
    }
    return fd;
}

} // namespace

NTSTATUS OpenDriveFolder(const std::string &driveFolder, std::u16string_view path, ULONG disposition,
                         bool directoryOnly, std::string *relative) {
    std::vector<std::string> parts;
    if (!SplitPath(path, &parts) || parts.empty())
        return STATUS_OBJECT_NAME_INVALID;
    if (disposition != FILE_OPEN && disposition != FILE_CREATE && disposition != FILE_OPEN_IF)
        return STATUS_INVALID_PARAMETER;
    std::string parent;
    for (size_t i = 0; i + 1 < parts.size(); i++)
        parent += (i ? "/" : "") + parts[i];
    int fd = OpenFolderAt(driveFolder, parent);
    if (fd < 0)
        return errno == ENOENT ? STATUS_OBJECT_PATH_NOT_FOUND : StatusOf(errno);
    const std::string &last = parts.back();
    NTSTATUS status = STATUS_SUCCESS;
    if (!directoryOnly) {
        // An open that may name a file: a folder opens, a file is not served, and nothing is made.
        struct stat facts {};
        if (fstatat(fd, last.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0)
            status = errno == ENOENT && disposition != FILE_OPEN ? STATUS_INVALID_DEVICE_REQUEST : StatusOf(errno);
        else if (!S_ISDIR(facts.st_mode) || disposition == FILE_CREATE)
            status = S_ISDIR(facts.st_mode) ? STATUS_OBJECT_NAME_COLLISION : STATUS_INVALID_DEVICE_REQUEST;
        disposition = FILE_OPEN;
    }
    if (NT_SUCCESS(status) && disposition != FILE_OPEN && mkdirat(fd, last.c_str(), 0777) != 0 &&
        (errno != EEXIST || disposition == FILE_CREATE))
        status = StatusOf(errno);
    if (NT_SUCCESS(status)) {
        int folder = openat(fd, last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0)
            status = StatusOf(errno);
        else
            close(folder);
    }
    close(fd);
    if (NT_SUCCESS(status))
        *relative = parent.empty() ? last : parent + "/" + last;
    return status;
}

namespace {

// The compression of the folder at relative in the file system's folder, read or set.
NTSTATUS FolderCompression(const std::string &drive, const std::string &relative, PIRP irp, ULONG_PTR *information) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    ULONG code = sp->Parameters.FileSystemControl.FsControlCode;
    PVOID buffer = irp->AssociatedIrp.SystemBuffer;
    int fd = OpenFolderAt(drive, relative);
    if (fd < 0)
        return StatusOf(errno);
    ULONG attributes = 0;
    NTSTATUS status = STATUS_SUCCESS;
    if (fgetxattr(fd, NtfsAttributes, &attributes, sizeof attributes) != (ssize_t)sizeof attributes)
        status = StatusOf(errno);
    if (NT_SUCCESS(status) && code == FSCTL_GET_COMPRESSION) {
        if (buffer == nullptr || sp->Parameters.FileSystemControl.OutputBufferLength < sizeof(USHORT)) {
            status = STATUS_INVALID_PARAMETER;
        } else {
            USHORT format = (attributes & FileAttributeCompressed) ? CompressionFormatLznt1 : COMPRESSION_FORMAT_NONE;
            std::memcpy(buffer, &format, sizeof format);
            *information = sizeof format;
        }
    } else if (NT_SUCCESS(status)) {
        USHORT format = 0;
        if (buffer == nullptr || sp->Parameters.FileSystemControl.InputBufferLength < sizeof format) {
            status = STATUS_INVALID_PARAMETER;
        } else {
            std::memcpy(&format, buffer, sizeof format);
            ULONG wanted = format == COMPRESSION_FORMAT_NONE ? attributes & ~FileAttributeCompressed
                                                             : attributes | FileAttributeCompressed;
            ULONG now = 0;
            if (format > CompressionFormatLznt1)
                status = STATUS_INVALID_PARAMETER;
            else if (fsetxattr(fd, NtfsAttributes, &wanted, sizeof wanted, 0) != 0)
                status = StatusOf(errno);
            // The driver may take the request and still not compress (large clusters): say so.
            else if (fgetxattr(fd, NtfsAttributes, &now, sizeof now) != (ssize_t)sizeof now ||
                     (now & FileAttributeCompressed) != (wanted & FileAttributeCompressed))
                status = STATUS_NOT_SUPPORTED;
        }
    }
    close(fd);
    return status;
}

} // namespace

NTSTATUS DriveCompression(PDEVICE_OBJECT device, const std::string &relative, PIRP irp) {
    // FAT and exFAT have no compression, as on Windows.
    if (VolumeOf(device)->Facts.Kind != FsKind::Ntfs)
        return StandinComplete(irp, STATUS_INVALID_DEVICE_REQUEST);
    ULONG_PTR information = 0;
    NTSTATUS status = WithFileSystem(
        device, [&](const std::string &drive) { return FolderCompression(drive, relative, irp, &information); });
    return StandinComplete(irp, status, information);
}

namespace {

constexpr LONGLONG EpochTo1601 = 11644473600LL; // seconds from 1601 to 1970

LONGLONG NtTime(const timespec &time) {
    return (time.tv_sec + EpochTo1601) * 10000000LL + time.tv_nsec / 100;
}

// The times and attributes of the folder at relative in the file system's folder.
NTSTATUS FolderBasicInformation(FsKind kind, const std::string &drive, const std::string &relative,
                                FILE_BASIC_INFORMATION *out) {
    int fd = OpenFolderAt(drive, relative);
    if (fd < 0)
        return StatusOf(errno);
    struct stat facts {};
    NTSTATUS status = fstat(fd, &facts) == 0 ? STATUS_SUCCESS : StatusOf(errno);
    ULONG attributes = FILE_ATTRIBUTE_DIRECTORY;
    ULONG ntfs = 0;
    // NTFS keeps the folder's own attributes (compression among them).
    if (NT_SUCCESS(status) && kind == FsKind::Ntfs &&
        fgetxattr(fd, NtfsAttributes, &ntfs, sizeof ntfs) == (ssize_t)sizeof ntfs)
        attributes = ntfs | FILE_ATTRIBUTE_DIRECTORY;
    close(fd);
    if (!NT_SUCCESS(status))
        return status;
    out->CreationTime.QuadPart = NtTime(facts.st_mtim);
    out->LastAccessTime.QuadPart = NtTime(facts.st_atim);
    out->LastWriteTime.QuadPart = NtTime(facts.st_mtim);
    out->ChangeTime.QuadPart = NtTime(facts.st_ctim);
    out->FileAttributes = attributes;
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS DriveFolderBasicInformation(PDEVICE_OBJECT device, const std::string &relative, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    if (sp->Parameters.QueryFile.FileInformationClass != FileBasicInformation)
        return StandinComplete(irp, STATUS_INVALID_PARAMETER);
    if (sp->Parameters.QueryFile.Length < sizeof(FILE_BASIC_INFORMATION) || irp->AssociatedIrp.SystemBuffer == nullptr)
        return StandinComplete(irp, STATUS_INFO_LENGTH_MISMATCH);
    FsKind kind = VolumeOf(device)->Facts.Kind;
    auto *out = static_cast<PFILE_BASIC_INFORMATION>(irp->AssociatedIrp.SystemBuffer);
    NTSTATUS status = WithFileSystem(
        device, [&](const std::string &drive) { return FolderBasicInformation(kind, drive, relative, out); });
    return StandinComplete(irp, status, NT_SUCCESS(status) ? sizeof(FILE_BASIC_INFORMATION) : 0);
}

} // namespace tvnt::fsstandin
