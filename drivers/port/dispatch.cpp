/*
 * Routes each IRP by the kind of device it reached and completes those that no other handler
 * takes. Reads, writes and flushes on a disk hold its remove lock during the engine call, so
 * removal waits for them, and drop it before the IRP is completed. The bus device passes power and
 * system-control requests to the device below, while a disk, at the bottom of its stack, completes
 * its own.
 */
#include "dispatch.h"

#include "bus_fdo.h"
#include "control_device.h"
#include "disk_ioctl.h"
#include "disk_pnp.h"
#include "disk_table.h"
#include "engine_registration.h"
#include "engine_requests.h"
#include "scsi.h"
#include "transfer_queue.h"

namespace {

VOID PlainCopy(PVOID destination, const VOID *source, SIZE_T count) {
    RtlCopyMemory(destination, source, count);
}

// A plain read or write: no range check, no queue; the engine decides.
NTSTATUS Transfer(PDEVICE_OBJECT device, PIRP irp, UCHAR major) {
    BusDiskRecord *disk = BusDiskOf(device);
    if (disk == nullptr)
        return BusCompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
    NTSTATUS status = IoAcquireRemoveLock(&disk->RemoveLock, irp);
    if (!NT_SUCCESS(status))
        return BusCompleteIrp(irp, status);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    PVOID buffer = nullptr;
    if (stack->MajorFunction != major) {
        status = STATUS_NOT_SUPPORTED;
    } else if (device->Flags & DO_BUFFERED_IO) {
        buffer = irp->AssociatedIrp.SystemBuffer;
    } else if (irp->MdlAddress == nullptr) {
        status = STATUS_INVALID_PARAMETER;
    } else {
        buffer = MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority | MdlMappingNoExecute);
        if (buffer == nullptr)
            status = STATUS_INSUFFICIENT_RESOURCES;
    }
    // Entered only when no error is set yet: BusLeaveEngine below runs only on success, so each
    // entry gets exactly one leave.
    if (NT_SUCCESS(status) && !BusEnterEngine(disk))
        status = STATUS_DELETE_PENDING;
    if (NT_SUCCESS(status)) {
        // The Read and Write parameters share one layout, so Parameters.Read serves both
        // directions.
        const ULONGLONG offset = (ULONGLONG)stack->Parameters.Read.ByteOffset.QuadPart;
        const ULONG length = stack->Parameters.Read.Length;
        status = major == IRP_MJ_READ
                     ? BusEngine.Read(disk->Context, offset, length, buffer, &irp->IoStatus, PlainCopy)
                     : BusEngine.Write(disk->Context, offset, length, buffer, &irp->IoStatus, PlainCopy);
        BusLeaveEngine(disk);
    }
    IoReleaseRemoveLock(&disk->RemoveLock, irp);
    // A failing return completes the IRP with 0 bytes. Otherwise the result is what IoStatus holds
    // after the engine call, read before completion because the IRP may be gone afterwards.
    if (!NT_SUCCESS(status))
        return BusCompleteIrp(irp, status);
    status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_DISK_INCREMENT);
    return status;
}

NTSTATUS DiskPower(BusDiskRecord *disk, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MinorFunction == IRP_MN_SET_POWER) {
        if (stack->Parameters.Power.Type == SystemPowerState) {
            const ULONG state = stack->Parameters.Power.State.SystemState;
            // States 2 to 5 are the sleeping ones. S3 arrives as 4: the engine is told first, and
            // if it fails the event the recorded state stays as it was, though the IRP still
            // succeeds. Working (1) and shutdown (6) are recorded without asking.
            if (state >= PowerSystemSleeping1 && state <= PowerSystemHibernate) {
                if (NT_SUCCESS(BusQueryEngine(disk, TVPORT_EVENT_SLEEP, state)))
                    disk->SystemPowerState = state;
            } else {
                disk->SystemPowerState = state;
            }
        } else {
            disk->DevicePowerState = stack->Parameters.Power.State.DeviceState;
            PoSetPowerState(disk->Device, DevicePowerState, stack->Parameters.Power.State);
        }
        return BusCompleteIrp(irp, STATUS_SUCCESS);
    }
    if (stack->MinorFunction == IRP_MN_QUERY_POWER)
        return BusCompleteIrp(irp, STATUS_SUCCESS);
    // A minor code not handled here goes back with the status it arrived with, as a bus driver
    // must do for requests it does not know.
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS Unchanged(PIRP irp) {
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

} // namespace

NTSTATUS BusCompleteIrp(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    // Both fields must be set before IoCompleteRequest; irp must not be touched after it.
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS BusDispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
    // Taking and dropping the lock only tests for removal: an open fails once removal has begun
    // waiting on the lock. Nothing stays held for the open file, so close has nothing to undo.
    if (BusDiskRecord *disk = BusDiskOf(device)) {
        NTSTATUS status = IoAcquireRemoveLock(&disk->RemoveLock, irp);
        if (!NT_SUCCESS(status))
            return BusCompleteIrp(irp, status);
        IoReleaseRemoveLock(&disk->RemoveLock, irp);
    }
    return BusCompleteIrp(irp, STATUS_SUCCESS, FILE_OPENED);
}

NTSTATUS BusDispatchClose(PDEVICE_OBJECT, PIRP irp) {
    return BusCompleteIrp(irp, STATUS_SUCCESS);
}

NTSTATUS BusDispatchRead(PDEVICE_OBJECT device, PIRP irp) {
    return Transfer(device, irp, IRP_MJ_READ);
}

NTSTATUS BusDispatchWrite(PDEVICE_OBJECT device, PIRP irp) {
    return Transfer(device, irp, IRP_MJ_WRITE);
}

NTSTATUS BusDispatchFlush(PDEVICE_OBJECT device, PIRP irp) {
    BusDiskRecord *disk = BusDiskOf(device);
    if (disk == nullptr)
        return BusCompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
    NTSTATUS status = IoAcquireRemoveLock(&disk->RemoveLock, irp);
    if (!NT_SUCCESS(status))
        return BusCompleteIrp(irp, status);
    // The engine's status is the result of the flush; a disk marked removed gives
    // STATUS_DELETE_PENDING.
    status = BusQueryEngine(disk, TVPORT_EVENT_FLUSH, 0);
    IoReleaseRemoveLock(&disk->RemoveLock, irp);
    return BusCompleteIrp(irp, status);
}

NTSTATUS BusDispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
    if (BusDiskRecord *disk = BusDiskOf(device))
        return BusPdoDeviceControl(disk, irp);
    return BusCompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
}

NTSTATUS BusDispatchInternalIoctl(PDEVICE_OBJECT device, PIRP irp) {
    // IRP_MJ_SCSI and IRP_MJ_INTERNAL_DEVICE_CONTROL are the same major code, so only the device
    // tells engine requests from SRBs.
    if (BusIsControlDevice(device))
        return BusEngineRequest(irp);
    if (BusDiskRecord *disk = BusDiskOf(device))
        return BusDispatchScsi(disk, irp);
    return BusCompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
}

NTSTATUS BusDispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
    if (BusRecord *bus = BusBusOf(device))
        return BusFdoPnp(bus, irp);
    if (BusDiskRecord *disk = BusDiskOf(device))
        return BusPdoPnp(disk, irp);
    const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    // A removal must not fail, so it succeeds even on a device that is neither bus nor disk.
    if (minor == IRP_MN_REMOVE_DEVICE || minor == IRP_MN_SURPRISE_REMOVAL)
        return BusCompleteIrp(irp, STATUS_SUCCESS);
    return BusCompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
}

NTSTATUS BusDispatchPower(PDEVICE_OBJECT device, PIRP irp) {
    // Has to come while this driver's stack location is current, before it is skipped or the IRP
    // completed.
    PoStartNextPowerIrp(irp);
    if (BusRecord *bus = BusBusOf(device)) {
        IoSkipCurrentIrpStackLocation(irp);
        return PoCallDriver(bus->Lower, irp);
    }
    if (BusDiskRecord *disk = BusDiskOf(device))
        return DiskPower(disk, irp);
    return BusCompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
}

NTSTATUS BusDispatchShutdown(PDEVICE_OBJECT, PIRP irp) {
    // The disks get their shutdown event before the workers stop; without a bus only the workers
    // are stopped.
    if (BusRoot != nullptr)
        BusShutdownDisks(BusRoot);
    BusStopWorkers();
    return BusCompleteIrp(irp, STATUS_SUCCESS);
}

NTSTATUS BusDispatchSystemControl(PDEVICE_OBJECT device, PIRP irp) {
    if (BusRecord *bus = BusBusOf(device)) {
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(bus->Lower, irp);
    }
    return Unchanged(irp);
}
