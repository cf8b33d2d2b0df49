/*
 * Creates, starts and deletes the single bus device and answers its PnP requests. BusAddDevice
 * builds the BusRecord inside the device extension, attaches to the root device's stack and
 * publishes the record through BusRoot; the start request later enables the interface registered
 * there. Requests not answered here go down to bus->Lower. The disk list in the record is what
 * ReportDisks hands to the PnP manager and what BusDeleteBus empties at unload, before ReleaseBus
 * undoes the setup.
 */
#include "bus_fdo.h"

#include "disk_table.h"
#include "dispatch.h"

namespace {

constexpr WCHAR RootDriverName[] = u"\\Driver\\PnpManager";

// Stops completion at this driver, so the IRP is still valid when BusForwardAndWait wakes up and
// its caller has to complete it again.
NTSTATUS SignalDone(PDEVICE_OBJECT, PIRP, PVOID event) {
    KeSetEvent(static_cast<PKEVENT>(event), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Judges a device by the name of the driver that created it; the comparison is case-sensitive.
bool FromRootBus(PDEVICE_OBJECT physicalDevice) {
    UNICODE_STRING expected;
    RtlInitUnicodeString(&expected, RootDriverName);
    PDRIVER_OBJECT driver = physicalDevice->DriverObject;
    return driver != nullptr && driver->DriverName.Buffer != nullptr &&
           RtlEqualUnicodeString(&driver->DriverName, &expected, FALSE);
}

// Shared by a failed BusAddDevice and by BusDeleteBus, so it must cope with a half-built record:
// the null tests rely on the record having been zeroed. The record lies in the extension of *fdo,
// hence PxDetachDelete comes last.
VOID ReleaseBus(BusRecord *bus, PDEVICE_OBJECT *fdo) {
    if (bus->InterfaceLink.Buffer != nullptr) {
        IoSetDeviceInterfaceState(&bus->InterfaceLink, FALSE);
        RtlFreeUnicodeString(&bus->InterfaceLink);
    }
    if (bus->Lower != nullptr)
        ObfDereferenceObject(bus->Lower);
    bus->Lower = nullptr;
    BusRoot = nullptr;
    PxDetachDelete(fdo);
}

// BusRelations: every disk not marked removed, each referenced.
NTSTATUS ReportDisks(BusRecord *bus, PIRP irp) {
    KeWaitForSingleObject(&bus->Mutex, Executive, KernelMode, FALSE, nullptr);
    ULONG count = 0;
    for (PLIST_ENTRY entry = bus->Disks.Flink; entry != &bus->Disks; entry = entry->Flink)
        count++;
    // The count includes disks marked removed, so it is an upper bound for the second pass; the
    // mutex held across both passes keeps it true. Three disks on 64-bit take 8 + 3 * 8 = 32
    // bytes, and with one of them marked removed Count ends at 2. An empty list still gets one
    // slot.
    SIZE_T size = offsetof(DEVICE_RELATIONS, Objects) + sizeof(PDEVICE_OBJECT) * (count ? count : 1);
    auto *relations = static_cast<PDEVICE_RELATIONS>(ExAllocatePoolWithTag(PagedPool, size, BusTag));
    if (relations == nullptr) {
        KeReleaseMutex(&bus->Mutex, FALSE);
        return BusCompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES);
    }
    relations->Count = 0;
    for (PLIST_ENTRY entry = bus->Disks.Flink; entry != &bus->Disks; entry = entry->Flink) {
        auto *disk = CONTAINING_RECORD(entry, BusDiskRecord, Link);
        if (BusDiskMarkedRemoved(disk))
            continue;
        // The PnP manager drops one reference for each reported object when it is done with the
        // list.
        ObfReferenceObject(disk->Device);
        relations->Objects[relations->Count++] = disk->Device;
    }
    KeReleaseMutex(&bus->Mutex, FALSE);
    return BusReportRelations(irp, relations, FALSE, bus->Lower);
}

NTSTATUS PassDown(BusRecord *bus, PIRP irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(bus->Lower, irp);
}

} // namespace

NTSTATUS BusForwardAndWait(PDEVICE_OBJECT lower, PIRP irp) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // A copy, not a skip as in PassDown, because the completion routine needs a stack location of
    // its own.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, SignalDone, &done, TRUE, TRUE, TRUE);
    // Without STATUS_PENDING the IRP has already come back through SignalDone. The event lives on
    // this stack, so the function must not return before a pending IRP has signalled it.
    if (IoCallDriver(lower, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return irp->IoStatus.Status;
}

NTSTATUS BusAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice) {
    if (BusRoot != nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    if (physicalDevice == nullptr || !FromRootBus(physicalDevice))
        return STATUS_NO_SUCH_DEVICE;
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS status = IoCreateDevice(driver, sizeof(PxDeviceHeader) + sizeof(BusRecord), nullptr,
                                     FILE_DEVICE_CONTROLLER, FILE_DEVICE_SECURE_OPEN, FALSE, &fdo);
    if (!NT_SUCCESS(status))
        return status;
    fdo->Flags |= DO_POWER_PAGABLE;
    PDEVICE_OBJECT attachedTo = nullptr;
    status = IoAttachDeviceToDeviceStackSafe(fdo, physicalDevice, &attachedTo);
    if (!NT_SUCCESS(status)) {
        // Nothing is attached and no record exists yet, so ReleaseBus can't be used here.
        IoDeleteDevice(fdo);
        return status;
    }
    status = PxConfigureDevice(fdo, fdo->DeviceExtension, sizeof(BusRecord), PX_SETUP_ATTACH);
    auto *bus = static_cast<BusRecord *>(static_cast<PxDeviceHeader *>(fdo->DeviceExtension)->Body);
    // Done even when PxConfigureDevice failed, since ReleaseBus reads InterfaceLink and Lower.
    RtlZeroMemory(bus, sizeof(*bus));
    bus->Kind = BusKindBus;
    bus->SystemPowerState = PowerSystemWorking;
    KeInitializeMutex(&bus->Mutex, 0);
    KeInitializeEvent(&bus->StartEvent, NotificationEvent, FALSE);
    InitializeListHead(&bus->Disks);
    bus->Fdo = fdo;
    bus->Pdo = physicalDevice;
    if (NT_SUCCESS(status)) {
        // Returns a referenced object; ReleaseBus gives the reference back.
        bus->Lower = IoGetLowerDeviceObject(fdo);
        if (bus->Lower == nullptr)
            status = STATUS_INVALID_DEVICE_STATE;
    }
    if (NT_SUCCESS(status) && (fdo->Flags & DO_SHUTDOWN_REGISTERED) == 0)
        status = IoRegisterShutdownNotification(fdo);
    if (NT_SUCCESS(status)) {
        BusRoot = bus;
        status = IoRegisterDeviceInterface(physicalDevice, &GUID_TVBUS_INTERFACE, nullptr, &bus->InterfaceLink);
    }
    if (!NT_SUCCESS(status)) {
        ReleaseBus(bus, &fdo);
        return status;
    }
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS BusFdoPnp(BusRecord *bus, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        // The lower drivers must start first; the interface is enabled only if they succeed.
        NTSTATUS status = BusForwardAndWait(bus->Lower, irp);
        if (NT_SUCCESS(status)) {
            status = bus->InterfaceLink.Buffer != nullptr ? IoSetDeviceInterfaceState(&bus->InterfaceLink, TRUE)
                                                          : STATUS_INVALID_DEVICE_STATE;
        }
        if (NT_SUCCESS(status)) {
            BusSetPnpState(&bus->PnpState, &bus->PreviousPnpState, BusStarted);
            KeSetEvent(&bus->StartEvent, IO_NO_INCREMENT, FALSE);
        }
        return BusCompleteIrp(irp, status, irp->IoStatus.Information);
    }
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
        return BusCompleteIrp(irp, STATUS_NOT_CAPABLE);
    case IRP_MN_QUERY_DEVICE_RELATIONS:
        if (stack->Parameters.QueryDeviceRelations.Type == BusRelations)
            return ReportDisks(bus, irp);
        return PassDown(bus, irp);
    case IRP_MN_QUERY_PNP_DEVICE_STATE: {
        // Adds to the flags already in the IRP instead of replacing them, then lets the lower
        // drivers see the result.
        ULONG_PTR flags = irp->IoStatus.Information;
        if (bus->PnpDeviceFlags & 0x1)
            flags |= PNP_DEVICE_DONT_DISPLAY_IN_UI;
        if (bus->PnpDeviceFlags & 0x2)
            flags |= PNP_DEVICE_NOT_DISABLEABLE;
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = flags;
        return PassDown(bus, irp);
    }
    default:
        return PassDown(bus, irp);
    }
}

VOID BusDeleteBus() {
    BusRecord *bus = BusRoot;
    if (bus == nullptr)
        return;
    // Each record is unlinked before its device is deleted, and the loop rereads the list head, so
    // it does not follow a link inside a deleted record.
    while (!IsListEmpty(&bus->Disks)) {
        auto *disk = CONTAINING_RECORD(RemoveHeadList(&bus->Disks), BusDiskRecord, Link);
        PDEVICE_OBJECT device = disk->Device;
        disk->PnpState = BusDeleted;
        BusDeletePdo(&device);
    }
    IoUnregisterShutdownNotification(bus->Fdo);
    PDEVICE_OBJECT fdo = bus->Fdo;
    ReleaseBus(bus, &fdo);
}
