// Drives: a mounted volume that has a drive letter is also mounted in the letter's folder
// by the packaged Linux driver of its file system, over the volume's device file (which
// the machine serves). The stand-in starts the driver when it mounts such a volume or a
// letter is linked to it, and ends it (flushing) before a lock, a dismount, the letter's
// removal or the system's shutdown.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "fs_standin.h"
#include "nt/kernel.h"
#include "platform_text/utf.h"
#include "system/drives/drive_guard.h"
#include "system/fs_standin/drives.h"
#include "system/mountmgr/mount_manager.h"

namespace tvnt::fsstandin {
namespace {

constexpr int MountTimeoutMs = 15000;
constexpr int SyncTimeoutMs = 120000;          // a driver writing out a large cache
constexpr ULONG IoctlDiskIsWritable = 0x70024; // IOCTL_DISK_IS_WRITABLE

std::mutex &FoldersLock() {
    static auto *lock = new std::mutex;
    return *lock;
}
std::optional<DriveFolders> &Folders() {
    static auto *folders = new std::optional<DriveFolders>;
    return *folders;
}
// A copy of the folders, taken under their lock; empty while drives are off.
std::optional<DriveFolders> CurrentFolders() {
    std::lock_guard guard(FoldersLock());
    return Folders();
}

std::string Utf8(std::u16string_view text) {
    std::string out;
    tvplatform::Utf16ToUtf8(text, out, '?');
    return out;
}

std::u16string ObjectName(PVOID object) {
    UCHAR buffer[sizeof(OBJECT_NAME_INFORMATION) + 512];
    ULONG needed = 0;
    auto *info = reinterpret_cast<POBJECT_NAME_INFORMATION>(buffer);
    if (!NT_SUCCESS(ObQueryNameString(object, info, sizeof(buffer), &needed)))
        return {};
    return std::u16string(info->Name.Buffer, info->Name.Length / sizeof(WCHAR));
}

// The drive letter linked to the storage device, or 0.
WCHAR LetterOf(const std::u16string &deviceName) {
    for (WCHAR letter = u'A'; letter <= u'Z'; letter++) {
        std::optional<std::u16string> target = mountmgr::LetterLinkTarget(letter);
        if (target && mountmgr::SameName(*target, deviceName))
            return letter;
    }
    return 0;
}

std::optional<drives::DriverKind> DriverKindOf(FsKind kind) {
    switch (kind) {
    case FsKind::Fat:
    case FsKind::Fat32:
        return drives::DriverKind::Fat;
    case FsKind::ExFat:
        return drives::DriverKind::ExFat;
    case FsKind::Ntfs:
        return drives::DriverKind::Ntfs;
    }
    return std::nullopt;
}

bool Writable(PDEVICE_OBJECT real) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildDeviceIoControlRequest(IoctlDiskIsWritable, real, nullptr, 0, nullptr, 0, FALSE, &done, &iosb);
    if (irp == nullptr)
        return false;
    NTSTATUS status = IoCallDriver(real, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = iosb.Status;
    }
    return NT_SUCCESS(status);
}

// Removes a drive's folder, and says so when files written beneath the drive keep it.
void RemoveDriveFolder(const std::string &folder) {
    std::string problem;
    if (!drives::RemoveFolder(folder, &problem))
        DbgPrint("fsstandin: %s\n", problem.c_str());
}

// The driver died under a mounted drive: the volume is dismounted, so that the next open
// mounts it again (with a new driver); the drive then detaches its folder, which shows its
// guard until then.
void DriverDied(PDEVICE_OBJECT device, std::string folder) {
    DismountVolume(device);
    DbgPrint("fsstandin: the driver of %s ended; the volume is dismounted\n", folder.c_str());
}

// The device file the machine serves for the volume's storage device; empty while drives are off.
std::string DeviceFileLocked(Volume *volume) {
    std::optional<DriveFolders> folders = CurrentFolders();
    std::u16string realName = ObjectName(volume->Real);
    size_t slash = realName.rfind(u'\\');
    if (!folders || slash == std::u16string::npos)
        return {};
    return folders->Devices + "/" + Utf8(realName.substr(slash + 1));
}

// EnsureDrive and StopDrive with the volume's DriveLock held.
NTSTATUS EnsureDriveLocked(PDEVICE_OBJECT device) {
    Volume *volume = VolumeOf(device);
    std::optional<DriveFolders> folders = CurrentFolders();
    std::optional<drives::DriverKind> kind = DriverKindOf(volume->Facts.Kind);
    if (!folders || !kind)
        return STATUS_SUCCESS;
    {
        std::lock_guard guard(volume->Lock);
        if (volume->Dismounted || volume->Locker != nullptr)
            return STATUS_SUCCESS;
        // A drive that died is not started again: its volume is being dismounted for good.
        if (volume->Drive != nullptr)
            return STATUS_SUCCESS;
    }
    WCHAR letter = LetterOf(ObjectName(volume->Real));
    std::string deviceFile = DeviceFileLocked(volume);
    if (letter == 0 || deviceFile.empty())
        return STATUS_SUCCESS;
    if (*kind == drives::DriverKind::ExFat && geteuid() != 0) {
        DbgPrint("fsstandin: %C: gets no drive: exFAT drives need a machine run by root (the exFAT driver's FUSE "
                 "library asks fusermount3 for allow_other and user=NAME, which it refuses to an ordinary user)\n",
                 letter);
        return STATUS_PRIVILEGE_NOT_HELD;
    }
    std::string folder = folders->Drives + "/" + (char)letter;
    // The folder refuses writes whenever the driver is not mounted over it: a file written to
    // it then fails, instead of landing in the state folder, hidden once the drive is back.
    mkdir(folders->Drives.c_str(), 0755);
    drives::ClearAboveGuard(folder);
    if (std::string problem; !drives::GuardFolder(folder, &problem)) {
        DbgPrint("fsstandin: %C: gets no drive: %s\n", letter, problem.c_str());
        return STATUS_DIRECTORY_NOT_EMPTY;
    }
    bool writable = Writable(volume->Real);
    std::string problem;
    auto started = drives::DriverProcess::Start(
        *kind, deviceFile, folder, !writable, DriveOwnerOf(volume->Real),
        [device, folder] { DriverDied(device, folder); }, MountTimeoutMs, &problem);
    if (started == nullptr) {
        DbgPrint("fsstandin: cannot mount %C: at %s: %s\n", letter, folder.c_str(), problem.c_str());
        RemoveDriveFolder(folder);
        return STATUS_UNRECOGNIZED_VOLUME;
    }
    std::lock_guard guard(volume->Lock);
    volume->Drive = std::move(started);
    volume->DriveFolder = folder;
    return STATUS_SUCCESS;
}

NTSTATUS StopDriveLocked(PDEVICE_OBJECT device, bool lazyWhenBusy) {
    Volume *volume = VolumeOf(device);
    drives::DriverProcess *running;
    {
        std::lock_guard guard(volume->Lock);
        running = volume->Drive.get();
    }
    if (running == nullptr)
        return STATUS_SUCCESS;
    if (!running->Ended() && running->Stop(false) == drives::UnmountResult::Busy) {
        if (!lazyWhenBusy)
            return STATUS_ACCESS_DENIED; // files are open in the folder: the volume is in use
        // Detached while files stay open: what programs wrote reaches the volume first.
        for (const std::string &open : drives::OpenFilesUnder(running->Folder()))
            DbgPrint("fsstandin: %s is still open as the drive stops\n", open.c_str());
        SyncDrive(volume);
        running->Stop(true);
    }
    std::unique_ptr<drives::DriverProcess> gone;
    {
        std::lock_guard guard(volume->Lock);
        gone = std::move(volume->Drive);
        volume->DriveFolder.clear();
    }
    // The folder stays, refusing writes, for as long as the letter does: the drive comes
    // back after a flush, a resize, a lock or a format, and at the next open after a dismount.
    return STATUS_SUCCESS;
}

} // namespace

std::string DriveFolderOf(Volume *volume) {
    std::lock_guard guard(volume->Lock);
    return volume->Drive != nullptr && !volume->Drive->Ended() ? volume->DriveFolder : std::string();
}

NTSTATUS EnsureDrive(PDEVICE_OBJECT device) {
    std::lock_guard drive(VolumeOf(device)->DriveLock);
    return EnsureDriveLocked(device);
}

NTSTATUS StopDrive(PDEVICE_OBJECT device, bool lazyWhenBusy) {
    std::lock_guard drive(VolumeOf(device)->DriveLock);
    return StopDriveLocked(device, lazyWhenBusy);
}

NTSTATUS WithDriveStopped(PDEVICE_OBJECT device, const std::function<NTSTATUS(const std::string &)> &work) {
    Volume *volume = VolumeOf(device);
    std::lock_guard drive(volume->DriveLock);
    std::string deviceFile = DeviceFileLocked(volume);
    if (deviceFile.empty())
        return STATUS_NOT_SUPPORTED; // nothing here can change the file system but its driver
    NTSTATUS status = StopDriveLocked(device, false);
    if (!NT_SUCCESS(status))
        return status;
    status = work(deviceFile);
    EnsureDriveLocked(device);
    return status;
}

NTSTATUS WithFileSystem(PDEVICE_OBJECT device, const std::function<NTSTATUS(const std::string &folder)> &work) {
    Volume *volume = VolumeOf(device);
    std::lock_guard drive(volume->DriveLock);
    if (std::string folder = DriveFolderOf(volume); !folder.empty())
        return work(folder);
    std::optional<DriveFolders> folders = CurrentFolders();
    std::optional<drives::DriverKind> kind = DriverKindOf(volume->Facts.Kind);
    std::string deviceFile = DeviceFileLocked(volume);
    if (!folders || !kind || deviceFile.empty())
        return STATUS_INVALID_DEVICE_REQUEST; // nothing here reads the file system but its driver
    {
        std::lock_guard guard(volume->Lock);
        if (volume->Dismounted)
            return STATUS_VOLUME_DISMOUNTED;
    }
    // Only root may pass the private folder, whoever owns the files.
    std::string base = folders->Drives + "/." + deviceFile.substr(deviceFile.rfind('/') + 1);
    std::string folder = base + "/root";
    mkdir(folders->Drives.c_str(), 0755);
    drives::ClearAboveGuard(folder);
    mkdir(base.c_str(), 0700);
    mkdir(folder.c_str(), 0700);
    bool writable = Writable(volume->Real);
    std::string problem;
    auto started = drives::DriverProcess::Start(*kind, deviceFile, folder, !writable, DriveOwnerOf(volume->Real), {},
                                                MountTimeoutMs, &problem);
    NTSTATUS status = STATUS_UNEXPECTED_IO_ERROR;
    if (started == nullptr) {
        DbgPrint("fsstandin: cannot mount %s at %s: %s\n", deviceFile.c_str(), folder.c_str(), problem.c_str());
    } else {
        status = work(folder);
        started->Stop(true);
    }
    rmdir(folder.c_str());
    rmdir(base.c_str());
    return status;
}

void SyncDrive(Volume *volume) {
    std::string folder = DriveFolderOf(volume);
    if (folder.empty())
        return;
    // A driver's sync need not reach its device: what it wrote may wait in the device file's
    // page cache until that file's own sync sends it on.
    if (!drives::SyncMount(folder, DeviceFileLocked(volume), SyncTimeoutMs))
        DbgPrint("fsstandin: the sync of %s did not end in time; it is left to finish\n", folder.c_str());
}

} // namespace tvnt::fsstandin

namespace tvnt::drives {

NTSTATUS LetterLinked(const std::u16string &deviceName) {
    {
        std::lock_guard guard(fsstandin::FoldersLock());
        if (!fsstandin::Folders())
            return STATUS_SUCCESS;
    }
    // An open of the root mounts the volume (and with it the drive) when it is not mounted yet.
    std::u16string root = deviceName + u"\\";
    UNICODE_STRING name{(USHORT)(root.size() * sizeof(WCHAR)), (USHORT)(root.size() * sizeof(WCHAR)), root.data()};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE handle = nullptr;
    IO_STATUS_BLOCK iosb;
    if (NT_SUCCESS(ZwCreateFile(&handle, FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes, &iosb, nullptr, 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0)))
        ZwClose(handle);
    UNICODE_STRING deviceView{(USHORT)(deviceName.size() * sizeof(WCHAR)), (USHORT)(deviceName.size() * sizeof(WCHAR)),
                              const_cast<PWSTR>(deviceName.data())};
    PVOID real = nullptr;
    if (!NT_SUCCESS(ObReferenceObjectByName(&deviceView, OBJ_CASE_INSENSITIVE, nullptr, 0, *IoDeviceObjectType,
                                            KernelMode, nullptr, &real)))
        return STATUS_SUCCESS;
    NTSTATUS status = STATUS_SUCCESS;
    if (PDEVICE_OBJECT volume = fsstandin::MountedVolumeOf(static_cast<PDEVICE_OBJECT>(real))) {
        status = fsstandin::EnsureDrive(volume);
        fsstandin::ReleaseVolume(volume);
    }
    ObfDereferenceObject(real);
    return status;
}

void LetterUnlinking(const std::u16string &deviceName) {
    UNICODE_STRING deviceView{(USHORT)(deviceName.size() * sizeof(WCHAR)), (USHORT)(deviceName.size() * sizeof(WCHAR)),
                              const_cast<PWSTR>(deviceName.data())};
    PVOID real = nullptr;
    if (!NT_SUCCESS(ObReferenceObjectByName(&deviceView, OBJ_CASE_INSENSITIVE, nullptr, 0, *IoDeviceObjectType,
                                            KernelMode, nullptr, &real)))
        return;
    if (PDEVICE_OBJECT volume = fsstandin::MountedVolumeOf(static_cast<PDEVICE_OBJECT>(real))) {
        // The letter goes whatever is open: files open in the folder keep it until they close.
        fsstandin::StopDrive(volume, true);
        fsstandin::ReleaseVolume(volume);
    }
    ObfDereferenceObject(real);
    // A volume locked or dismounted left its folder refusing writes until it came back.
    std::optional<DriveFolders> folders = fsstandin::CurrentFolders();
    if (WCHAR letter = fsstandin::LetterOf(deviceName); folders && letter != 0)
        fsstandin::RemoveDriveFolder(folders->Drives + "/" + (char)letter);
}

} // namespace tvnt::drives

namespace tvnt {

void ClearDriveMounts(const DriveFolders &folders) {
    // Drives first, then their loop devices, while the device files still have their names.
    for (const std::string &point : drives::MountPointsUnder(folders.Drives))
        drives::Unmount(point, true);
    drives::DetachLoopsOver(folders.Devices);
    for (const std::string &point : drives::MountPointsUnder(folders.Devices))
        drives::Unmount(point, true);
}

void EnableDrives(const DriveFolders &folders) {
    std::lock_guard guard(fsstandin::FoldersLock());
    fsstandin::Folders() = folders;
}

void UnmountAllDrives() {
    // Every drive writes out before any is stopped: one that files keep open is then only
    // detached, and what programs wrote to it is on its volume already.
    FlushAllDrives();
    std::optional<DriveFolders> folders;
    {
        std::lock_guard guard(fsstandin::FoldersLock());
        folders = std::move(fsstandin::Folders());
        fsstandin::Folders().reset();
    }
    for (PDEVICE_OBJECT volume : fsstandin::ReferenceVolumes()) {
        fsstandin::StopDrive(volume, true);
        fsstandin::ReleaseVolume(volume);
    }
    // The folders of volumes locked or dismounted at the end.
    for (const std::string &point : folders ? drives::MountPointsUnder(folders->Drives) : std::vector<std::string>{})
        if (drives::IsGuard(point))
            fsstandin::RemoveDriveFolder(point);
}

void FlushAllDrives() {
    for (PDEVICE_OBJECT volume : fsstandin::ReferenceVolumes()) {
        fsstandin::SyncDrive(fsstandin::VolumeOf(volume));
        fsstandin::ReleaseVolume(volume);
    }
}

} // namespace tvnt
