// The volume devices present now, and the wait for one to arrive: both come from the
// system's device-interface notifications of GUID_DEVINTERFACE_VOLUME, which also report
// every interface already there at registration.
#include "disks/disk_queries.h"

#include "device.h"
#include "pool.h"
#include "pool_string.h"

namespace {

// State shared by the callbacks of two walks: the first only raises capacity, the second fills
// devices up to it. The first count entries each hold a device reference, which
// DiskReleaseVolumeList drops.
struct DiskVolumeList {
    ULONG count;
    ULONG capacity;
    PDEVICE_OBJECT *devices; // null while counting
    NTSTATUS status;
};

// Removals come through the same registration, so both callbacks test the event GUID before doing
// anything else.
bool IsArrival(PVOID notification) {
    auto *change = static_cast<PDEVICE_INTERFACE_CHANGE_NOTIFICATION>(notification);
    return RtlEqualMemory(&change->Event, &GUID_DEVICE_INTERFACE_ARRIVAL, sizeof(GUID));
}

// The string belongs to the notification, so a callback that needs it after returning has to copy
// it, as DiskVolumeArrivalCallback does.
PCUNICODE_STRING LinkOf(PVOID notification) {
    return static_cast<PDEVICE_INTERFACE_CHANGE_NOTIFICATION>(notification)->SymbolicLinkName;
}

// Counts the arrivals, or collects their devices once the array is there. Each
// notification's outcome replaces the list's status: the last one decides.
NTSTATUS DiskVolumeGuidCallback(PVOID notification, PVOID context) {
    auto *list = static_cast<DiskVolumeList *>(context);
    if (!IsArrival(notification)) {
        return STATUS_SUCCESS;
    }
    if (list->devices == nullptr) {
        // This counts notifications, not distinct devices, so it is an upper bound: links to A, B
        // and A again give a capacity of 3 but a count of 2.
        list->capacity++;
        list->status = STATUS_SUCCESS;
        return STATUS_SUCCESS;
    }
    PDEVICE_OBJECT device = nullptr;
    list->status = PxGetDeviceByName(LinkOf(notification), &device);
    if (!NT_SUCCESS(list->status)) {
        return STATUS_SUCCESS;
    }
    for (ULONG i = 0; i < list->count; i++) {
        if (list->devices[i] == device) {
            // The device is already listed with its own reference; the one just taken is dropped
            // so that each entry owes exactly one release.
            ObfDereferenceObject(device);
            return STATUS_SUCCESS;
        }
    }
    // The earlier walk sized the array, so a volume that arrived since can find it full.
    // STATUS_BUFFER_OVERFLOW is a warning code, which NT_SUCCESS treats as a failure.
    if (list->count == list->capacity) {
        ObfDereferenceObject(device);
        list->status = STATUS_BUFFER_OVERFLOW;
        return STATUS_SUCCESS;
    }
    list->devices[list->count++] = device;
    return STATUS_SUCCESS;
}

NTSTATUS WalkPresentVolumes(DiskVolumeList *list) {
    PVOID entry = nullptr;
    NTSTATUS status = IoRegisterPlugPlayNotification(
        EventCategoryDeviceInterfaceChange, PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES,
        const_cast<GUID *>(&GUID_DEVINTERFACE_VOLUME), PxGetDriverObject(), DiskVolumeGuidCallback, list, &entry);
    if (NT_SUCCESS(status)) {
        // The Ex form waits for callbacks still running, so none can touch the list, a local
        // variable of the caller, after this function returns.
        IoUnregisterPlugPlayNotificationEx(entry);
    }
    return status;
}

} // namespace

NTSTATUS DiskRegisterVolumeArrival(PDEVICE_OBJECT **devices, ULONG *count) {
    if (devices == nullptr || count == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *devices = nullptr;
    *count = 0;
    DiskVolumeList list = {};
    NTSTATUS status = WalkPresentVolumes(&list);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // With no volumes the result is success and a null array, which DiskReleaseVolumeList accepts.
    if (list.capacity == 0) {
        return STATUS_SUCCESS;
    }
    list.devices =
        static_cast<PDEVICE_OBJECT *>(PxAllocHook(sizeof(PDEVICE_OBJECT) * list.capacity, PX_TAG_COPY, PagedPool));
    if (list.devices == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    list.status = STATUS_SUCCESS;
    status = WalkPresentVolumes(&list);
    if (NT_SUCCESS(status)) {
        status = list.status;
    }
    if (!NT_SUCCESS(status)) {
        // Drops the references gathered before the failure together with the array; the caller's
        // outputs stay null and 0.
        DiskReleaseVolumeList(list.devices, list.count);
        return status;
    }
    *devices = list.devices;
    *count = list.count;
    return STATUS_SUCCESS;
}

void DiskReleaseVolumeList(PDEVICE_OBJECT *devices, ULONG count) {
    if (devices == nullptr) {
        return;
    }
    for (ULONG i = 0; i < count; i++) {
        ObfDereferenceObject(devices[i]);
    }
    PxFree(devices);
}

NTSTATUS DiskVolumeArrivalCallback(PVOID notification, PVOID context) {
    auto *wait = static_cast<DiskArrivalWait *>(context);
    // The first match wins: a later arrival must not replace volume, or the reference and the link
    // name already held would be lost.
    if (!IsArrival(notification) || wait->volume != nullptr) {
        return STATUS_SUCCESS;
    }
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = PxGetDeviceByName(LinkOf(notification), &device);
    if (!NT_SUCCESS(status)) {
        wait->status = status;
        KeSetEvent(&wait->arrived, IO_NO_INCREMENT, FALSE);
        return STATUS_SUCCESS;
    }
    status = DiskCheckVolume(device, wait->deviceType, wait->diskNumber, wait->partitionNumber);
    if (!NT_SUCCESS(status)) {
        ObfDereferenceObject(device); // another disk's volume, or one not ready: keep waiting
        return STATUS_SUCCESS;
    }
    NTSTATUS copied = PxDupUnicodeString(&wait->linkName, LinkOf(notification));
    if (NT_SUCCESS(copied)) {
        wait->volume = device; // the callback's reference passes to the waiter
    } else {
        ObfDereferenceObject(device);
    }
    wait->status = copied;
    // Set last, after linkName, volume and status, so that a woken waiter finds the outcome
    // complete.
    KeSetEvent(&wait->arrived, IO_NO_INCREMENT, FALSE);
    return copied;
}
