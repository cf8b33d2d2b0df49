// The mount manager's driver "\Driver\MountMgr" and its device "\Device\MountPointManager",
// started at boot like the system's own mount manager. Only SYSTEM and administrators may
// open the device.
#include "system/mountmgr/mount_manager.h"

namespace tvnt::mountmgr {
namespace {

// Sets up the driver and its device and hands each device-control request to the function that
// does the work. Each dispatch routine ends in Complete, which fills in the status and byte count
// and gives the IRP back. Start and stop are serialised by StartLock, and a non-null Driver means
// the manager is running.
constexpr WCHAR DriverName[] = u"MountMgr";
constexpr WCHAR DeviceSddl[] = u"D:P(A;;GA;;;SY)(A;;GA;;;BA)";

// Guards Driver and Device across start and stop. MountManagerStop takes DatabaseLock while
// holding it, so code that holds DatabaseLock must not call start or stop.
std::mutex StartLock;
PDRIVER_OBJECT Driver = nullptr;
PDEVICE_OBJECT Device = nullptr;

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    // Both fields are set before completion because the IRP may be gone afterwards; the return
    // value comes from the parameter for the same reason.
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS CreateClose(PDEVICE_OBJECT, PIRP irp) {
    return Complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS Unsupported(PDEVICE_OBJECT, PIRP irp) {
    return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

NTSTATUS DeviceControl(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    auto *buffer = static_cast<UCHAR *>(irp->AssociatedIrp.SystemBuffer);
    ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    // Stays zero for requests that have no answer, such as creating a point, so no output bytes
    // are reported.
    ULONG_PTR information = 0;
    NTSTATUS status;
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_MOUNTMGR_QUERY_POINTS:
        status = QueryPoints(buffer, inputLength, outputLength, &information);
        break;
    case IOCTL_MOUNTMGR_DELETE_POINTS:
        status = DeletePoints(buffer, inputLength, outputLength, &information);
        break;
    case IOCTL_MOUNTMGR_DELETE_POINTS_DBONLY:
        status = DeletePointsDbOnly(buffer, inputLength, outputLength, &information);
        break;
    case IOCTL_MOUNTMGR_CREATE_POINT:
        status = CreatePoint(buffer, inputLength);
        break;
    case IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION:
        status = VolumeArrival(buffer, inputLength);
        break;
    default:
        status = STATUS_INVALID_DEVICE_REQUEST;
        break;
    }
    return Complete(irp, status, information);
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    // Every slot gets the refusal first and the supported ones are then overwritten; the other
    // order would wipe out the real handlers.
    for (auto &entry : driver->MajorFunction)
        entry = Unsupported;
    driver->MajorFunction[IRP_MJ_CREATE] = CreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = CreateClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = CreateClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DeviceControl;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, MOUNTMGR_DEVICE_NAME);
    UNICODE_STRING sddl;
    RtlInitUnicodeString(&sddl, DeviceSddl);
    // FILE_DEVICE_SECURE_OPEN applies the descriptor to opens of names below the device too, not
    // just to the device name itself.
    NTSTATUS status = IoCreateDeviceSecure(driver, 0, &name, FILE_DEVICE_UNKNOWN, FILE_DEVICE_SECURE_OPEN, FALSE, &sddl,
                                           nullptr, &Device);
    if (!NT_SUCCESS(status))
        return status;
    // The I/O manager turns away opens while this flag is set, so it is cleared once the dispatch
    // table and the device are ready.
    Device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

} // namespace
} // namespace tvnt::mountmgr

namespace tvnt {

NTSTATUS MountManagerStart() {
    using namespace tvnt::mountmgr;
    std::lock_guard guard(StartLock);
    if (Driver != nullptr)
        return STATUS_SUCCESS;
    return IoLoadDriver(DriverName, DriverEntry, nullptr, &Driver);
}

VOID MountManagerStop() {
    using namespace tvnt::mountmgr;
    std::lock_guard guard(StartLock);
    if (Driver == nullptr)
        return;
    {
        // The inner scope releases the database lock before the device and driver are taken down.
        std::lock_guard database(DatabaseLock());
        DeleteAllLinks();
    }
    IoDeleteDevice(Device);
    Device = nullptr;
    IoUnloadDriver(Driver);
    Driver = nullptr;
}

} // namespace tvnt
