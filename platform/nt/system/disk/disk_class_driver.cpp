// The disk class driver's entry, AddDevice, dispatch and PnP: a disk's stack comes up at
// IRP_MN_START_DEVICE (capacity, disk interface, partitions) and goes at its removal.
#include <atomic>

#include "nt/pnp.h"
#include "system/disk/disk_class.h"

extern "C" {
// {53F56307-B6BF-11D0-94F2-00A0C91EFB8B}
const GUID GUID_DEVINTERFACE_DISK = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
// {53F5630D-B6BF-11D0-94F2-00A0C91EFB8B}
const GUID GUID_DEVINTERFACE_VOLUME = {0x53F5630D, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
}

namespace tvnt::disk {
namespace {

// Filled in through DiskClassStart and set back to null by DiskClassStop; DiskOfPartitionVolume
// compares a device's driver with it.
PDRIVER_OBJECT Driver = nullptr;
std::atomic<ULONG> NextDiskNumber{0};

// The caller must not touch the IRP after this. IoCompleteRequest can free it, so the status
// returned comes from the argument and not from the IRP.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Skipping the stack location lends this driver's own location to the port and leaves no
// completion routine, so the IRP is no longer ours once the call is made.
NTSTATUS PassDown(DiskExtension *disk, PIRP irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(disk->Lower, irp);
}

// STATUS_MORE_PROCESSING_REQUIRED stops completion here, which gives the IRP back to
// ForwardAndWait; whoever called that has to complete it again.
NTSTATUS Signal(PDEVICE_OBJECT, PIRP, PVOID event) {
    KeSetEvent(static_cast<PKEVENT>(event), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// The location is copied, not skipped, because the completion routine is stored in the next one.
// The event lives on this stack, so the function may not return before Signal has run; any result
// but STATUS_PENDING means it already has.
NTSTATUS ForwardAndWait(DiskExtension *disk, PIRP irp) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, Signal, &done, TRUE, TRUE, TRUE);
    if (IoCallDriver(disk->Lower, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return irp->IoStatus.Status;
}

// Frees what the extension holds; the extension itself (and its remove lock) stays with
// the device's memory, which callers still holding a reference may reach.
void Forget(DiskExtension *disk) {
    disk->Table = {};
    // Swapping with an empty temporary gives the memory back, where clear() would keep the
    // capacity. The removal path runs no destructor on the extension, so nothing later would free
    // it.
    std::vector<PDEVICE_OBJECT>().swap(disk->Volumes);
}

// Both extension types begin with the Kind byte, 1 for a disk and 2 for a volume, so it can be
// read before the type is known. A device of the other kind, or one with no extension, gives null.
DiskExtension *DiskOf(PDEVICE_OBJECT device) {
    auto *kind = static_cast<UCHAR *>(device->DeviceExtension);
    return kind != nullptr && *kind == 1 ? static_cast<DiskExtension *>(device->DeviceExtension) : nullptr;
}
VolumeExtension *VolumeOf(PDEVICE_OBJECT device) {
    auto *kind = static_cast<UCHAR *>(device->DeviceExtension);
    return kind != nullptr && *kind == 2 ? static_cast<VolumeExtension *>(device->DeviceExtension) : nullptr;
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS status = IoCreateDevice(driver, sizeof(DiskExtension), nullptr, FILE_DEVICE_DISK,
                                     pdo->Characteristics & FILE_REMOVABLE_MEDIA, FALSE, &fdo);
    if (!NT_SUCCESS(status))
        return status;
    // IoCreateDevice hands out plain memory, so the extension's C++ members have to be constructed
    // in place before their first use.
    auto *disk = new (fdo->DeviceExtension) DiskExtension();
    disk->Kind = 1;
    disk->Fdo = fdo;
    disk->Pdo = pdo;
    // The number is taken before the attach, so a failed attach uses it up: numbers may have gaps.
    disk->DiskNumber = NextDiskNumber.fetch_add(1);
    IoInitializeRemoveLock(&disk->RemoveLock, PoolTag, 0, 0);
    disk->Lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    if (disk->Lower == nullptr) {
        Forget(disk);
        IoDeleteDevice(fdo);
        return STATUS_NO_SUCH_DEVICE;
    }
    fdo->Flags |= DO_DIRECT_IO | DO_POWER_PAGABLE;
    fdo->AlignmentRequirement = pdo->AlignmentRequirement;
    // This comes last. While the flag is set the I/O manager refuses opens and attaches, and for a
    // device made in AddDevice the driver itself has to clear it.
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

// DiskPnp calls this only after the port has started, because ReadCapacity and the partition read
// send requests down to it.
NTSTATUS Start(DiskExtension *disk) {
    NTSTATUS status = ReadCapacity(disk);
    if (!NT_SUCCESS(status))
        return status;
    ULONGLONG size;
    ULONG sector;
    Capacity(disk, &size, &sector);
    // Set before the partitions are read, since CreateVolume copies it into each new volume
    // device.
    disk->Fdo->SectorSize = (USHORT)sector;
    status = IoRegisterDeviceInterface(disk->Pdo, &GUID_DEVINTERFACE_DISK, nullptr, &disk->DiskInterface);
    if (!NT_SUCCESS(status))
        return status;
    // The volumes first: a disk announced is a disk whose partitions are there.
    {
        // Layout is held across the whole reread so that table changes run one at a time. The
        // order is Layout first, then disk->Lock inside it. A table that cannot be read does not
        // fail the start.
        std::lock_guard layout(disk->Layout);
        RereadPartitions(disk);
    }
    return IoSetDeviceInterfaceState(&disk->DiskInterface, TRUE);
}

// The disk grew or shrank (the engine resized it): the capacity is read again, and the disk's
// geometry as the port now reports it is the answer when there is room for one.
NTSTATUS UpdateDriveSize(DiskExtension *disk, PIRP irp, PVOID buffer, ULONG room) {
    // The new capacity is stored even when the caller left too little room; that caller gets
    // success with zero bytes.
    NTSTATUS status = ReadCapacity(disk);
    if (!NT_SUCCESS(status) || room < sizeof(DISK_GEOMETRY))
        return Complete(irp, status);
    DISK_GEOMETRY geometry = {};
    ULONG_PTR answered = 0;
    status = AskPort(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY, &geometry, sizeof geometry, &answered);
    // A short answer is turned into an error, so a partly filled geometry does not reach the
    // caller.
    if (NT_SUCCESS(status) && answered != sizeof geometry)
        status = STATUS_DEVICE_DATA_ERROR;
    if (!NT_SUCCESS(status))
        return Complete(irp, status);
    RtlCopyMemory(buffer, &geometry, sizeof geometry);
    return Complete(irp, STATUS_SUCCESS, sizeof geometry);
}

// The disk's properties changed: its capacity and its partitions are read again.
NTSTATUS UpdateProperties(DiskExtension *disk, PIRP irp) {
    NTSTATUS status = ReadCapacity(disk);
    if (NT_SUCCESS(status)) {
        std::lock_guard layout(disk->Layout);
        status = RereadPartitions(disk);
    }
    return Complete(irp, status);
}

// Can run at surprise removal and again at removal. Freeing the string clears its Buffer and
// DeleteVolumes empties the list, so the second run finds nothing to do. A disk that never
// registered its interface also skips the first step.
void Stop(DiskExtension *disk) {
    if (disk->DiskInterface.Buffer != nullptr) {
        IoSetDeviceInterfaceState(&disk->DiskInterface, FALSE);
        RtlFreeUnicodeString(&disk->DiskInterface);
    }
    DeleteVolumes(disk);
}

NTSTATUS DiskPnp(DiskExtension *disk, PIRP irp) {
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        // A start is handled from the bottom of the stack upwards: the lower driver first, then
        // this one.
        NTSTATUS status = ForwardAndWait(disk, irp);
        if (NT_SUCCESS(status))
            status = Start(disk);
        return Complete(irp, status, irp->IoStatus.Information);
    }
    case IRP_MN_SURPRISE_REMOVAL:
        Stop(disk);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(disk, irp);
    case IRP_MN_REMOVE_DEVICE: {
        // Requests in flight finish first; later ones are refused by the lock.
        IoReleaseRemoveLockAndWait(&disk->RemoveLock, irp);
        // The volumes go before the IRP is passed down, because their requests are sent to
        // disk->Lower.
        Stop(disk);
        irp->IoStatus.Status = STATUS_SUCCESS;
        NTSTATUS status = PassDown(disk, irp);
        PDEVICE_OBJECT fdo = disk->Fdo;
        // PassDown still needed Lower, so the detach follows it. Deleting the device comes last,
        // as the extension lives in its memory.
        IoDetachDevice(disk->Lower);
        Forget(disk);
        IoDeleteDevice(fdo);
        return status;
    }
    default:
        return PassDown(disk, irp);
    }
}

NTSTATUS DiskControl(DiskExtension *disk, PIRP irp) {
    auto &parameters = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl;
    PVOID buffer = irp->AssociatedIrp.SystemBuffer;
    // Without a system buffer the room counts as 0, so the size checks below also keep a null
    // buffer from being written.
    const ULONG room = buffer != nullptr ? parameters.OutputBufferLength : 0;
    // Answers with the whole record or nothing: an 8-byte length asked for with 4 bytes of room
    // gives STATUS_BUFFER_TOO_SMALL and an information of 0.
    auto put = [&](const auto &record) {
        if (room < sizeof(record))
            return Complete(irp, STATUS_BUFFER_TOO_SMALL);
        RtlCopyMemory(buffer, &record, sizeof(record));
        return Complete(irp, STATUS_SUCCESS, sizeof(record));
    };
    switch (parameters.IoControlCode) {
    case IOCTL_STORAGE_GET_DEVICE_NUMBER:
        // Partition number 0 stands for the whole disk; volumes answer with their partition's own
        // number.
        return put(STORAGE_DEVICE_NUMBER{FILE_DEVICE_DISK, disk->DiskNumber, 0});
    case IOCTL_DISK_GET_LENGTH_INFO: {
        ULONGLONG size;
        ULONG sector;
        Capacity(disk, &size, &sector);
        return put(GET_LENGTH_INFORMATION{{.QuadPart = (LONGLONG)size}});
    }
    case IOCTL_DISK_UPDATE_DRIVE_SIZE:
        return UpdateDriveSize(disk, irp, buffer, room);
    case IOCTL_DISK_UPDATE_PROPERTIES:
        return UpdateProperties(disk, irp);
    case IOCTL_DISK_GROW_PARTITION:
        return GrowPartitionRequest(disk, irp);
    case IOCTL_DISK_SET_DRIVE_LAYOUT_EX:
        return SetDriveLayoutRequest(disk, irp);
    case IOCTL_DISK_SET_CACHE_INFORMATION:
        return Complete(irp, STATUS_SUCCESS); // the port keeps no cache to turn on or off
    case IOCTL_DISK_GET_DRIVE_LAYOUT_EX: {
        ULONG size;
        {
            // One hold of the lock covers both the size and the contents, so they describe the
            // same table. The IRP is completed after the lock is released.
            std::lock_guard guard(disk->Lock);
            size = DriveLayoutSize(disk->Table);
            if (room >= size)
                DescribeLayout(disk->Table, disk->SectorSize, static_cast<DRIVE_LAYOUT_INFORMATION_EX *>(buffer));
        }
        return room < size ? Complete(irp, STATUS_BUFFER_TOO_SMALL) : Complete(irp, STATUS_SUCCESS, size);
    }
    default:
        return PassDown(disk, irp); // the port answers the disk's own questions
    }
}

NTSTATUS DiskDispatch(DiskExtension *disk, PIRP irp, UCHAR major);

NTSTATUS VolumeDispatch(VolumeExtension *volume, PIRP irp, UCHAR major) {
    switch (major) {
    case IRP_MJ_CREATE:
        return Complete(irp, STATUS_SUCCESS, FILE_OPENED);
    case IRP_MJ_READ:
    case IRP_MJ_WRITE:
        // Offsets are relative to the partition: with Start 1048576, a read at 4096 reaches the
        // disk at 1052672. Length is atomic because RereadPartitions may change it while transfers
        // run.
        return ServeTransfer(volume->Disk, irp, volume->Start, volume->Length.load(std::memory_order_relaxed));
    case IRP_MJ_FLUSH_BUFFERS:
    case IRP_MJ_SHUTDOWN:
        // The IRP goes straight to the device below the disk, not through the disk's own device
        // object and its remove lock.
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(volume->Disk->Lower, irp);
    case IRP_MJ_DEVICE_CONTROL:
        return VolumeDeviceControl(volume, irp);
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    const UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
    if (VolumeExtension *volume = VolumeOf(device)) {
        // Close and cleanup are answered before the rundown check, so a handle can still be closed
        // after DeleteVolume has begun refusing requests.
        if (major == IRP_MJ_CLOSE || major == IRP_MJ_CLEANUP)
            return Complete(irp, STATUS_SUCCESS);
        // Held while VolumeDispatch runs; DeleteVolume waits for it, which keeps the volume and
        // its Disk pointer valid during the call.
        if (!ExAcquireRundownProtection(&volume->Requests))
            return Complete(irp, STATUS_DEVICE_REMOVED);
        NTSTATUS status = VolumeDispatch(volume, irp, major);
        ExReleaseRundownProtection(&volume->Requests);
        return status;
    }
    DiskExtension *disk = DiskOf(device);
    if (disk == nullptr)
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    NTSTATUS lock = IoAcquireRemoveLock(&disk->RemoveLock, irp);
    if (!NT_SUCCESS(lock))
        return Complete(irp, lock);
    // Worked out before the dispatch, because the IRP may be completed and gone afterwards.
    const bool removal =
        major == IRP_MJ_PNP && IoGetCurrentIrpStackLocation(irp)->MinorFunction == IRP_MN_REMOVE_DEVICE;
    NTSTATUS status = DiskDispatch(disk, irp, major);
    // For a removal DiskPnp has already released the lock through IoReleaseRemoveLockAndWait and
    // deleted the device, so the extension must not be touched here.
    if (!removal)
        IoReleaseRemoveLock(&disk->RemoveLock, irp);
    return status;
}

NTSTATUS DiskDispatch(DiskExtension *disk, PIRP irp, UCHAR major) {
    switch (major) {
    case IRP_MJ_CREATE:
        return Complete(irp, STATUS_SUCCESS, FILE_OPENED);
    case IRP_MJ_CLOSE:
    case IRP_MJ_CLEANUP:
        return Complete(irp, STATUS_SUCCESS);
    case IRP_MJ_READ:
    case IRP_MJ_WRITE:
        return ServeTransfer(disk, irp, 0, disk->Size.load(std::memory_order_relaxed));
    case IRP_MJ_DEVICE_CONTROL:
        return DiskControl(disk, irp);
    case IRP_MJ_PNP:
        return DiskPnp(disk, irp);
    case IRP_MJ_POWER:
        // Must come before the stack location is skipped, while the IRP still points at this
        // driver's own. Power IRPs then go down through PoCallDriver.
        PoStartNextPowerIrp(irp);
        IoSkipCurrentIrpStackLocation(irp);
        return PoCallDriver(disk->Lower, irp);
    default:
        return PassDown(disk, irp);
    }
}

// Disk and volume devices share one driver object, so every major function leads to Dispatch,
// which tells them apart by Kind.
NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    for (auto &dispatch : driver->MajorFunction)
        dispatch = Dispatch;
    driver->DriverExtension->AddDevice = AddDevice;
    return STATUS_SUCCESS;
}

} // namespace

PDEVICE_OBJECT DiskOfPartitionVolume(PDEVICE_OBJECT device) {
    // The driver is compared before VolumeOf looks at the extension: another driver's extension
    // has its own layout, and its first byte could happen to be 2.
    if (Driver == nullptr || device == nullptr || device->DriverObject != Driver)
        return nullptr;
    VolumeExtension *volume = VolumeOf(device);
    // A disk device of this driver gives null too. No reference is taken on the returned device.
    return volume != nullptr ? volume->Disk->Pdo : nullptr;
}

} // namespace tvnt::disk

namespace tvnt {

// The driver is registered for "GenDisk" only once it has loaded. If registering fails it is not
// unloaded here.
NTSTATUS DiskClassStart() {
    NTSTATUS status = IoLoadDriver(u"Disk", disk::Entry, nullptr, &disk::Driver);
    if (NT_SUCCESS(status))
        status = PnpRegisterFunctionDriver(u"GenDisk", disk::Driver);
    return status;
}

// Unregistering comes before unloading, so the driver is no longer on offer as it goes. Clearing
// Driver makes a second call do nothing and DiskOfPartitionVolume answer null.
void DiskClassStop() {
    if (disk::Driver == nullptr)
        return;
    PnpUnregisterFunctionDriver(disk::Driver);
    IoUnloadDriver(disk::Driver);
    disk::Driver = nullptr;
}

} // namespace tvnt
