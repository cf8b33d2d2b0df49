#include "volume/volume_save.h"

#include "image/backend.h"
#include "device.h"
#include "flush.h"
#include "image/image_save.h"
#include "reference.h"
#include "volume/volume.h"

NTSTATUS MountFlushVolume(PDEVICE_OBJECT device) {
    if (!PxGetMountedFileSystem(device)) {
        return STATUS_SUCCESS;
    }
    KIRQL irql;
    IoAcquireVpbSpinLock(&irql);
    PVPB vpb = device->Vpb;
    PDEVICE_OBJECT fileSystem = nullptr;
    if (vpb != nullptr && (vpb->Flags & VPB_MOUNTED) != 0 && vpb->DeviceObject != nullptr) {
        fileSystem = static_cast<PDEVICE_OBJECT>(PxReferenceObject(vpb->DeviceObject));
    }
    IoReleaseVpbSpinLock(irql);
    if (fileSystem == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    NTSTATUS status = PxFlushVolume(fileSystem);
    PxDereferenceObject(fileSystem);
    return status;
}

NTSTATUS VolSaveToImage(TvVolume *volume, ULONG saveFlags, PCUNICODE_STRING path) {
    if (volume == nullptr || volume->backend == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    if ((saveFlags & TV_SAVE_FLUSH_FILE_SYSTEM) != 0 && (VolState(volume) & TV_STATE_READ_ONLY) == 0 &&
        volume->device != nullptr) {
        NTSTATUS status = MountFlushVolume(volume->device);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return BackendSaveImage(volume->backend, saveFlags, path);
}

NTSTATUS VolSaveOwnImage(TvVolume *volume, ULONG saveFlags) {
    return VolSaveToImage(volume, saveFlags, nullptr);
}
