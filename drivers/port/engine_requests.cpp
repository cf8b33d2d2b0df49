#include "engine_requests.h"

#include "disk_requests.h"
#include "dispatch.h"
#include "engine_registration.h"
#include "protocol/port_interface.h"

NTSTATUS BusEngineRequest(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    PVOID buffer = irp->AssociatedIrp.SystemBuffer;
    ULONG_PTR information = 0;
    NTSTATUS status = TvPortCheckLengths(code, stack->Parameters.DeviceIoControl.InputBufferLength,
                                         stack->Parameters.DeviceIoControl.OutputBufferLength);
    // Every code has input once its lengths pass; a request built without its buffer is not
    // one the engine sent.
    if (NT_SUCCESS(status) && buffer == nullptr) {
        status = STATUS_INVALID_PARAMETER;
    }
    if (NT_SUCCESS(status)) {
        switch (code) {
        case IOCTL_TVPORT_REGISTER_ENGINE:
            status = BusRegisterEngine(buffer);
            break;
        case IOCTL_TVPORT_CREATE_DISK:
            status = BusCtlCreateDisk(buffer, &information);
            break;
        case IOCTL_TVPORT_REMOVE_DISK:
            status = BusCtlRemoveDisk(buffer);
            break;
        case IOCTL_TVPORT_FIND_DISK:
            status = BusCtlFindDisk(buffer, &information);
            break;
        default: // IOCTL_TVPORT_RESIZE_DISK: the length check knows no other code
            status = BusCtlResizeDisk(buffer);
            break;
        }
    }
    return BusCompleteIrp(irp, status, information);
}
