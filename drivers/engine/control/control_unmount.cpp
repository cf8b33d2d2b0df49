// IOCTL_TV_UNMOUNT: the volume's file system is locked first (unless forced), so that a
// volume with files open stays; a volume with drive letters is removed only once its
// letters are deleted.
#include "control/control_handlers.h"
#include "device.h"
#include "fs_control.h"
#include "volume/partition_walk.h"
#include "volume/volume.h"
#include "volume/volume_handles.h"
#include "volume/volume_lock.h"

namespace {

// A lock attempt that is released again at once: it only tells whether the file system
// would let the volume go. A device without a file system has nothing to lock.
NTSTATUS TryLockDevice(PDEVICE_OBJECT device, PCUNICODE_STRING name) {
    if (device == nullptr || !PxGetMountedFileSystem(device)) {
        return STATUS_SUCCESS;
    }
    return PxFsControlByName(name, FSCTL_LOCK_VOLUME, nullptr, 0);
}

NTSTATUS VolLockPartitionCallback(TvVolume *, PVOID, ULONG, ULONG, PDEVICE_OBJECT partition, PCUNICODE_STRING name,
                                  PCUNICODE_STRING, const DiskPartitionSummary *) {
    return TryLockDevice(partition, name);
}

NTSTATUS TryLockVolume(PVOID context) {
    auto *volume = static_cast<TvVolume *>(context);
    if ((VolState(volume) & TV_STATE_PORT_DISK) != 0) {
        return VolForEachDiskVolume(volume, VolLockPartitionCallback, nullptr);
    }
    return TryLockDevice(volume->device, volume->deviceName);
}

} // namespace

NTSTATUS CtlUnmount(CtlRequest &request, ULONG_PTR *) {
    auto record = CtlRead<TvUnmountRequest>(request);
    TvVolume *volume = request.volume;
    if (record.Force == 0) {
        NTSTATUS status = VolLockWithRetries(TryLockVolume, volume);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    KIRQL irql;
    KeAcquireSpinLock(&volume->lock, &irql);
    VolClearState(volume, TV_STATE_LISTED);
    ULONG state = VolState(volume);
    KeReleaseSpinLock(&volume->lock, irql);
    if ((state & TV_STATE_HAS_LETTERS) == 0) {
        return VolRequestRemoval(volume, record.Force != 0);
    }
    // Deleting the letters (IOCTL_TV_SET_LINK operation 2) finishes the removal.
    volume->forcedRemoval = 1;
    return STATUS_SUCCESS;
}
