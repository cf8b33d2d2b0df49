/*
 * Answers the requests made on an engine-owned volume device, in two halves. The dispatch half
 * references the volume, settles opens and closes itself, and queues the rest for the volume
 * thread, which it wakes. The serving half takes one queued IRP, moves data between its buffer and
 * the backend's store or answers a control code, and completes it. The open count kept here is one
 * of the conditions for reaping the volume, so a counted open needs its close even after the
 * device was deleted.
 */
#include "volume/volume_device.h"

#include "image/backend.h"
#include "volume/irp_queue.h"
#include "volume/volume.h"
#include "volume/volume_handles.h"

namespace {

// Per-session volumes, and volumes without letters, open from user mode only for the
// logon session recorded with their letter.
NTSTATUS AdmitOpen(TvVolume *volume, PIRP irp, PIO_STACK_LOCATION stack) {
    if (irp->RequestorMode == KernelMode ||
        (volume->sessionLocal == 0 && (VolState(volume) & TV_STATE_HAS_LETTERS) != 0)) {
        return STATUS_SUCCESS;
    }
    PIO_SECURITY_CONTEXT security = stack->Parameters.Create.SecurityContext;
    PACCESS_TOKEN token = nullptr;
    if (security != nullptr && security->AccessState != nullptr) {
        SECURITY_SUBJECT_CONTEXT &subject = security->AccessState->SubjectSecurityContext;
        // A client token is present when the calling thread impersonates someone, and then it
        // speaks for the caller; otherwise the token of the process counts.
        token = subject.ClientToken != nullptr ? subject.ClientToken : subject.PrimaryToken;
    }
    if (token == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG sessionId = 0;
    NTSTATUS status = SeQuerySessionIdToken(token, &sessionId);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    LUID logonId = {};
    status = SeQueryAuthenticationIdToken(token, &logonId);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Both ids must match. A program started under another account in the same session shares the
    // session id but has a logon id of its own, so it is refused.
    if (sessionId != volume->sessionId || logonId.LowPart != volume->logonId.LowPart ||
        logonId.HighPart != volume->logonId.HighPart) {
        return STATUS_ACCESS_DENIED;
    }
    return STATUS_SUCCESS;
}

// The buffer of a queued transfer: the system buffer, else the MDL's system address.
PVOID TransferBuffer(PIRP irp) {
    if (irp->AssociatedIrp.SystemBuffer != nullptr) {
        return irp->AssociatedIrp.SystemBuffer;
    }
    // Mapping the MDL can fail when system address space is short; the null result then becomes
    // STATUS_INSUFFICIENT_RESOURCES in ServeTransfer.
    return irp->MdlAddress != nullptr
               ? MmGetSystemAddressForMdlSafe(irp->MdlAddress, HighPagePriority | MdlMappingNoExecute)
               : nullptr;
}

void ServeTransfer(TvVolume *volume, PIRP irp, PIO_STACK_LOCATION stack) {
    bool write = stack->MajorFunction == IRP_MJ_WRITE;
    // Cleared first, so that each early return below reports 0 bytes. The IRP is only filled in
    // here; VolServeIrp completes it.
    irp->IoStatus.Information = 0;
    if (write && VolIsReadOnly(volume)) {
        irp->IoStatus.Status = STATUS_MEDIA_WRITE_PROTECTED;
        return;
    }
    LONGLONG offset = write ? stack->Parameters.Write.ByteOffset.QuadPart : stack->Parameters.Read.ByteOffset.QuadPart;
    ULONG length = write ? stack->Parameters.Write.Length : stack->Parameters.Read.Length;
    // Cast to an unsigned offset further down, a negative value such as -1 would become a position
    // near the top of the 64-bit range.
    if (offset < 0) {
        irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
        return;
    }
    PVOID buffer = TransferBuffer(irp);
    if (buffer == nullptr) {
        irp->IoStatus.Status = STATUS_INSUFFICIENT_RESOURCES;
        return;
    }
    StoreStatusBlock block = {};
    NTSTATUS status =
        write ? StoreWrite(volume->backend->store, 0, buffer, (ULONGLONG)offset, length, &block, StoreCopyPlain)
              : StoreRead(volume->backend->store, buffer, (ULONGLONG)offset, length, &block, StoreCopyPlain);
    // The store reports twice, through its return value and through the block. A failed return
    // value wins; otherwise the block's error is passed on.
    if (!NT_SUCCESS(status) || !NT_SUCCESS(block.Status)) {
        irp->IoStatus.Status = NT_SUCCESS(status) ? block.Status : status;
        return;
    }
    irp->IoStatus.Information = (ULONG_PTR)block.Information;
    // A read that comes up short is an error: 512 bytes delivered for a length of 4096 gives
    // STATUS_DEVICE_DATA_ERROR, with Information still 512. A write keeps the status the store
    // gave it.
    irp->IoStatus.Status = (!write && block.Information < length) ? STATUS_DEVICE_DATA_ERROR : block.Status;
}

// A handle opened before the device was deleted still closes: without this its open
// would be counted for ever and the volume never reaped. Under the list mutex, so the
// monitor cannot free the volume between the count and the wake.
NTSTATUS CloseAfterDeletion(PDEVICE_OBJECT device) {
    VolumeDeviceContext *context = VolDeviceContext(device);
    if (context == nullptr || context->owner == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    VolLockList();
    TvVolume *volume = context->owner;
    if (InterlockedDecrement(&volume->openCount) == 0) {
        // The last close cuts the link to the volume, which the monitor may free as soon as the
        // mutex is released.
        context->owner = nullptr;
    }
    VolUnlockList();
    VolWakeMonitor();
    return STATUS_SUCCESS;
}

} // namespace

BOOLEAN VolIsReadOnly(const TvVolume *volume) {
    // Read once: the removal takes the device out of the volume while requests still run.
    PDEVICE_OBJECT device = static_cast<PDEVICE_OBJECT>(ReadPointerAcquire((PVOID const volatile *)&volume->device));
    return (VolState(volume) & TV_STATE_READ_ONLY) != 0 ||
           (device != nullptr && (device->Characteristics & FILE_READ_ONLY_DEVICE) != 0);
}

NTSTATUS VolDispatchIrp(PDEVICE_OBJECT device, PIRP irp) {
    if (device == nullptr || irp == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // This reference keeps the volume alive through the whole dispatch, and every path below gives
    // it back before returning.
    TvVolume *volume = VolFromDevice(device);
    if (volume == nullptr) {
        return stack->MajorFunction == IRP_MJ_CLOSE ? CloseAfterDeletion(device) : STATUS_INVALID_DEVICE_STATE;
    }
    if ((VolState(volume) & VOL_STATE_FORCED_REMOVAL) != 0) {
        VolRelease(volume);
        return STATUS_INVALID_DEVICE_STATE;
    }
    NTSTATUS status;
    switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
        status = AdmitOpen(volume, irp, stack);
        if (NT_SUCCESS(status)) {
            // Only admitted opens are counted, because the I/O manager sends no close for an open
            // that failed.
            InterlockedIncrement(&volume->openCount);
        }
        irp->IoStatus.Status = status;
        irp->IoStatus.Information = NT_SUCCESS(status) ? FILE_OPENED : 0;
        break;
    case IRP_MJ_CLOSE:
        InterlockedDecrement(&volume->openCount);
        if (VolIsReapable(volume)) {
            VolWakeMonitor();
        }
        irp->IoStatus.Status = status = STATUS_SUCCESS;
        break;
    default:
        // Once queued, the IRP belongs to the volume thread and may be completed before this
        // routine returns, so it is not touched again here. If queueing fails, the caller still
        // owns it and completes it with the status returned.
        status = VolCsqInsertIrp(volume->irpQueue, irp, device);
        if (NT_SUCCESS(status)) {
            KeSetEvent(&volume->wakeEvent, IO_NO_INCREMENT, FALSE);
            status = STATUS_PENDING;
        }
        break;
    }
    VolRelease(volume);
    return status;
}

void VolServeIrp(TvVolume *volume, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MajorFunction) {
    case IRP_MJ_READ:
    case IRP_MJ_WRITE:
        ServeTransfer(volume, irp, stack);
        break;
    case IRP_MJ_DEVICE_CONTROL:
        // A handler that succeeds has put the real answer, errors included, in the status block.
        // Only a failure of the handler itself is replaced by the general device error.
        if (!NT_SUCCESS(VolHandleDeviceIoctl(volume, stack->Parameters.DeviceIoControl.IoControlCode,
                                             irp->RequestorMode, irp->AssociatedIrp.SystemBuffer,
                                             stack->Parameters.DeviceIoControl.InputBufferLength,
                                             stack->Parameters.DeviceIoControl.OutputBufferLength, &irp->IoStatus))) {
            irp->IoStatus.Status = STATUS_IO_DEVICE_ERROR;
            irp->IoStatus.Information = 0;
        }
        break;
    // The dispatch half queues any major code it does not know, so such requests must be failed
    // here or they would stay pending.
    default:
        irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        irp->IoStatus.Information = 0;
        break;
    }
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}
