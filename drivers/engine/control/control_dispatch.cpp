/*
 * Turns a device-control IRP into a CtlRequest, has it checked, runs the handler found for its
 * code and completes the IRP. The checks may leave a referenced volume in the environment object;
 * the request takes that reference over and it is dropped once, after the handler. IRPs for other
 * devices go to VolDispatchIrp instead.
 */
#include "control/control_dispatch.h"

#include "control/control_env.h"
#include "control/control_request.h"
#include "control/control_table.h"
#include "volume/dispatch.h"
#include "volume/volume_device.h"
#include "volume/volume.h"

namespace {

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // Returned from the parameter: the IRP may already be freed once IoCompleteRequest has run.
    return status;
}

} // namespace

NTSTATUS CtlDispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
    if (device != VolDispControlDevice) {
        NTSTATUS status = VolDispatchIrp(device, irp);
        // A pending IRP is completed later by whoever holds it, so it must not be touched here.
        return status == STATUS_PENDING ? status : Complete(irp, status, 0);
    }
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    CtlRequest request = {};
    request.code = stack->Parameters.DeviceIoControl.IoControlCode;
    request.buffer = irp->AssociatedIrp.SystemBuffer;
    request.inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    request.outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    request.mode = irp->RequestorMode;

    ControlRequestEnv env(request.mode);
    TvRequest checked = {request.code, request.buffer, request.inputLength, request.outputLength};
    request.checks = TvCheckRequest(checked, env);
    // Taken over even when the checks failed, since a later check can fail after the volume was
    // referenced.
    request.volume = env.volume;
    ULONG_PTR information = 0;
    NTSTATUS status = request.checks.Status;
    if (NT_SUCCESS(status)) {
        CtlHandler handler = CtlFindHandler(request.code);
        status = handler != nullptr ? handler(request, &information) : STATUS_INVALID_DEVICE_REQUEST;
    }
    VolReleaseHandle(&request.volume);
    // A failed request reports zero bytes, whatever its handler left in information.
    return Complete(irp, status, NT_SUCCESS(status) ? information : 0);
}
