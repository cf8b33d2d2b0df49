/*
 * Answers the PnP requests of a disk device, which is the bottom of its stack and so has nothing
 * below to pass them to. BusPdoPnp tries to take the remove lock, then handles state changes and
 * engine notices in a first switch while holding it. Queries that build a reply wait for a second
 * switch after the lock is released, and their handlers complete the IRP themselves.
 * IRP_MN_REMOVE_DEVICE leaves early for Remove, which deletes the disk only if it was marked
 * removed before.
 */
#include "disk_pnp.h"

#include "disk_table.h"
#include "dispatch.h"

namespace {

constexpr WCHAR DeviceIdFormat[] = u"TVBUS\\%08X";
constexpr WCHAR InstanceIdFormat[] = u"5&101d9493&0&6&%u";
// An ID list ends with two nulls: the one written here and the literal's own.
constexpr WCHAR HardwareIds[] = u"TVBUS\\Disk\0";
constexpr WCHAR CompatibleIds[] = u"GenDisk\0";
constexpr WCHAR Description[] = u"Tellvane Virtual Disk";
constexpr WCHAR Location[] = u"Tellvane Virtual Bus";

// Completes the IRP with the status it carries.
NTSTATUS Unanswered(PIRP irp) {
    // A request that is not handled must keep the status it came with. It is read before
    // completion, since the IRP may not be touched afterwards.
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS FormattedId(PIRP irp, PCWSTR format, SIZE_T characters, ULONG value) {
    // Sized for the longer of the two IDs; characters must not exceed 26.
    WCHAR buffer[26];
    SIZE_T bytes = characters * sizeof(WCHAR);
    NTSTATUS status = BusFormatId(buffer, bytes, format, value);
    SIZE_T length = 0;
    if (NT_SUCCESS(status))
        status = RtlStringCbLengthW(buffer, bytes, &length);
    if (!NT_SUCCESS(status))
        return BusCompleteIrp(irp, status);
    return BusAllocIdString(irp, buffer, length);
}

NTSTATUS QueryId(BusDiskRecord *disk, PIRP irp) {
    switch (IoGetCurrentIrpStackLocation(irp)->Parameters.QueryId.IdType) {
    case BusQueryDeviceID:
        // Six fixed characters and eight hex digits: ordinal 1 gives "TVBUS\00000001", 14
        // characters or 28 bytes without the terminator.
        return FormattedId(irp, DeviceIdFormat, 18, disk->Ordinal);
    case BusQueryInstanceID:
        // Fifteen fixed characters, up to ten digits for the largest ULONG and the terminator fill
        // the 26 exactly, so a longer prefix needs a larger buffer.
        return FormattedId(irp, InstanceIdFormat, 26, disk->Ordinal);
    case BusQueryHardwareIDs:
        return BusAllocIdString(irp, HardwareIds, sizeof(HardwareIds) - sizeof(WCHAR));
    case BusQueryCompatibleIDs:
        // Leaves out just the literal's own terminator and keeps the written null: 8 characters,
        // 16 bytes.
        return BusAllocIdString(irp, CompatibleIds, sizeof(CompatibleIds) - sizeof(WCHAR));
    default:
        return Unanswered(irp);
    }
}

NTSTATUS QueryText(PIRP irp) {
    switch (IoGetCurrentIrpStackLocation(irp)->Parameters.QueryDeviceText.DeviceTextType) {
    case DeviceTextDescription:
        return BusAllocIdString(irp, Description, sizeof(Description) - sizeof(WCHAR));
    case DeviceTextLocationInformation:
        return BusAllocIdString(irp, Location, sizeof(Location) - sizeof(WCHAR));
    default:
        return Unanswered(irp);
    }
}

NTSTATUS QueryCapabilities(BusDiskRecord *disk, PIRP irp) {
    auto *caps = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceCapabilities.Capabilities;
    // The structure belongs to the sender, so its size is checked before any field is written.
    if (caps == nullptr || caps->Version != 1 || caps->Size < sizeof(DEVICE_CAPABILITIES))
        return BusCompleteIrp(irp, STATUS_UNSUCCESSFUL);
    const ULONG flags = disk->DiskFlags;
    // The comparison reduces the flag to 0 or 1, as the one-bit fields below need; assigning the
    // masked value could lose the bit.
    const ULONG removable = (flags & TVPORT_CREATE_REMOVABLE) != 0;
    // Declares the instance ID unique across the system, so the PnP manager does not prefix it
    // with one made from the parent.
    caps->UniqueID = 1;
    caps->HardwareDisabled = 0;
    caps->Removable = caps->LockSupported = caps->EjectSupported = caps->WarmEjectSupported = removable;
    caps->RawDeviceOK = (flags & TVPORT_CREATE_RAW_DEVICE_OK) != 0;
    caps->SurpriseRemovalOK = (flags & TVPORT_CREATE_SURPRISE_REMOVAL_OK) != 0;
    caps->SilentInstall = (flags & TVPORT_CREATE_SILENT_INSTALL) != 0;
    caps->NoDisplayInUI = (flags & TVPORT_CREATE_HIDDEN) != 0;
    // Every system power state maps to D0, so no sleep state asks for the disk to be powered down.
    for (auto &state : caps->DeviceState)
        state = PowerDeviceD0;
    caps->D1Latency = caps->D2Latency = caps->D3Latency = 0;
    return BusCompleteIrp(irp, STATUS_SUCCESS);
}

NTSTATUS QueryBusInformation(PIRP irp) {
    auto *info =
        static_cast<PPNP_BUS_INFORMATION>(ExAllocatePoolWithTag(PagedPool, sizeof(PNP_BUS_INFORMATION), BusTag));
    if (info == nullptr)
        return BusCompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES);
    // The block is handed over through Information; the PnP manager frees it.
    info->BusTypeGuid = GUID_TVBUS_INTERFACE;
    info->LegacyBusType = PNPBus;
    info->BusNumber = 0;
    return BusCompleteIrp(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(info));
}

NTSTATUS QueryDeviceState(BusDiskRecord *disk, PIRP irp) {
    ULONG_PTR flags = irp->IoStatus.Information;
    if (disk->DiskFlags & TVPORT_CREATE_HIDDEN)
        flags |= PNP_DEVICE_DONT_DISPLAY_IN_UI;
    if (BusDiskMarkedRemoved(disk))
        flags |= PNP_DEVICE_REMOVED;
    // The same check decides on IRP_MN_QUERY_REMOVE_DEVICE, so an unmarked disk that would refuse
    // removal also shows as not disableable.
    if (!NT_SUCCESS(BusCheckDiskPresent(disk)))
        flags |= PNP_DEVICE_NOT_DISABLEABLE;
    return BusCompleteIrp(irp, STATUS_SUCCESS, flags);
}

NTSTATUS TargetRelation(BusDiskRecord *disk, PIRP irp) {
    auto *relations =
        static_cast<PDEVICE_RELATIONS>(ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), BusTag));
    if (relations == nullptr)
        return BusCompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES);
    // DEVICE_RELATIONS already contains one slot, so its plain size is enough.
    relations->Count = 1;
    relations->Objects[0] = disk->Device;
    ObfReferenceObject(disk->Device);
    return BusReportRelations(irp, relations, TRUE, nullptr);
}

NTSTATUS UsageNotification(BusDiskRecord *disk, PIRP irp) {
    if (BusDiskMarkedRemoved(disk))
        return BusCompleteIrp(irp, STATUS_DELETE_PENDING);
    auto &usage = IoGetCurrentIrpStackLocation(irp)->Parameters.UsageNotification;
    TvPortUsageNotice notice = {usage.InPath, {0, 0, 0}, (ULONG)usage.Type};
    NTSTATUS status = BusQueryEngine(disk, TVPORT_EVENT_USAGE, reinterpret_cast<ULONG_PTR>(&notice));
    // Makes the PnP manager ask for the device state again, which leads back to QueryDeviceState.
    if (NT_SUCCESS(status))
        IoInvalidateDeviceState(disk->Device);
    return BusCompleteIrp(irp, status);
}

// IRP_MN_REMOVE_DEVICE: a disk not marked removed stays; a marked one leaves the table
// and its device is deleted once every request holding its remove lock is done.
NTSTATUS Remove(BusDiskRecord *disk, PIRP irp, bool locked) {
    BusRecord *bus = disk->Bus;
    KeWaitForSingleObject(&bus->Mutex, Executive, KernelMode, FALSE, nullptr);
    // An unmarked disk keeps its device and its place in bus->Disks, so the bus goes on reporting
    // it and it can be started again.
    if (!BusDiskMarkedRemoved(disk)) {
        if (locked)
            IoReleaseRemoveLock(&disk->RemoveLock, irp);
        KeReleaseMutex(&bus->Mutex, FALSE);
        return BusCompleteIrp(irp, STATUS_SUCCESS);
    }
    if (locked) {
        // Gives up this request's own hold, waits for the others and makes later attempts to
        // acquire the lock fail.
        IoReleaseRemoveLockAndWait(&disk->RemoveLock, irp);
    } else {
        // The lock was refused: it is already being waited out, or was before.
        IoAcquireRemoveLock(&disk->RemoveLock, irp);
    }
    BusSetPnpState(&disk->PnpState, &disk->PreviousPnpState, BusDeleted);
    // Unlinked while the bus mutex is still held, so ReportDisks can't come across a disk that is
    // about to be deleted.
    RemoveEntryList(&disk->Link);
    // Copied out because the record lies in the extension of the device being deleted.
    PDEVICE_OBJECT device = disk->Device;
    KeReleaseMutex(&bus->Mutex, FALSE);
    BusCompleteIrp(irp, STATUS_SUCCESS);
    BusDeletePdo(&device);
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS BusFormatId(PWCHAR buffer, SIZE_T byteSize, PCWSTR format, ULONG value) {
    return RtlStringCbPrintfW(buffer, byteSize, format, value);
}

NTSTATUS BusPdoPnp(BusDiskRecord *disk, PIRP irp) {
    const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    const bool removal = minor == IRP_MN_REMOVE_DEVICE || minor == IRP_MN_SURPRISE_REMOVAL;
    // Once deleted, a disk accepts just the two removal requests; Remove and BusDeleteBus set this
    // state.
    if (disk->PnpState == BusDeleted && !removal)
        return BusCompleteIrp(irp, STATUS_NO_SUCH_DEVICE);
    NTSTATUS lock = IoAcquireRemoveLock(&disk->RemoveLock, irp);
    // A refused lock ends other requests, but a removal has to go on without it; locked records
    // whether there is a hold to release.
    if (!NT_SUCCESS(lock) && !removal)
        return BusCompleteIrp(irp, lock);
    const bool locked = NT_SUCCESS(lock);
    if (minor == IRP_MN_REMOVE_DEVICE)
        return Remove(disk, irp, locked);

    NTSTATUS status = irp->IoStatus.Status;
    bool answered = false; // the handler completed the IRP itself
    switch (minor) {
    case IRP_MN_START_DEVICE:
        BusSetPnpState(&disk->PnpState, &disk->PreviousPnpState, BusStarted);
        KeSetEvent(&disk->StartEvent, IO_NO_INCREMENT, FALSE);
        // The engine's answer becomes the result of the start request.
        status = BusQueryEngine(disk, TVPORT_EVENT_STARTED, 0);
        break;
    case IRP_MN_QUERY_REMOVE_DEVICE:
        status = STATUS_SUCCESS;
        // A disk already marked removed agrees at once, without the presence check or a state
        // change.
        if (!BusDiskMarkedRemoved(disk)) {
            status = BusCheckDiskPresent(disk);
            if (NT_SUCCESS(status))
                BusSetPnpState(&disk->PnpState, &disk->PreviousPnpState, BusRemovePending);
        }
        break;
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        // Undoes a query: Started goes to RemovePending and back to Started. In other states there
        // is nothing to undo, so the cancel just succeeds.
        if (disk->PnpState == BusRemovePending || disk->PnpState == BusSurpriseRemoved)
            disk->PnpState = disk->PreviousPnpState;
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_STOP_DEVICE:
        // The stop succeeds in any case; the state moves to BusStopped only if the engine accepted
        // the notice.
        if (!BusDiskMarkedRemoved(disk) && NT_SUCCESS(BusQueryEngine(disk, TVPORT_EVENT_STOPPED, 0)))
            BusSetPnpState(&disk->PnpState, &disk->PreviousPnpState, BusStopped);
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_QUERY_STOP_DEVICE:
        status = BusCheckDiskPresent(disk);
        if (NT_SUCCESS(status))
            BusSetPnpState(&disk->PnpState, &disk->PreviousPnpState, BusStopPending);
        break;
    case IRP_MN_CANCEL_STOP_DEVICE:
        if (disk->PnpState == BusStopPending)
            disk->PnpState = disk->PreviousPnpState;
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_EJECT:
        status = BusQueryEngine(disk, TVPORT_EVENT_EJECT, 0);
        break;
    case IRP_MN_SURPRISE_REMOVAL:
        // Just notes the state; the record and device stay until IRP_MN_REMOVE_DEVICE arrives.
        BusSetPnpState(&disk->PnpState, &disk->PreviousPnpState, BusSurpriseRemoved);
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_DEVICE_ENUMERATED:
        status = STATUS_SUCCESS;
        break;
    default:
        // Leaves the IRP uncompleted for the second switch, which must complete it on every path.
        answered = true;
        break;
    }
    if (locked)
        IoReleaseRemoveLock(&disk->RemoveLock, irp);
    if (!answered)
        return BusCompleteIrp(irp, status, irp->IoStatus.Information);
    switch (minor) {
    case IRP_MN_QUERY_DEVICE_RELATIONS:
        if (IoGetCurrentIrpStackLocation(irp)->Parameters.QueryDeviceRelations.Type == TargetDeviceRelation)
            return TargetRelation(disk, irp);
        return Unanswered(irp);
    case IRP_MN_QUERY_CAPABILITIES:
        return QueryCapabilities(disk, irp);
    case IRP_MN_QUERY_DEVICE_TEXT:
        return QueryText(irp);
    case IRP_MN_QUERY_ID:
        return QueryId(disk, irp);
    case IRP_MN_QUERY_PNP_DEVICE_STATE:
        return QueryDeviceState(disk, irp);
    case IRP_MN_QUERY_BUS_INFORMATION:
        return QueryBusInformation(irp);
    case IRP_MN_DEVICE_USAGE_NOTIFICATION:
        return UsageNotification(disk, irp);
    default:
        return Unanswered(irp);
    }
}
