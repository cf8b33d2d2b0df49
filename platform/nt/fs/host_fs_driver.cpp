// The host file system's driver: "\FileSystem\HostFs" with the storage device
// "\Device\HarddiskVolume1" and, mounted on it through its VPB, the file system's own
// volume device that answers the file requests. "\GLOBAL??\C:" names the storage device,
// so "\??\C:\home\me\disk.img" is /home/me/disk.img.
#include <signal.h>

#include <mutex>

#include "fs/host_fs.h"

namespace tvnt::fs {
namespace {

// Brings the host volume up and down as a kernel driver. HostVolumeStart hands DriverEntry to
// IoLoadDriver; the entry routine fills the dispatch table, creates the two devices, joins them
// through the storage device's VPB and publishes the drive link last. HostVolumeStop takes this
// apart, link first and driver last. StartLock serialises both, and a non-null Driver is the mark
// that the volume is up. IrpBuffer and HostFsComplete serve the request handlers.
constexpr WCHAR DriverName[] = u"\\FileSystem\\HostFs";
constexpr WCHAR VolumeName[] = u"\\Device\\HarddiskVolume1";
constexpr WCHAR DriveLink[] = u"\\GLOBAL??\\C:";

std::mutex StartLock;
PDRIVER_OBJECT Driver = nullptr;
PDEVICE_OBJECT StorageDevice = nullptr;
PDEVICE_OBJECT VolumeDevice = nullptr;

NTSTATUS Unsupported(PDEVICE_OBJECT, PIRP irp) {
    return HostFsComplete(irp, STATUS_INVALID_DEVICE_REQUEST);
}

// Tests and clears each pointer, so it can undo a DriverEntry that stopped halfway as well as a
// full start.
void DeleteDevices() {
    if (VolumeDevice != nullptr) {
        VolumeDevice->Vpb = nullptr; // the VPB is the storage device's
        IoDeleteDevice(VolumeDevice);
        VolumeDevice = nullptr;
    }
    if (StorageDevice != nullptr) {
        IoDeleteDevice(StorageDevice);
        StorageDevice = nullptr;
    }
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    // Fill every slot first, so that a request without a handler of its own below is still
    // completed, with an error.
    for (auto &entry : driver->MajorFunction)
        entry = Unsupported;
    driver->MajorFunction[IRP_MJ_CREATE] = HostFsCreate;
    driver->MajorFunction[IRP_MJ_READ] = HostFsRead;
    driver->MajorFunction[IRP_MJ_WRITE] = HostFsWrite;
    driver->MajorFunction[IRP_MJ_QUERY_INFORMATION] = HostFsQueryInformation;
    driver->MajorFunction[IRP_MJ_SET_INFORMATION] = HostFsSetInformation;
    driver->MajorFunction[IRP_MJ_QUERY_VOLUME_INFORMATION] = HostFsQueryVolumeInformation;
    driver->MajorFunction[IRP_MJ_DIRECTORY_CONTROL] = HostFsDirectoryControl;
    driver->MajorFunction[IRP_MJ_FLUSH_BUFFERS] = HostFsFlushBuffers;
    driver->MajorFunction[IRP_MJ_FILE_SYSTEM_CONTROL] = HostFsFileSystemControl;
    driver->MajorFunction[IRP_MJ_CLEANUP] = HostFsCleanup;
    driver->MajorFunction[IRP_MJ_CLOSE] = HostFsClose;

    UNICODE_STRING name;
    RtlInitUnicodeString(&name, VolumeName);
    NTSTATUS status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_DISK, 0, FALSE, &StorageDevice);
    if (!NT_SUCCESS(status))
        return status;
    status = IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &VolumeDevice);
    // IoCreateDevice may succeed and the VPB still be absent; the status is then a success code
    // and must be replaced, or the load would pass with its devices deleted.
    if (!NT_SUCCESS(status) || StorageDevice->Vpb == nullptr) {
        DeleteDevices();
        return NT_SUCCESS(status) ? STATUS_INVALID_DEVICE_STATE : status;
    }
    for (PDEVICE_OBJECT device : {StorageDevice, VolumeDevice}) {
        device->SectorSize = HostSectorSize;
        device->Flags &= ~DO_DEVICE_INITIALIZING;
    }
    // One stack location more than the device below: a storage StackSize of 1 gives 2 here.
    VolumeDevice->StackSize = (CCHAR)(StorageDevice->StackSize + 1);
    PVPB vpb = StorageDevice->Vpb;
    vpb->DeviceObject = VolumeDevice;
    vpb->RealDevice = StorageDevice;
    vpb->Flags |= VPB_MOUNTED;
    VolumeDevice->Vpb = vpb;

    UNICODE_STRING link;
    RtlInitUnicodeString(&link, DriveLink);
    // The link comes last, so the name leads to devices already set up and a failure leaves only
    // the devices to undo.
    status = IoCreateSymbolicLink(&link, &name);
    if (!NT_SUCCESS(status)) {
        DeleteDevices();
        return status;
    }
    return STATUS_SUCCESS;
}

} // namespace

// Callers must check for null: mapping the MDL can fail, and UserBuffer is passed on as it stands.
PVOID IrpBuffer(PIRP irp) {
    if (irp->Flags & IRP_BUFFERED_IO)
        return irp->AssociatedIrp.SystemBuffer;
    if (irp->MdlAddress != nullptr)
        return MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
    return irp->UserBuffer;
}

// The IRP may be gone once completed, so the status returned comes from the argument and callers
// must not touch the IRP afterwards.
NTSTATUS HostFsComplete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IofCompleteRequest(irp, NT_SUCCESS(status) ? IO_DISK_INCREMENT : IO_NO_INCREMENT);
    return status;
}

} // namespace tvnt::fs

namespace tvnt {

NTSTATUS HostVolumeStart() {
    using namespace tvnt::fs;
    std::lock_guard guard(StartLock);
    if (Driver != nullptr)
        return STATUS_SUCCESS;
    // A write beyond the host's file-size limit must fail as a write, not end the machine.
    struct sigaction current;
    // Only the default action is replaced; a handler the process has installed stays.
    if (sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        signal(SIGXFSZ, SIG_IGN);
    return IoLoadDriver(DriverName, DriverEntry, nullptr, &Driver);
}

VOID HostVolumeStop() {
    using namespace tvnt::fs;
    std::lock_guard guard(StartLock);
    if (Driver == nullptr)
        return;
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, DriveLink);
    // The name goes first, so that no new lookup through it reaches a device being deleted.
    IoDeleteSymbolicLink(&link);
    DeleteDevices();
    IoUnloadDriver(Driver);
    Driver = nullptr;
}

} // namespace tvnt
