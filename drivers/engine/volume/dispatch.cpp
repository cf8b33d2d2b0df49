#include "volume/dispatch.h"

#include "image/backend.h"
#include "protocol/bit_words.h"
#include "registry.h"
#include "volume/volume.h"
#include "volume/volume_device.h"
#include "volume/volume_handles.h"
#include "volume/volume_thread.h"
#include "volume/worker_pool.h"

PDEVICE_OBJECT DispControlDevice = nullptr;

namespace {

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0, CCHAR boost = IO_NO_INCREMENT) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, boost);
    return status;
}

// Create, close and control requests of a volume device go to the device's own handler.
NTSTATUS ToVolume(PDEVICE_OBJECT device, PIRP irp, bool keepInformation) {
    NTSTATUS status = VolDispatchIrp(device, irp);
    if (status == STATUS_PENDING) {
        return status;
    }
    return Complete(irp, status, keepInformation ? irp->IoStatus.Information : 0);
}

NTSTATUS Transfer(PDEVICE_OBJECT device, PIRP irp, ULONG kind) {
    if (device == DispControlDevice) {
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    TvVolume *volume = VolFromDevice(device);
    if (volume == nullptr) {
        return Complete(irp, STATUS_DEVICE_NOT_READY);
    }
    TvBackend *backend = volume->backend;
    if (backend == nullptr) {
        VolRelease(volume);
        return Complete(irp, STATUS_INVALID_PARAMETER);
    }
    // Read-only volumes refuse writes here, before either transfer path.
    if (kind == WORKER_KIND_WRITE && VolIsReadOnly(volume)) {
        VolRelease(volume);
        return Complete(irp, STATUS_MEDIA_WRITE_PROTECTED);
    }
    return WorkerSubmitTransfer(volume, backend, irp, IoGetCurrentIrpStackLocation(irp), kind);
}

NTSTATUS BufferTransfer(TvBackend *backend, PIRP irp, PIO_STACK_LOCATION stack, bool write) {
    if (irp->MdlAddress == nullptr) {
        return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0, IO_DISK_INCREMENT);
    }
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
    volume->saveFlags = flags;
    VolSaveImage(volume, flags | TV_SAVE_AUTOMATIC);
}

LONG VolSaveAllCallback(PVOID, TvVolume *volume) {
    const ULONG both = TV_PROPERTY_SAVE_AT_SHUTDOWN | TV_PROPERTY_SAVE_AT_SLEEP;
    if ((VolState(volume) & TV_STATE_PORT_DISK) == 0 && (volume->properties & both) == both) {
        SaveMarked(volume);
    }
    return 1;
}

} // namespace

NTSTATUS DispCreate(PDEVICE_OBJECT device, PIRP irp) {
    if (device == DispControlDevice) {
        return Complete(irp, STATUS_SUCCESS, FILE_OPENED);
    }
    return ToVolume(device, irp, true);
}

NTSTATUS DispClose(PDEVICE_OBJECT device, PIRP irp) {
    if (device == DispControlDevice) {
        return Complete(irp, STATUS_SUCCESS);
    }
    return ToVolume(device, irp, false);
}

NTSTATUS DispRead(PDEVICE_OBJECT device, PIRP irp) {
    return Transfer(device, irp, WORKER_KIND_READ);
}

NTSTATUS DispWrite(PDEVICE_OBJECT device, PIRP irp) {
    return Transfer(device, irp, WORKER_KIND_WRITE);
}

NTSTATUS DispPnp(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    TvVolume *volume = device == DispControlDevice ? nullptr : VolFindByDevice(device);
    if (volume != nullptr && stack->MinorFunction == IRP_MN_DEVICE_USAGE_NOTIFICATION) {
        ULONG type = (ULONG)stack->Parameters.UsageNotification.Type;
        if (type >= 1 && type <= 3) { // paging, hibernation, crash dump
            return Complete(irp, STATUS_NOT_SUPPORTED);
        }
    }
    return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
}

void DispSetRoutines(PDRIVER_OBJECT driver, PDRIVER_DISPATCH deviceControl) {
    driver->MajorFunction[IRP_MJ_CREATE] = DispCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispClose;
    driver->MajorFunction[IRP_MJ_READ] = DispRead;
    driver->MajorFunction[IRP_MJ_WRITE] = DispWrite;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = deviceControl;
    driver->MajorFunction[IRP_MJ_SHUTDOWN] = DispShutdown;
    driver->MajorFunction[IRP_MJ_PNP] = DispPnp;
}

NTSTATUS DispShutdown(PDEVICE_OBJECT device, PIRP irp) {
    TvVolume *volume = device == DispControlDevice ? nullptr : VolFromDevice(device);
    if (volume != nullptr) {
        if ((volume->properties & TV_PROPERTY_SAVE_AT_SHUTDOWN) != 0) {
            SaveMarked(volume);
        }
        VolRelease(volume);
    }
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS DispReadBuffer(TvBackend *backend, PIRP irp, PIO_STACK_LOCATION stack) {
    return BufferTransfer(backend, irp, stack, false);
}

NTSTATUS DispWriteBuffer(TvBackend *backend, PIRP irp, PIO_STACK_LOCATION stack) {
    return BufferTransfer(backend, irp, stack, true);
}

NTSTATUS DispTransfer(TvBackend *backend, PIRP irp, PIO_STACK_LOCATION stack, ULONG kind) {
    return BufferTransfer(backend, irp, stack, kind == WORKER_KIND_WRITE);
}

void DispStartWorkers() {
    static const WorkerPoolRoutines routines = {DispTransfer, VolRelease};
    ULONG configured = 0;
    bool have = false;
    if (VolGlobals.optionsKey != nullptr) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, u"MaxWorkerThreads");
        have = NT_SUCCESS(PxQueryValueFixed(VolGlobals.optionsKey, &name, REG_DWORD, &configured, sizeof(configured)));
    }
    WorkerPoolStart(&routines, have ? &configured : nullptr);
}

NTSTATUS DispCreateVolume(TvBackend *backend, ULONG mountFlags, TvVolume **out) {
    DispStartWorkers();
    return VolCreate(backend, mountFlags, out);
}

VOID VolSaveAllOnPower(PVOID, PVOID argument1, PVOID argument2) {
    if ((ULONG_PTR)argument1 != PO_CB_SYSTEM_STATE_LOCK || argument2 != nullptr) {
        return;
    }
    VolForEach(VolSaveAllCallback, nullptr);
}
