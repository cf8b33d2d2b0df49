#include "volume/port_callbacks.h"

#include "image/backend.h"
#include "device.h"
#include "store/discard.h"
#include "ioctl.h"
#include "reference.h"
#include "volume/volume.h"
#include "work.h"
#include "volume/volume_device.h"
#include "volume/volume_handles.h"
#include "volume/volume_thread.h"

// tvport hands the discard ranges over in its own layout; the store reads them as its own.
static_assert(sizeof(TvPortDataSetRange) == sizeof(StoreDataSetRange));
static_assert(offsetof(TvPortDataSetRange, StartingOffset) == offsetof(StoreDataSetRange, StartingOffset));
static_assert(offsetof(TvPortDataSetRange, LengthInBytes) == offsetof(StoreDataSetRange, LengthInBytes));
static_assert(sizeof(StoreCopyRoutine) == sizeof(TvPortCopyRoutine));

VOL_PORT_LINKS_CHANGED_ROUTINE VolPortLinksChangedHook = nullptr;

namespace {

// The port driver loads before the engine, but its control device may still be on its way.
constexpr ULONG kBindTries = 60;
constexpr LONGLONG kBindPause = -5000000; // 500 ms, relative

TvVolume *VolumeOf(TvPortVolumeContext context) {
    return reinterpret_cast<TvVolume *>(context);
}

// The save at shutdown and sleep. A port disk's file systems belong to the disk stack,
// which has flushed them itself by now.
NTSTATUS SavePortVolume(TvVolume *volume) {
    ULONG flags = volume->saveFlags;
    if ((VolState(volume) & TV_STATE_PORT_DISK) != 0) {
        flags &= ~(ULONG)TV_SAVE_FLUSH_FILE_SYSTEM;
    } else {
        flags |= TV_SAVE_FLUSH_FILE_SYSTEM;
    }
    volume->saveFlags = flags;
    return VolSaveImage(volume, flags | TV_SAVE_AUTOMATIC);
}

NTSTATUS DiscardRanges(TvVolume *volume, const TvPortTrimRanges *trim) {
    if (trim == nullptr || trim->Ranges == nullptr || volume->backend == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // A read-only volume keeps its contents: a discard would turn them into zeros.
    if (VolIsReadOnly(volume)) {
        return STATUS_MEDIA_WRITE_PROTECTED;
    }
    return StoreDiscardRange(volume->backend->store, reinterpret_cast<const StoreDataSetRange *>(trim->Ranges),
                             trim->Count);
}

// Puts the volume's letters back on its partitions, on a system worker: the letters are
// not made on tvport's thread. Holds the reference the notice took, and drops it.
void VolPortRecreateLettersWorkItem(PVOID context) {
    auto *volume = static_cast<TvVolume *>(context);
    VOL_PORT_LINKS_CHANGED_ROUTINE recreate = VolPortLinksChangedHook;
    if (recreate != nullptr) {
        recreate(volume);
    }
    VolReleaseHandle(&volume);
}

// The reference of the notice passes to the work item; STATUS_PENDING tells the caller.
NTSTATUS RecreateLettersLater(TvVolume *volume) {
    NTSTATUS status = PxQueueWorkItem(VolPortRecreateLettersWorkItem, volume);
    return NT_SUCCESS(status) ? STATUS_PENDING : status;
}

// The events that concern one volume, which the caller has validated and referenced.
NTSTATUS NotifyVolume(ULONG type, TvVolume *volume, ULONGLONG argument) {
    const ULONG both = TV_PROPERTY_SAVE_AT_SHUTDOWN | TV_PROPERTY_SAVE_AT_SLEEP;
    switch (type) {
    case TVPORT_EVENT_GONE:
        // The port driver's own reference on its disk, unless the engine is removing the
        // disk itself and gives that reference back there.
        if ((VolState(volume) & (TV_STATE_PORT_DISK | TV_STATE_REMOVAL_3)) == TV_STATE_PORT_DISK) {
            VolRelease(volume);
        }
        return STATUS_SUCCESS;
    case TVPORT_EVENT_EJECT:
        return VolMarkEjectRequested(volume);
    case TVPORT_EVENT_LINKS_CHANGED:
        return RecreateLettersLater(volume);
    case TVPORT_EVENT_SHUTDOWN:
        return (volume->properties & TV_PROPERTY_SAVE_AT_SHUTDOWN) != 0 ? SavePortVolume(volume) : STATUS_SUCCESS;
    case TVPORT_EVENT_SLEEP:
        return (volume->properties & both) == both ? SavePortVolume(volume) : STATUS_SUCCESS;
    case TVPORT_EVENT_USAGE: {
        auto *notice = reinterpret_cast<const TvPortUsageNotice *>(argument);
        if (notice == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        // Paging, hibernation and crash-dump files need a disk that outlives the engine.
        return notice->Type >= (ULONG)DeviceUsageTypePaging && notice->Type <= (ULONG)DeviceUsageTypeDumpFile
                   ? STATUS_NOT_SUPPORTED
                   : STATUS_SUCCESS;
    }
    case TVPORT_EVENT_TRIM:
        return DiscardRanges(volume, reinterpret_cast<const TvPortTrimRanges *>(argument));
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

NTSTATUS Transfer(bool write, TvPortVolumeContext context, ULONGLONG offset, ULONG length, PVOID buffer,
                  PIO_STATUS_BLOCK status, TvPortCopyRoutine copy) {
    if (context == 0 || buffer == nullptr || status == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    TvVolume *volume = VolumeOf(context);
    TvBackend *backend = volume->backend;
    if (backend == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    StoreStatusBlock block = {};
    NTSTATUS result;
    if (write && VolIsReadOnly(volume)) {
        block.Status = STATUS_MEDIA_WRITE_PROTECTED;
        result = STATUS_SUCCESS;
    } else if (write) {
        result = StoreWrite(backend->store, 0, buffer, offset, length, &block, copy);
    } else {
        result = StoreRead(backend->store, buffer, offset, length, &block, copy);
    }
    status->Status = block.Status;
    status->Information = (ULONG_PTR)block.Information;
    return NT_SUCCESS(result) ? STATUS_SUCCESS : result;
}

} // namespace

NTSTATUS VolPortNotifyCallback(ULONG type, TvPortEvent *event) {
    switch (type) {
    case TVPORT_EVENT_NUMBERED:
    case TVPORT_EVENT_STARTED:
    case TVPORT_EVENT_STOPPED:
    case TVPORT_EVENT_SCSI_SHUTDOWN:
    case TVPORT_EVENT_FLUSH:
        return STATUS_SUCCESS;
    default:
        break;
    }
    if (event == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The context is the volume's address; only a volume still in the handle table is used.
    if (!VolValidateHandle(event->Context)) {
        return STATUS_NO_SUCH_DEVICE;
    }
    TvVolume *volume = VolumeOf(event->Context);
    NTSTATUS status = NotifyVolume(type, volume, event->Argument);
    if (status == STATUS_PENDING) {
        return STATUS_SUCCESS; // the queued work item drops the reference
    }
    VolReleaseHandle(&volume);
    return status;
}

NTSTATUS VolPortReadCallback(TvPortVolumeContext context, ULONGLONG offset, ULONG length, PVOID buffer,
                             PIO_STATUS_BLOCK status, TvPortCopyRoutine copy) {
    return Transfer(false, context, offset, length, buffer, status, copy);
}

NTSTATUS VolPortWriteCallback(TvPortVolumeContext context, ULONGLONG offset, ULONG length, PVOID buffer,
                              PIO_STATUS_BLOCK status, TvPortCopyRoutine copy) {
    return Transfer(true, context, offset, length, buffer, status, copy);
}

NTSTATUS VolPortQueryCallback(TvPortVolumeContext context, ULONG type, PVOID answer) {
    TvVolume *volume = VolumeOf(context);
    switch (type) {
    case TVPORT_QUERY_IDENTITY: {
        if (volume == nullptr || answer == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        TvPortDiskIdentity identity = {};
        identity.Letter = volume->letter;
        static_assert(sizeof(identity.ExtraLetters) == sizeof(volume->extraLetters));
        RtlCopyMemory(identity.ExtraLetters, volume->extraLetters, sizeof(identity.ExtraLetters));
        identity.ExtraLetterCount = volume->extraLetterCount;
        identity.HasLetters = (VolState(volume) & TV_STATE_HAS_LETTERS) != 0 ? 1 : 0;
        RtlCopyMemory(answer, &identity, sizeof(identity));
        return STATUS_SUCCESS;
    }
    case TVPORT_QUERY_MAY_REMOVE:
        if (answer == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        // The engine never holds a disk back: whatever uses it is told by the removal.
        *static_cast<UCHAR *>(answer) = 1;
        return STATUS_SUCCESS;
    case TVPORT_QUERY_CAPABILITIES: {
        if (volume == nullptr || volume->backend == nullptr || answer == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        TvPortDiskCapabilities capabilities = {};
        capabilities.MemoryStore = (ImgBackendFlags(volume->backend) & IMG_BACKEND_MEMORY) != 0 ? 1 : 0;
        capabilities.DiscardEnabled = StoreDiscardEnabled(volume->backend->store) ? 1 : 0;
        capabilities.UnmapGranularity = 8;
        RtlCopyMemory(answer, &capabilities, sizeof(capabilities));
        return STATUS_SUCCESS;
    }
    default:
        return STATUS_INVALID_INFO_CLASS;
    }
}

NTSTATUS VolPortRegisterWithPort(PDEVICE_OBJECT *portDevice) {
    if (portDevice == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *portDevice = nullptr;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, TV_PORT_DEVICE_NAME);
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = STATUS_OBJECT_NAME_NOT_FOUND;
    for (ULONG attempt = 0; attempt < kBindTries; ++attempt) {
        status = PxGetDeviceByName(&name, &device);
        if (status != STATUS_OBJECT_NAME_NOT_FOUND) {
            break;
        }
        LARGE_INTEGER pause;
        pause.QuadPart = kBindPause;
        KeDelayExecutionThread(KernelMode, FALSE, &pause);
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    TvPortCallbackTable table = {0, VolPortNotifyCallback, VolPortReadCallback, VolPortWriteCallback,
                                 VolPortQueryCallback};
    ULONG_PTR returned = 0;
    status = PxSendIoctl(device, PX_IOCTL_INTERNAL, IOCTL_TVPORT_REGISTER_ENGINE, &table, sizeof(table), nullptr, 0,
                         &returned);
    if (NT_SUCCESS(status) && returned != 0) {
        status = STATUS_DEVICE_DATA_ERROR;
    }
    if (!NT_SUCCESS(status)) {
        PxDereferenceObject(device);
        return status;
    }
    *portDevice = device;
    return STATUS_SUCCESS;
}
