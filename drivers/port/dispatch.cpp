#include "dispatch.h"

#include "control_device.h"
#include "engine_requests.h"

NTSTATUS BusCompleteIrp(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS BusDispatchCreate(PDEVICE_OBJECT, PIRP irp) {
    return BusCompleteIrp(irp, STATUS_SUCCESS, FILE_OPENED);
}

NTSTATUS BusDispatchClose(PDEVICE_OBJECT, PIRP irp) {
    return BusCompleteIrp(irp, STATUS_SUCCESS);
}

NTSTATUS BusDispatchDeviceControl(PDEVICE_OBJECT, PIRP irp) {
    return BusCompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
}

NTSTATUS BusDispatchInternalIoctl(PDEVICE_OBJECT device, PIRP irp) {
    if (!BusIsControlDevice(device)) {
        return BusCompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    return BusEngineRequest(irp);
}
