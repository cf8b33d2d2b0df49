// IRP_MJ_QUERY_VOLUME_INFORMATION and IRP_MJ_FLUSH_BUFFERS. The volume is the host file
// system that holds the open file (or the root, for an open of the volume itself); it
// reports as NTFS, the file system of the system drive it stands in for.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fs/host_fs.h"
#include "fs/host_status.h"

namespace tvnt::fs {
namespace {

constexpr char16_t FileSystemName[] = u"NTFS";
constexpr ULONG FileSystemAttributes =
    FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK | FILE_SUPPORTS_SPARSE_FILES;

NTSTATUS SpaceOf(OpenFile *open, struct statvfs &vfs) {
    int rc = open != nullptr && open->Fcb != nullptr ? fstatvfs(open->Fd.Get(), &vfs) : statvfs("/", &vfs);
    return rc == 0 ? STATUS_SUCCESS : StatusFromErrno(errno);
}

LONGLONG Clusters(unsigned long long blocks, unsigned long fragment) {
    return (LONGLONG)(blocks * fragment / HostClusterSize);
}

// A flushed file keeps its name after a power cut, as the file system this one stands in
// for commits a file's metadata with its data: its folder's entry is written as well, so
// that a file renamed into place and then flushed is found there. A folder the machine
// may not read leaves its entry to the host's own commit.
int SyncFileAndName(const OpenFile &open) {
    if (fsync(open.Fd.Get()) != 0)
        return errno;
    if (open.Leaf.empty())
        return 0;
    int folder = openat(open.Directory.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return errno == EACCES ? 0 : errno;
    int rc = fsync(folder) == 0 ? 0 : errno;
    close(folder);
    return rc;
}

} // namespace

NTSTATUS HostFsQueryVolumeInformation(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    OpenFile *open = OpenOf(sp->FileObject);
    ULONG length = sp->Parameters.QueryVolume.Length;
    PVOID buffer = irp->AssociatedIrp.SystemBuffer;
    constexpr ULONG SectorsPerCluster = HostClusterSize / HostSectorSize;
    struct statvfs vfs;
    NTSTATUS status;
    switch (sp->Parameters.QueryVolume.FsInformationClass) {
    case FileFsSizeInformation: {
        if (length < sizeof(FILE_FS_SIZE_INFORMATION) || buffer == nullptr)
            return HostFsComplete(irp, STATUS_INFO_LENGTH_MISMATCH);
        if (!NT_SUCCESS(status = SpaceOf(open, vfs)))
            return HostFsComplete(irp, status);
        auto *out = static_cast<PFILE_FS_SIZE_INFORMATION>(buffer);
        out->TotalAllocationUnits.QuadPart = Clusters(vfs.f_blocks, vfs.f_frsize);
        out->AvailableAllocationUnits.QuadPart = Clusters(vfs.f_bavail, vfs.f_frsize);
        out->SectorsPerAllocationUnit = SectorsPerCluster;
        out->BytesPerSector = HostSectorSize;
        return HostFsComplete(irp, STATUS_SUCCESS, sizeof(*out));
    }
    case FileFsFullSizeInformation: {
        if (length < sizeof(FILE_FS_FULL_SIZE_INFORMATION) || buffer == nullptr)
            return HostFsComplete(irp, STATUS_INFO_LENGTH_MISMATCH);
        if (!NT_SUCCESS(status = SpaceOf(open, vfs)))
            return HostFsComplete(irp, status);
        auto *out = static_cast<PFILE_FS_FULL_SIZE_INFORMATION>(buffer);
        out->TotalAllocationUnits.QuadPart = Clusters(vfs.f_blocks, vfs.f_frsize);
        out->CallerAvailableAllocationUnits.QuadPart = Clusters(vfs.f_bavail, vfs.f_frsize);
        out->ActualAvailableAllocationUnits.QuadPart = Clusters(vfs.f_bfree, vfs.f_frsize);
        out->SectorsPerAllocationUnit = SectorsPerCluster;
        out->BytesPerSector = HostSectorSize;
        return HostFsComplete(irp, STATUS_SUCCESS, sizeof(*out));
    }
    case FileFsDeviceInformation: {
        if (length < sizeof(FILE_FS_DEVICE_INFORMATION) || buffer == nullptr)
            return HostFsComplete(irp, STATUS_INFO_LENGTH_MISMATCH);
        auto *out = static_cast<PFILE_FS_DEVICE_INFORMATION>(buffer);
        out->DeviceType = FILE_DEVICE_DISK;
        out->Characteristics = 0;
        return HostFsComplete(irp, STATUS_SUCCESS, sizeof(*out));
    }
    case FileFsAttributeInformation: {
        constexpr ULONG Fixed = FIELD_OFFSET(FILE_FS_ATTRIBUTE_INFORMATION, FileSystemName);
        if (length < Fixed || buffer == nullptr)
            return HostFsComplete(irp, STATUS_INFO_LENGTH_MISMATCH);
        auto *out = static_cast<PFILE_FS_ATTRIBUTE_INFORMATION>(buffer);
        ULONG nameBytes = sizeof(FileSystemName) - sizeof(WCHAR);
        out->FileSystemAttributes = FileSystemAttributes;
        out->MaximumComponentNameLength = 255;
        out->FileSystemNameLength = nameBytes;
        ULONG copied = length - Fixed >= nameBytes ? nameBytes : (length - Fixed) & ~1U;
        std::memcpy(out->FileSystemName, FileSystemName, copied);
        return HostFsComplete(irp, copied == nameBytes ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW, Fixed + copied);
    }
    default:
        return HostFsComplete(irp, STATUS_INVALID_INFO_CLASS);
    }
}

NTSTATUS HostFsFlushBuffers(PDEVICE_OBJECT, PIRP irp) {
    OpenFile *open = OpenOf(IoGetCurrentIrpStackLocation(irp)->FileObject);
    if (open == nullptr)
        return HostFsComplete(irp, STATUS_INVALID_PARAMETER);
    if (open->Fcb == nullptr) { // the volume: everything written to the host's file system
        int root = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root < 0)
            return HostFsComplete(irp, StatusFromErrno(errno));
        int rc = syncfs(root);
        int error = errno;
        close(root);
        return HostFsComplete(irp, rc == 0 ? STATUS_SUCCESS : StatusFromErrno(error));
    }
    if (!open->HostWrite && !open->IsDirectory)
        return HostFsComplete(irp, STATUS_ACCESS_DENIED);
    if (fcntl(open->Fd.Get(), F_GETFL) & O_PATH)
        return HostFsComplete(irp, STATUS_SUCCESS); // a directory opened for its name only: nothing to write
    int error = SyncFileAndName(*open);
    return HostFsComplete(irp, error == 0 ? STATUS_SUCCESS : StatusFromErrno(error));
}

} // namespace tvnt::fs
