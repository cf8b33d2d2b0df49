/*
 * Maps device objects to bus and disk records, looks disks up in the bus's list and gates the
 * engine calls made for one disk. Marking a disk removed closes that gate: BusQueryEngine and
 * BusAskEngine go through BusEnterEngine and answer STATUS_DELETE_PENDING once the mark is set.
 * The bus mutex covers walks of the list, the disk's own mutex its removal mark. Merged relations
 * and ID strings are paged pool that the PnP manager frees.
 */
#include "disk_table.h"

#include "dispatch.h"
#include "engine_registration.h"

BusRecord *BusRoot = nullptr;

namespace {

// The first byte of a body tells its kind, so a device of another kind gives null instead of a
// wrongly typed record. The dispatch routines route by trying one kind after another.
PVOID BodyOf(PDEVICE_OBJECT device, UCHAR kind) {
    if (device == nullptr || device->DeviceExtension == nullptr)
        return nullptr;
    auto *header = static_cast<PxDeviceHeader *>(device->DeviceExtension);
    if (header->Body == nullptr || header->BodySize == 0 || *static_cast<UCHAR *>(header->Body) != kind)
        return nullptr;
    return header->Body;
}

} // namespace

BusRecord *BusBusOf(PDEVICE_OBJECT device) {
    return static_cast<BusRecord *>(BodyOf(device, BusKindBus));
}

BusDiskRecord *BusDiskOf(PDEVICE_OBJECT device) {
    return static_cast<BusDiskRecord *>(BodyOf(device, BusKindDisk));
}

NTSTATUS BusFindDisk(BusRecord *bus, TvPortVolumeContext context, BusDiskRecord **disk) {
    *disk = nullptr;
    // *disk stays null on every failure. The context is tested first, so 0 gives
    // STATUS_INVALID_PARAMETER even without a bus.
    if (context == 0)
        return STATUS_INVALID_PARAMETER;
    if (bus == nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    KeWaitForSingleObject(&bus->Mutex, Executive, KernelMode, FALSE, nullptr);
    for (PLIST_ENTRY entry = bus->Disks.Flink; entry != &bus->Disks; entry = entry->Flink) {
        auto *record = CONTAINING_RECORD(entry, BusDiskRecord, Link);
        if (record->Context == context) {
            // Taken while the mutex is still held, so the device is pinned before another thread
            // waiting for the list can run.
            ObfReferenceObject(record->Device); // the caller's, until it is done with the disk
            *disk = record;
            break;
        }
    }
    KeReleaseMutex(&bus->Mutex, FALSE);
    return *disk != nullptr ? STATUS_SUCCESS : STATUS_NOT_FOUND;
}

NTSTATUS BusMarkDiskRemoved(BusRecord *bus, BusDiskRecord *disk) {
    if (bus == nullptr)
        return STATUS_DEVICE_NOT_READY;
    if (disk == nullptr)
        return STATUS_INVALID_PARAMETER;
    // The PnP manager may delete the disk as soon as the relations are asked for again, on
    // its own thread: the device (and the mutex in its extension) stays until released here.
    PDEVICE_OBJECT device = disk->Device;
    ObfReferenceObject(device);
    KeWaitForSingleObject(&disk->Mutex, Executive, KernelMode, FALSE, nullptr);
    // Marked before PnP is told, so the relations query this triggers finds the disk already
    // removed.
    BusSetDiskState(disk, BusDiskRemoved, 0);
    IoInvalidateDeviceRelations(bus->Pdo, BusRelations);
    KeReleaseMutex(&disk->Mutex, FALSE);
    ObfDereferenceObject(device);
    return STATUS_SUCCESS;
}

VOID BusDeletePdo(PDEVICE_OBJECT *device) {
    PDEVICE_OBJECT pdo = *device;
    if (pdo == nullptr)
        return;
    *device = nullptr;
    PDEVICE_OBJECT lower = IoGetLowerDeviceObject(pdo);
    if (lower != nullptr) {
        IoDetachDevice(lower);
        ObfDereferenceObject(lower);
    }
    // The object's memory outlives IoDeleteDevice while references remain, so the record's
    // reference must be the last thing dropped.
    IoDeleteDevice(pdo);
    ObfDereferenceObject(pdo); // the record's
}

NTSTATUS BusReportRelations(PIRP irp, PDEVICE_RELATIONS relations, BOOLEAN complete, PDEVICE_OBJECT lower) {
    if (relations == nullptr)
        return BusCompleteIrp(irp, STATUS_INVALID_PARAMETER);
    auto *earlier = reinterpret_cast<PDEVICE_RELATIONS>(irp->IoStatus.Information);
    if (earlier != nullptr) {
        ULONG count = earlier->Count + relations->Count;
        // At least one slot, even for an empty list. With 64-bit pointers, 2 earlier and 3 new
        // devices take 8 + 5 * 8 = 48 bytes.
        SIZE_T size = offsetof(DEVICE_RELATIONS, Objects) + sizeof(PDEVICE_OBJECT) * (count ? count : 1);
        auto *merged = static_cast<PDEVICE_RELATIONS>(ExAllocatePoolWithTag(PagedPool, size, BusTag));
        if (merged == nullptr) {
            // Each listed device carries a reference the PnP manager would have dropped. With no
            // list to hand over, the references and both lists are released here, and the IRP ends
            // here even if it was to be passed down.
            for (auto *list : {earlier, relations}) {
                for (ULONG i = 0; i < list->Count; i++)
                    ObfDereferenceObject(list->Objects[i]);
                ExFreePool(list);
            }
            irp->IoStatus.Information = 0;
            return BusCompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES);
        }
        merged->Count = count;
        RtlCopyMemory(merged->Objects, earlier->Objects, earlier->Count * sizeof(PDEVICE_OBJECT));
        RtlCopyMemory(merged->Objects + earlier->Count, relations->Objects, relations->Count * sizeof(PDEVICE_OBJECT));
        ExFreePool(earlier);
        ExFreePool(relations);
        relations = merged;
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(relations);
    if (complete) {
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    }
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(lower, irp);
}

BOOLEAN BusEnterEngine(BusDiskRecord *disk) {
    // The acquisition fails only once BusWaitEngineCalls has begun to wait, not as soon as the
    // disk is marked, so the mark needs its own test.
    if (BusDiskMarkedRemoved(disk) || !ExAcquireRundownProtection(&disk->EngineCalls))
        return FALSE;
    // Marked between the test and the acquisition: the removal may already be waiting.
    if (BusDiskMarkedRemoved(disk)) {
        ExReleaseRundownProtection(&disk->EngineCalls);
        return FALSE;
    }
    return TRUE;
}

VOID BusLeaveEngine(BusDiskRecord *disk) {
    ExReleaseRundownProtection(&disk->EngineCalls);
}

VOID BusWaitEngineCalls(BusDiskRecord *disk) {
    ExWaitForRundownProtectionRelease(&disk->EngineCalls);
}

NTSTATUS BusQueryEngine(BusDiskRecord *disk, ULONG type, ULONGLONG argument) {
    if (!BusEnterEngine(disk))
        return STATUS_DELETE_PENDING;
    TvPortEvent event = {disk->Context, disk->Ordinal, 0, argument};
    NTSTATUS status = BusEngine.Notify(type, &event);
    BusLeaveEngine(disk);
    return status;
}

NTSTATUS BusAskEngine(BusDiskRecord *disk, ULONG type, PVOID answer) {
    if (!BusEnterEngine(disk))
        return STATUS_DELETE_PENDING;
    NTSTATUS status = BusEngine.Query(disk->Context, type, answer);
    BusLeaveEngine(disk);
    return status;
}

NTSTATUS BusCheckDiskPresent(BusDiskRecord *disk) {
    // A disk marked before or during the question may go, so both count as success. mayRemove
    // starts at 0: an engine that leaves it untouched means no.
    if (BusDiskMarkedRemoved(disk))
        return STATUS_SUCCESS;
    UCHAR mayRemove = 0;
    NTSTATUS status = BusAskEngine(disk, TVPORT_QUERY_MAY_REMOVE, &mayRemove);
    if (status == STATUS_DELETE_PENDING)
        return STATUS_SUCCESS;
    if (!NT_SUCCESS(status))
        return status;
    return mayRemove != 0 ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_STATE;
}

NTSTATUS BusAllocIdString(PIRP irp, const WCHAR *text, SIZE_T byteLength) {
    // The text needs no terminator of its own: 8 bytes of text take 10, and the NUL lands at
    // copy[4].
    auto *copy = static_cast<PWCHAR>(ExAllocatePoolWithTag(PagedPool, byteLength + sizeof(WCHAR), BusTag));
    if (copy == nullptr)
        return BusCompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES);
    RtlCopyMemory(copy, text, byteLength);
    copy[byteLength / sizeof(WCHAR)] = 0;
    return BusCompleteIrp(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(copy));
}

VOID BusShutdownDisks(BusRecord *bus) {
    // The mutex stays held across the engine calls. Their results are ignored, so one failing disk
    // does not keep the next from being told.
    KeWaitForSingleObject(&bus->Mutex, Executive, KernelMode, FALSE, nullptr);
    for (PLIST_ENTRY entry = bus->Disks.Flink; entry != &bus->Disks; entry = entry->Flink) {
        auto *disk = CONTAINING_RECORD(entry, BusDiskRecord, Link);
        if (!BusDiskMarkedRemoved(disk))
            BusQueryEngine(disk, TVPORT_EVENT_SHUTDOWN, 0);
    }
    KeReleaseMutex(&bus->Mutex, FALSE);
}
