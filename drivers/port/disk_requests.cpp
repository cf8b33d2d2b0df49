#include "disk_requests.h"

#include "protocol/port_interface.h"

// Disks are children of the bus device, which the plug-and-play manager hands the driver
// through AddDevice. Until a bus device exists every request that needs one ends with the
// outcome its rules give for "no bus".

NTSTATUS BusCtlCreateDisk(PVOID buffer, ULONG_PTR *information) {
    TvPortCreateDiskRequest request;
    RtlCopyMemory(&request, buffer, sizeof(request));
    NTSTATUS status = TvPortCheckCreateDisk(request);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // From here on the handle is always written; 0 until a device exists.
    const TvPortDiskHandle handle = 0;
    RtlCopyMemory(buffer, &handle, sizeof(handle));
    *information = sizeof(handle);
    return STATUS_INVALID_DEVICE_STATE;
}

NTSTATUS BusCtlRemoveDisk(const VOID *buffer) {
    TvPortRemoveDiskRequest request;
    RtlCopyMemory(&request, buffer, sizeof(request));
    NTSTATUS status = TvPortCheckContext(request.Context);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return STATUS_INVALID_DEVICE_STATE;
}

NTSTATUS BusCtlFindDisk(PVOID buffer, ULONG_PTR *information) {
    // The reply overwrites the handle it shares the buffer with; it reads "not found"
    // whatever the outcome, so no stale byte is ever reported.
    const TvPortFindDiskReply reply = {};
    RtlCopyMemory(buffer, &reply, sizeof(reply));
    *information = sizeof(reply);
    return STATUS_DEVICE_NOT_READY;
}

NTSTATUS BusCtlResizeDisk(const VOID *buffer) {
    TvPortResizeDiskRequest request;
    RtlCopyMemory(&request, buffer, sizeof(request));
    NTSTATUS status = TvPortCheckContext(request.Context);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return STATUS_INVALID_DEVICE_STATE;
}
