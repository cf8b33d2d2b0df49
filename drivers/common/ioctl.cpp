/*
 * Builds device-control requests, sends them and blocks until they finish. PxSendIoctl picks and
 * references the target, then PxCallAndWait sends the IRP with PxSignalCompletion attached, which
 * holds the IRP back until its result has been read.
 */
#include "ioctl.h"

#include "reference.h"

NTSTATUS PxSignalCompletion(PDEVICE_OBJECT, PIRP irp, PVOID event) {
    if (irp->PendingReturned) {
        // The sender has no stack location of its own. With StackCount 3, CurrentLocation is 4
        // here for the top-level sender, and marking would write past the stack array.
        if (irp->CurrentLocation <= irp->StackCount) {
            IoMarkIrpPending(irp);
        }
        KeSetEvent(static_cast<PKEVENT>(event), IO_NO_INCREMENT, FALSE);
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS PxCallAndWait(PDEVICE_OBJECT target, PIRP irp, ULONG_PTR *information) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, PxSignalCompletion, &event, TRUE, TRUE, TRUE);
    if (IofCallDriver(target, irp) == STATUS_PENDING) {
        // The event lives on this stack, so the wait is in KernelMode, which keeps the stack
        // resident, and has no timeout.
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    }
    // Status and information must be read before the second completion, after which the IRP may be
    // gone.
    NTSTATUS status = irp->IoStatus.Status;
    ULONG_PTR done = irp->IoStatus.Information;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    if (!NT_ERROR(status) && information != nullptr) {
        *information = done;
    }
    return status;
}

NTSTATUS PxSendIoctl(PDEVICE_OBJECT device, ULONG flags, ULONG code, PVOID input, ULONG inputLength, PVOID output,
                     ULONG outputLength, ULONG_PTR *returned) {
    if (device == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    BOOLEAN internal = (flags & PX_IOCTL_INTERNAL) != 0;
    PDEVICE_OBJECT target;
    if (internal) {
        target = static_cast<PDEVICE_OBJECT>(PxReferenceObject(device));
    } else {
        target = IoGetAttachedDeviceReference(device);
        if (target == nullptr) {
            return STATUS_INVALID_DEVICE_STATE;
        }
    }
    NTSTATUS status;
    // Checked after the target is referenced, so this failure also passes through the release
    // below.
    if ((inputLength != 0 && input == nullptr) || (outputLength != 0 && output == nullptr)) {
        status = STATUS_INVALID_PARAMETER;
    } else {
        IO_STATUS_BLOCK iosb;
        PIRP irp = IoBuildDeviceIoControlRequest(code, target, input, inputLength, output, outputLength, internal,
                                                 nullptr, &iosb);
        status = irp != nullptr ? PxCallAndWait(target, irp, returned) : STATUS_INSUFFICIENT_RESOURCES;
    }
    // IoGetAttachedDeviceReference's reference is an untagged one.
    if (internal) {
        PxDereferenceObject(target);
    } else {
        ObfDereferenceObject(target);
    }
    return status;
}
