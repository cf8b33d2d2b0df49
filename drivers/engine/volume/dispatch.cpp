/*
 * Receives the driver's requests and sends each to the control device's short answers, to the
 * volume's own handler or to the worker pool. A read or write takes a transfer hold on its volume,
 * is queued, and comes back through VolDispTransfer on the pool's side, where the data is copied
 * between the store and the caller's pages and the request completed. The pool must be started
 * before transfers arrive, which creating a volume here does first. Shutdown and power notices
 * save volumes marked for it.
 */
#include "volume/dispatch.h"

#include "image/backend.h"
#include "protocol/bit_words.h"
#include "registry.h"
#include "settings/settings_state.h"
#include "volume/volume.h"
#include "volume/volume_device.h"
#include "volume/volume_handles.h"
#include "volume/volume_thread.h"
#include "volume/worker_pool.h"

// Compared by address in the routines below to tell the control device from volumes; while it is
// null, no request matches it.
PDEVICE_OBJECT VolDispControlDevice = nullptr;

namespace {

// Returns the status from its own parameter, because the request may be gone once
// IoCompleteRequest has run.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0, CCHAR boost = IO_NO_INCREMENT) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, boost);
    return status;
}

// Create, close and control requests of a volume device go to the device's own handler.
NTSTATUS ToVolume(PDEVICE_OBJECT device, PIRP irp, bool keepInformation) {
    NTSTATUS status = VolDispatchIrp(device, irp);
    // A pending request belongs to whoever will complete it, so it is not touched again here.
    if (status == STATUS_PENDING) {
        return status;
    }
    return Complete(irp, status, keepInformation ? irp->IoStatus.Information : 0);
}

// Checks a read or write and queues it. Each refusal after the volume was found must release the
// transfer hold before completing the request.
NTSTATUS Transfer(PDEVICE_OBJECT device, PIRP irp, ULONG kind) {
    if (device == VolDispControlDevice) {
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    TvVolume *volume = VolFromDeviceForTransfer(device);
    if (volume == nullptr) {
        return Complete(irp, STATUS_DEVICE_NOT_READY);
    }
    TvBackend *backend = volume->backend;
    if (backend == nullptr) {
        VolReleaseTransfer(volume);
        return Complete(irp, STATUS_INVALID_PARAMETER);
    }
    // Read-only volumes refuse writes here, before either transfer path.
    if (kind == VOL_WORKER_KIND_WRITE && VolIsReadOnly(volume)) {
        VolReleaseTransfer(volume);
        return Complete(irp, STATUS_MEDIA_WRITE_PROTECTED);
    }
    // From here this routine no longer releases the hold; the pool was given VolReleaseTransfer
    // for that when it started.
    return VolWorkerSubmitTransfer(volume, backend, irp, IoGetCurrentIrpStackLocation(irp), kind);
}

// Copies between the store and the pages the request describes, then completes the request on each
// path, so callers must not use it afterwards.
NTSTATUS BufferTransfer(TvBackend *backend, PIRP irp, PIO_STACK_LOCATION stack, bool write) {
    if (irp->MdlAddress == nullptr) {
        return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0, IO_DISK_INCREMENT);
    }
    // The mapping can fail when system address space is short; the request then fails with no data
    // moved.
    PVOID buffer = MmGetSystemAddressForMdlSafe(irp->MdlAddress, HighPagePriority | MdlMappingNoExecute);
    if (buffer == nullptr) {
        return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0, IO_DISK_INCREMENT);
    }
    StoreStatusBlock block = {};
    NTSTATUS status =
        write ? StoreWrite(backend->store, 0, buffer, (ULONGLONG)stack->Parameters.Write.ByteOffset.QuadPart,
                           stack->Parameters.Write.Length, &block, StoreCopyPlain)
              : StoreRead(backend->store, buffer, (ULONGLONG)stack->Parameters.Read.ByteOffset.QuadPart,
                          stack->Parameters.Read.Length, &block, StoreCopyPlain);
    // Two results are checked: the call's own status, and the one in the block with the byte
    // count, which is used only if the call succeeded.
    if (!NT_SUCCESS(status)) {
        return Complete(irp, status, 0, IO_DISK_INCREMENT);
    }
    return Complete(irp, block.Status, (ULONG_PTR)block.Information, IO_DISK_INCREMENT);
}

// The save of a volume marked for it: the file system is flushed first except on port
// disks. The outcome changes nothing of the caller's.
void SaveMarked(TvVolume *volume) {
    ULONG flags = volume->saveFlags;
    if ((VolState(volume) & TV_STATE_PORT_DISK) != 0) {
        flags &= ~(ULONG)TV_SAVE_FLUSH_FILE_SYSTEM;
    } else {
        flags |= TV_SAVE_FLUSH_FILE_SYSTEM;
    }
    // The adjusted flush flag is kept for later saves; the automatic flag is added for this save
    // alone.
    volume->saveFlags = flags;
    VolSaveImage(volume, flags | TV_SAVE_AUTOMATIC);
}

// Needs both properties: a volume marked only for shutdown is skipped, since (properties & both)
// then holds one bit. Returns 1 whether or not it saved.
LONG VolSaveAllCallback(PVOID, TvVolume *volume) {
    const ULONG both = TV_PROPERTY_SAVE_AT_SHUTDOWN | TV_PROPERTY_SAVE_AT_SLEEP;
    if ((VolState(volume) & TV_STATE_PORT_DISK) == 0 && (volume->properties & both) == both) {
        SaveMarked(volume);
    }
    return 1;
}

} // namespace

// Opening the control device needs no volume; for volumes the handler's information is passed on.
NTSTATUS VolDispCreate(PDEVICE_OBJECT device, PIRP irp) {
    if (device == VolDispControlDevice) {
        return Complete(irp, STATUS_SUCCESS, FILE_OPENED);
    }
    return ToVolume(device, irp, true);
}

NTSTATUS VolDispClose(PDEVICE_OBJECT device, PIRP irp) {
    if (device == VolDispControlDevice) {
        return Complete(irp, STATUS_SUCCESS);
    }
    return ToVolume(device, irp, false);
}

NTSTATUS VolDispRead(PDEVICE_OBJECT device, PIRP irp) {
    return Transfer(device, irp, VOL_WORKER_KIND_READ);
}

NTSTATUS VolDispWrite(PDEVICE_OBJECT device, PIRP irp) {
    return Transfer(device, irp, VOL_WORKER_KIND_WRITE);
}

// Refuses to let a volume hold a paging, hibernation or crash dump file, with a status of its own;
// other requests are answered as invalid.
NTSTATUS VolDispPnp(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    TvVolume *volume = device == VolDispControlDevice ? nullptr : VolFindByDevice(device);
    if (volume != nullptr && stack->MinorFunction == IRP_MN_DEVICE_USAGE_NOTIFICATION) {
        ULONG type = (ULONG)stack->Parameters.UsageNotification.Type;
        if (type >= 1 && type <= 3) { // paging, hibernation, crash dump
            return Complete(irp, STATUS_NOT_SUPPORTED);
        }
    }
    return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
}

// Device control comes from the caller; the other routines are the ones in this module.
void VolDispSetRoutines(PDRIVER_OBJECT driver, PDRIVER_DISPATCH deviceControl) {
    driver->MajorFunction[IRP_MJ_CREATE] = VolDispCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = VolDispClose;
    driver->MajorFunction[IRP_MJ_READ] = VolDispRead;
    driver->MajorFunction[IRP_MJ_WRITE] = VolDispWrite;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = deviceControl;
    driver->MajorFunction[IRP_MJ_SHUTDOWN] = VolDispShutdown;
    driver->MajorFunction[IRP_MJ_PNP] = VolDispPnp;
}

// Here the shutdown property alone is enough, and port disks are saved too. The request completes
// after the save call returns, with success whatever its outcome.
NTSTATUS VolDispShutdown(PDEVICE_OBJECT device, PIRP irp) {
    TvVolume *volume = device == VolDispControlDevice ? nullptr : VolFromDevice(device);
    if (volume != nullptr) {
        if ((volume->properties & TV_PROPERTY_SAVE_AT_SHUTDOWN) != 0) {
            SaveMarked(volume);
        }
        VolRelease(volume);
    }
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS VolDispReadBuffer(TvBackend *backend, PIRP irp, PIO_STACK_LOCATION stack) {
    return BufferTransfer(backend, irp, stack, false);
}

NTSTATUS VolDispWriteBuffer(TvBackend *backend, PIRP irp, PIO_STACK_LOCATION stack) {
    return BufferTransfer(backend, irp, stack, true);
}

// The pool's entry into the copy: any kind other than write is handled as a read.
NTSTATUS VolDispTransfer(TvBackend *backend, PIRP irp, PIO_STACK_LOCATION stack, ULONG kind) {
    return BufferTransfer(backend, irp, stack, kind == VOL_WORKER_KIND_WRITE);
}

void VolDispStartWorkers() {
    // Static, so the table stays valid after this function returns; the configured count is a
    // local and can be read only during the call.
    static const VolWorkerPoolRoutines routines = {VolDispTransfer, VolReleaseTransfer};
    ULONG configured = 0;
    bool have = false;
    if (SettingsState.optionsKey != nullptr) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, u"MaxWorkerThreads");
        have =
            NT_SUCCESS(PxQueryValueFixed(SettingsState.optionsKey, &name, REG_DWORD, &configured, sizeof(configured)));
    }
    // Null tells the pool that no count was configured, which a value of 0 could not.
    VolWorkerPoolStart(&routines, have ? &configured : nullptr);
}

NTSTATUS VolDispCreateVolume(TvBackend *backend, ULONG mountFlags, TvVolume **out) {
    VolDispStartWorkers();
    return VolCreate(backend, mountFlags, out);
}

// Acts only when the system is about to leave its working state: the state-lock notice with a
// second argument of 0. The notice with 1, sent on return, is ignored.
VOID VolSaveAllOnPower(PVOID, PVOID argument1, PVOID argument2) {
    if ((ULONG_PTR)argument1 != PO_CB_SYSTEM_STATE_LOCK || argument2 != nullptr) {
        return;
    }
    VolForEach(VolSaveAllCallback, nullptr);
}
