// The stand-in's driver, "\FileSystem\FsStandin": a file-system device registered with the
// I/O manager that mounts recognised volumes, and one volume device per mounted volume.
// Opens of the volume itself pass their reads, writes and device controls on to the
// storage device, so that a volume handle keeps working as it did before the mount.
#include <algorithm>
#include <new>

#include "fs_standin.h"

namespace tvnt::fsstandin {
namespace {

constexpr WCHAR DriverName[] = u"\\FileSystem\\FsStandin";
constexpr ULONG VpbTag = tvnt::MakePoolTag("FsVp");

// Held through the whole of FsStandinStart and FsStandinStop, so a start and a stop cannot
// overlap.
std::mutex StartLock;
PDRIVER_OBJECT Driver = nullptr;
// The dispatch routines compare their device with this one to tell the control device from a
// volume. It is created with an extension of 0 bytes, so VolumeOf must not be used on it.
PDEVICE_OBJECT FileSystemDevice = nullptr;

// The volume devices not yet deleted, for the stop.
std::mutex &VolumesLock() {
    // Allocated once and not freed, so the lock is still there for a close that arrives while
    // static objects are being destroyed.
    static auto *lock = new std::mutex;
    return *lock;
}
std::vector<PDEVICE_OBJECT> &Volumes() {
    static auto *list = new std::vector<PDEVICE_OBJECT>;
    return *list;
}

// Answers the I/O manager's mount request: recognises the volume by reading the storage device,
// builds a volume device, then publishes it in the VPB. The caller, FileSystemControl, completes
// the request with the status returned here.
NTSTATUS Mount(PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    PDEVICE_OBJECT real = sp->Parameters.MountVolume.DeviceObject;
    PVPB vpb = sp->Parameters.MountVolume.Vpb;
    if (real == nullptr || vpb == nullptr)
        return STATUS_INVALID_PARAMETER;
    VolumeFacts facts;
    auto read = [real](ULONGLONG offset, ULONG length, Bytes *out) { return ReadDevice(real, offset, length, out); };
    // This status tells the I/O manager to offer the volume to the next registered file system.
    if (!RecognizeVolume(read, &facts))
        return STATUS_UNRECOGNIZED_VOLUME;
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoCreateDevice(Driver, sizeof(Volume), nullptr, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    // IoCreateDevice gives raw memory of sizeof(Volume), so the object is constructed in place;
    // DeleteVolumeDevice runs its destructor by hand.
    Volume *volume = new (device->DeviceExtension) Volume;
    // Keeps the storage device alive as long as the volume device points to it; the matching
    // dereference is the last step of DeleteVolumeDevice.
    ObfReferenceObject(real);
    volume->Real = real;
    volume->Vpb = vpb;
    volume->Facts = facts;
    // One stack location more than the storage device needs, since requests enter here first: with
    // 3 below, an IRP sent here has 4. Flush uses the extra one for its completion routine.
    device->StackSize = (CCHAR)(real->StackSize + 1);
    device->SectorSize = (USHORT)facts.BytesPerSector;
    device->Vpb = vpb;
    // Requests of a volume handle pass down unchanged: they are built as the disk takes them.
    device->Flags |= real->Flags & (DO_BUFFERED_IO | DO_DIRECT_IO);
    {
        // Listed before the VPB says mounted, because MountedVolumeOf accepts a volume only when
        // both hold. The list lock is released before the VPB spin lock is taken.
        std::lock_guard guard(VolumesLock());
        Volumes().push_back(device);
    }
    KIRQL irql;
    IoAcquireVpbSpinLock(&irql);
    // The limit is in bytes, so it is divided to give characters. VolumeLabelLength is in bytes
    // again: a label of 4 characters is stored with length 8, and no terminator is written.
    size_t labelLength = std::min(facts.Label.size(), (size_t)MAXIMUM_VOLUME_LABEL_LENGTH / sizeof(WCHAR));
    std::copy_n(facts.Label.begin(), labelLength, vpb->VolumeLabel);
    vpb->VolumeLabelLength = (USHORT)(labelLength * sizeof(WCHAR));
    vpb->SerialNumber = facts.Serial;
    // Device and flag change under the VPB spin lock, so MountedVolumeOf, which reads them under
    // the same lock, cannot see a mounted VPB without its device.
    vpb->DeviceObject = device;
    vpb->Flags |= VPB_MOUNTED;
    IoReleaseVpbSpinLock(irql);
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    // The mount starts no drive itself; it leaves a mark that the first open in Create picks up.
    volume->DriveDue.store(true);
    return STATUS_SUCCESS;
}

// Works out what is being opened, refuses what does not fit that kind, then records the open on
// the file object and in the volume's counts. The later requests on the file rely on the kind
// stored here.
NTSTATUS Create(PDEVICE_OBJECT device, PIRP irp) {
    if (device == FileSystemDevice)
        return StandinComplete(irp, STATUS_INVALID_DEVICE_REQUEST);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    PFILE_OBJECT file = sp->FileObject;
    ULONG options = sp->Parameters.Create.Options & FILE_VALID_OPTION_FLAGS;
    // The top byte holds the disposition and the low 24 bits the options: 0x01000001 is
    // disposition 1, FILE_OPEN, with option 1, FILE_DIRECTORY_FILE.
    ULONG disposition = sp->Parameters.Create.Options >> 24;
    std::u16string_view name(file->FileName.Buffer, file->FileName.Length / sizeof(WCHAR));
    Volume *volume = VolumeOf(device);
    // The exchange lets one open take the mark, so several opens arriving together after a mount
    // do not each call EnsureDrive.
    if (volume->DriveDue.exchange(false))
        EnsureDrive(device);
    OpenKind kind;
    std::string folder;
    // An empty name relative to an open file opens the same thing again, so the kind, and for a
    // folder its name, is taken from that file.
    if (file->RelatedFileObject != nullptr && name.empty()) {
        kind = KindOf(file->RelatedFileObject);
        if (kind == OpenKind::Folder) {
            std::lock_guard guard(volume->Lock);
            folder = volume->Folders[file->RelatedFileObject];
        }
    } else if (file->RelatedFileObject == nullptr && name.empty()) {
        kind = OpenKind::Volume;
    } else if (name == u"\\" && file->RelatedFileObject == nullptr) {
        kind = OpenKind::Root;
    } else {
        // Folders are served through the volume's drive, when it has one; files are not served.
        std::string drive = DriveFolderOf(volume);
        // Any other name needs a drive and must start from the volume; a non-empty name relative
        // to an open folder is refused.
        if (drive.empty() || file->RelatedFileObject != nullptr)
            return StandinComplete(irp, STATUS_INVALID_DEVICE_REQUEST);
        NTSTATUS status = OpenDriveFolder(drive, name, disposition, (options & FILE_DIRECTORY_FILE) != 0, &folder);
        // What was opened is a folder, which cannot satisfy a caller that insists on a file.
        if (NT_SUCCESS(status) && (options & FILE_NON_DIRECTORY_FILE))
            status = STATUS_FILE_IS_A_DIRECTORY;
        if (!NT_SUCCESS(status))
            return StandinComplete(irp, status);
        kind = OpenKind::Folder;
    }
    // The volume and its root already exist, so a disposition that would create, replace or
    // overwrite them is refused. For a folder opened by name, OpenDriveFolder has been given the
    // disposition.
    if (kind != OpenKind::Folder && disposition != FILE_OPEN && disposition != FILE_OPEN_IF)
        return StandinComplete(irp, STATUS_ACCESS_DENIED);
    if (kind == OpenKind::Root && (options & FILE_NON_DIRECTORY_FILE))
        return StandinComplete(irp, STATUS_FILE_IS_A_DIRECTORY);
    if (kind == OpenKind::Volume && (options & FILE_DIRECTORY_FILE))
        return StandinComplete(irp, STATUS_NOT_A_DIRECTORY);
    // The checks and the counting share one hold of the lock. Otherwise a dismount could find
    // Files at 0 and have the volume deleted while this open is about to join it.
    std::lock_guard guard(volume->Lock);
    if (volume->Dismounted)
        return StandinComplete(irp, STATUS_VOLUME_DISMOUNTED);
    // While one file holds the volume locked, no further open succeeds, whatever its kind.
    if (volume->Locker != nullptr)
        return StandinComplete(irp, STATUS_ACCESS_DENIED);
    if (kind == OpenKind::Folder)
        volume->Folders[file] = folder;
    file->FsContext = volume;
    file->FsContext2 = reinterpret_cast<PVOID>(kind);
    file->Vpb = volume->Vpb;
    // Handles falls in Cleanup, when the last handle to the file is closed; Files falls in Close,
    // when the last reference goes. Deletion waits for Files, as requests may still refer to the
    // file after its cleanup.
    volume->Handles++;
    volume->Files++;
    return StandinComplete(irp, STATUS_SUCCESS, FILE_OPENED);
}

NTSTATUS Cleanup(PDEVICE_OBJECT device, PIRP irp) {
    bool unlocked = false;
    if (device != FileSystemDevice) {
        Volume *volume = VolumeOf(device);
        PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
        std::lock_guard guard(volume->Lock);
        volume->Handles--;
        // A lock belongs to the file that took it and ends with that file's cleanup, even if it
        // was not unlocked first.
        if (volume->Locker == file) {
            volume->Locker = nullptr;
            // Read under the lock and kept for later, because EnsureDrive runs after the lock is
            // released and the request completed.
            unlocked = !volume->Dismounted;
            KIRQL irql;
            IoAcquireVpbSpinLock(&irql);
            volume->Vpb->Flags &= ~VPB_LOCKED;
            IoReleaseVpbSpinLock(irql);
        }
    }
    StandinComplete(irp, STATUS_SUCCESS);
    if (unlocked) // the lock ended without a dismount: the drive comes back
        EnsureDrive(device);
    return STATUS_SUCCESS;
}

NTSTATUS Close(PDEVICE_OBJECT device, PIRP irp) {
    // Decided with the count: once another close has seen the count reach 0, it may free the
    // volume at any time.
    bool unused = false;
    if (device != FileSystemDevice) {
        Volume *volume = VolumeOf(device);
        std::lock_guard guard(volume->Lock);
        volume->Files--;
        volume->Folders.erase(IoGetCurrentIrpStackLocation(irp)->FileObject);
        // At most one caller gets true for a volume, so two closes, or a close and a dismount,
        // cannot both delete it.
        unused = ClaimIfUnusedLocked(volume);
    }
    // The request is completed before the deletion, which may free the device it was sent to.
    StandinComplete(irp, STATUS_SUCCESS);
    if (unused)
        DeleteClaimedVolume(device);
    return STATUS_SUCCESS;
}

NTSTATUS FileSystemControl(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    // Mount requests come to the control device, as the volume has no device of its own yet; other
    // controls on it are refused.
    if (device == FileSystemDevice)
        return StandinComplete(irp,
                               sp->MinorFunction == IRP_MN_MOUNT_VOLUME ? Mount(irp) : STATUS_INVALID_DEVICE_REQUEST);
    if (sp->MinorFunction != IRP_MN_USER_FS_REQUEST)
        return StandinComplete(irp, STATUS_INVALID_DEVICE_REQUEST);
    ULONG code = sp->Parameters.FileSystemControl.FsControlCode;
    // Compression on the root or a folder is answered through the drive. The same codes on a
    // volume handle fall through to StandinVolumeControl.
    if ((code == FSCTL_SET_COMPRESSION || code == FSCTL_GET_COMPRESSION) && sp->FileObject != nullptr &&
        KindOf(sp->FileObject) != OpenKind::Volume) {
        Volume *volume = VolumeOf(device);
        std::string folder;
        if (KindOf(sp->FileObject) == OpenKind::Folder) {
            std::lock_guard guard(volume->Lock);
            folder = volume->Folders[sp->FileObject];
        }
        return DriveCompression(device, folder, irp);
    }
    return StandinVolumeControl(device, irp);
}

// Files are not served: only the root and folders of a drive answer.
NTSTATUS QueryInformation(PDEVICE_OBJECT device, PIRP irp) {
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    // The kind is checked last, since KindOf needs a file object that Create has filled in.
    if (device == FileSystemDevice || file == nullptr || KindOf(file) == OpenKind::Volume)
        return StandinComplete(irp, STATUS_INVALID_PARAMETER);
    Volume *volume = VolumeOf(device);
    std::string folder;
    if (KindOf(file) == OpenKind::Folder) {
        std::lock_guard guard(volume->Lock);
        folder = volume->Folders[file];
    }
    return DriveFolderBasicInformation(device, folder, irp);
}

NTSTATUS QueryVolume(PDEVICE_OBJECT device, PIRP irp) {
    if (device == FileSystemDevice)
        return StandinComplete(irp, STATUS_INVALID_DEVICE_REQUEST);
    return StandinQueryVolumeInformation(device, irp);
}

// A volume open's transfers and controls go on to the storage device.
NTSTATUS PassDown(PDEVICE_OBJECT device, PIRP irp) {
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    if (device == FileSystemDevice || file == nullptr || KindOf(file) != OpenKind::Volume)
        return StandinComplete(irp, STATUS_INVALID_DEVICE_REQUEST);
    Volume *volume = VolumeOf(device);
    {
        std::lock_guard guard(volume->Lock);
        // After a dismount the handle stays open but no longer reaches the storage device through
        // this volume.
        if (volume->Dismounted)
            return StandinComplete(irp, STATUS_VOLUME_DISMOUNTED);
    }
    // The storage driver gets this same stack location, so the request goes down as it came and
    // its completion does not return here.
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(volume->Real, irp);
}

// Stops the completion on its way up, so the IRP still belongs to Flush, which reads the status
// and completes it again itself.
NTSTATUS FlushDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Nothing is cached here, so a flush is the storage device's. A device without a cache of its
// own refuses the request; as Windows' file systems do, that counts as flushed.
NTSTATUS Flush(PDEVICE_OBJECT device, PIRP irp) {
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    if (device == FileSystemDevice || file == nullptr)
        return StandinComplete(irp, STATUS_INVALID_DEVICE_REQUEST);
    Volume *volume = VolumeOf(device);
    {
        std::lock_guard guard(volume->Lock);
        if (volume->Dismounted)
            return StandinComplete(irp, STATUS_VOLUME_DISMOUNTED);
    }
    // The drive's driver writes out what it holds (the FAT driver the whole volume, marked
    // clean, as an unmount leaves it); then the device flushes its own.
    SyncDrive(volume);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    // The three TRUE values call the routine on success, error and cancellation alike, so the wait
    // in Flush ends in each case.
    IoSetCompletionRoutine(irp, FlushDone, &done, TRUE, TRUE, TRUE);
    // The event lives in this stack frame, so Flush must not return before a pending request has
    // signalled it.
    if (IoCallDriver(volume->Real, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS status = irp->IoStatus.Status;
    return StandinComplete(irp, status == STATUS_INVALID_DEVICE_REQUEST ? STATUS_SUCCESS : status);
}

NTSTATUS Unsupported(PDEVICE_OBJECT, PIRP irp) {
    return StandinComplete(irp, STATUS_INVALID_DEVICE_REQUEST);
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    // The whole table is filled first, so a request type without a handler below is refused
    // instead of meeting an empty entry.
    for (auto &entry : driver->MajorFunction)
        entry = Unsupported;
    driver->MajorFunction[IRP_MJ_CREATE] = Create;
    driver->MajorFunction[IRP_MJ_CLEANUP] = Cleanup;
    driver->MajorFunction[IRP_MJ_CLOSE] = Close;
    driver->MajorFunction[IRP_MJ_FILE_SYSTEM_CONTROL] = FileSystemControl;
    driver->MajorFunction[IRP_MJ_QUERY_VOLUME_INFORMATION] = QueryVolume;
    driver->MajorFunction[IRP_MJ_QUERY_INFORMATION] = QueryInformation;
    for (UCHAR major : {IRP_MJ_READ, IRP_MJ_WRITE, IRP_MJ_DEVICE_CONTROL, IRP_MJ_INTERNAL_DEVICE_CONTROL})
        driver->MajorFunction[major] = PassDown;
    driver->MajorFunction[IRP_MJ_FLUSH_BUFFERS] = Flush;
    // Set before the file system is registered, because a mount may follow at once and Mount
    // creates its device from this driver.
    Driver = driver;
    NTSTATUS status = IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &FileSystemDevice);
    if (!NT_SUCCESS(status))
        return status;
    FileSystemDevice->Flags &= ~DO_DEVICE_INITIALIZING;
    IoRegisterFileSystem(FileSystemDevice);
    return STATUS_SUCCESS;
}

// Frees the volume device; the caller has taken it off the list.
void DeleteVolumeDevice(PDEVICE_OBJECT device) {
    Volume *volume = VolumeOf(device);
    // The drive is stopped while the Volume object and the storage device still exist.
    StopDrive(device, true);
    // These are copied out because the destructor and IoDeleteDevice end the memory they are read
    // from.
    PDEVICE_OBJECT real = volume->Real;
    PVPB vpb = volume->Vpb;
    bool ownVpb = volume->Dismounted; // a dismounted volume's VPB is no longer its device's
    volume->~Volume();
    device->Vpb = nullptr;
    IoDeleteDevice(device);
    // DismountVolume gave the storage device a fresh VPB, so the old one has no other owner and is
    // freed here. Without a dismount the storage device still uses it.
    if (ownVpb)
        ExFreePool(vpb);
    ObfDereferenceObject(real);
}

} // namespace

// Returns its own argument rather than reading the IRP, which may be gone once it has been
// completed.
NTSTATUS StandinComplete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Detaches the volume from the storage device but deletes nothing: open files keep the volume
// device until they close. Repeating it succeeds without effect. The caller goes on to
// DeleteVolumeIfUnused for a volume with no files open.
NTSTATUS DismountVolume(PDEVICE_OBJECT device) {
    Volume *volume = VolumeOf(device);
    {
        std::lock_guard guard(volume->Lock);
        if (volume->Dismounted)
            return STATUS_SUCCESS;
        // Allocated before anything changes, so a failure leaves the volume mounted as it was.
        // Nonpaged memory is needed because VPBs are touched under a spin lock.
        auto *fresh = static_cast<PVPB>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(VPB), VpbTag));
        if (fresh == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        RtlZeroMemory(fresh, sizeof(VPB));
        fresh->Type = IO_TYPE_VPB;
        fresh->Size = sizeof(VPB);
        fresh->RealDevice = volume->Real;
        KIRQL irql;
        IoAcquireVpbSpinLock(&irql);
        // The old VPB stays with the volume's open files and leads them here until they close.
        volume->Vpb->Flags &= ~(VPB_MOUNTED | VPB_LOCKED);
        // The fresh VPB is not marked mounted, so the next open through the storage device starts
        // a new mount.
        volume->Real->Vpb = fresh;
        IoReleaseVpbSpinLock(irql);
        volume->Dismounted = true;
    }
    return STATUS_SUCCESS;
}

// Returns the volume with a hold that the caller gives back through ReleaseVolume, or null when
// none of this driver's volumes is mounted there.
PDEVICE_OBJECT MountedVolumeOf(PDEVICE_OBJECT real) {
    PDEVICE_OBJECT volume = nullptr;
    std::lock_guard list(VolumesLock());
    KIRQL irql;
    IoAcquireVpbSpinLock(&irql);
    PVPB vpb = real->Vpb;
    // The VPB may belong to another file system's mount, so its device must be on the list before
    // VolumeOf may treat the extension as a Volume.
    if (vpb != nullptr && (vpb->Flags & VPB_MOUNTED) && vpb->DeviceObject != nullptr &&
        std::find(Volumes().begin(), Volumes().end(), vpb->DeviceObject) != Volumes().end()) {
        volume = vpb->DeviceObject;
        VolumeOf(volume)->Holds++;
    }
    IoReleaseVpbSpinLock(irql);
    return volume;
}

std::vector<PDEVICE_OBJECT> ReferenceVolumes() {
    std::lock_guard list(VolumesLock());
    for (PDEVICE_OBJECT device : Volumes())
        VolumeOf(device)->Holds++;
    // The copy is made before the lock is released, so the caller can walk it while other threads
    // change the list. Each entry carries a hold to give back.
    return Volumes();
}

void ReleaseVolume(PDEVICE_OBJECT device) {
    // The list has a hold of its own, so the count reaches 0 only after DeleteClaimedVolume has
    // taken the volume off the list.
    if (--VolumeOf(device)->Holds == 0)
        DeleteVolumeDevice(device);
}

// The caller holds volume->Lock. True is returned once per volume, and obliges the caller to call
// DeleteClaimedVolume after releasing that lock.
bool ClaimIfUnusedLocked(Volume *volume) {
    if (!volume->Dismounted || volume->Files != 0 || volume->Deleting)
        return false;
    volume->Deleting = true;
    return true;
}

void DeleteClaimedVolume(PDEVICE_OBJECT device) {
    {
        // Taking the volume off under the list lock means no new hold can be found for it, while
        // holds already given out delay the deletion.
        std::lock_guard guard(VolumesLock());
        auto found = std::find(Volumes().begin(), Volumes().end(), device);
        if (found == Volumes().end())
            return;
        Volumes().erase(found);
    }
    ReleaseVolume(device); // the list's hold
}

void DeleteVolumeIfUnused(PDEVICE_OBJECT device) {
    Volume *volume = VolumeOf(device);
    bool unused = false;
    {
        std::lock_guard guard(volume->Lock);
        unused = ClaimIfUnusedLocked(volume);
    }
    // Done outside the block above, as the deletion may destroy the Volume together with the lock
    // just used.
    if (unused)
        DeleteClaimedVolume(device);
}

} // namespace tvnt::fsstandin

namespace tvnt {

NTSTATUS FsStandinStart() {
    using namespace tvnt::fsstandin;
    std::lock_guard guard(StartLock);
    if (Driver != nullptr)
        return STATUS_SUCCESS;
    PDRIVER_OBJECT driver = nullptr;
    NTSTATUS status = IoLoadDriver(DriverName, DriverEntry, nullptr, &driver);
    // DriverEntry sets Driver before it can fail, so a failed load must reset it or the next start
    // would take the driver for running.
    Driver = NT_SUCCESS(status) ? driver : nullptr;
    return status;
}

VOID FsStandinStop() {
    using namespace tvnt::fsstandin;
    std::lock_guard guard(StartLock);
    if (Driver == nullptr)
        return;
    // Unregistering comes first, so the I/O manager stops offering volumes to Mount before the
    // list is walked.
    IoUnregisterFileSystem(FileSystemDevice);
    // A volume with files still open goes with its last close, which may come at any moment.
    for (PDEVICE_OBJECT device : ReferenceVolumes()) {
        StopDrive(device, true);
        DismountVolume(device);
        DeleteVolumeIfUnused(device);
        // Until here the hold keeps the device valid, even if a last close claims the volume
        // between these calls.
        ReleaseVolume(device);
    }
    IoDeleteDevice(FileSystemDevice);
    FileSystemDevice = nullptr;
    IoUnloadDriver(Driver);
    Driver = nullptr;
}

} // namespace tvnt
