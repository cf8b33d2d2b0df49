#include "volume/volume_save.h"

#include "image/backend.h"
#include "device.h"
#include "flush.h"
#include "image/image_save.h"
#include "protocol/bit_words.h"
#include "volume/partition_walk.h"
#include "reference.h"
#include "security.h"
#include "settings/save_failures.h"
#include "settings/settings_state.h"
#include "volume/volume.h"
#include "volume/volume_handles.h"

NTSTATUS VolFlushFileSystem(PDEVICE_OBJECT device) {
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

namespace {

NTSTATUS VolFlushPartitionCallback(TvVolume *, PVOID, ULONG, ULONG, PDEVICE_OBJECT partition, PCUNICODE_STRING,
                                   PCUNICODE_STRING, const DiskPartitionSummary *) {
    return VolFlushFileSystem(partition);
}

// A save into the volume's own image is its owner's: the new file beside the image is made
// with that user's rights, whoever asked (an administrator, the engine's automatic saves),
// so it lands only where the owner may write and belongs to the owner. Other paths are
// saved with the requester's rights.
NTSTATUS SaveAsOwner(TvVolume *volume, ULONG saveFlags, PCUNICODE_STRING path) {
    TvBackend *backend = volume->backend;
    auto *owner = static_cast<PSID>(ReadPointerAcquire(&volume->creatorSid));
    bool ownImage =
        path == nullptr || (backend->imagePath != nullptr && RtlEqualUnicodeString(path, backend->imagePath, TRUE));
    if (owner == nullptr || !ownImage || !NT_SUCCESS(PxImpersonateSid(owner))) {
        return ImgSaveImage(backend, saveFlags, path);
    }
    NTSTATUS status = ImgSaveImage(backend, saveFlags | TV_SAVE_AS_OWNER, path);
    PxRevertImpersonation();
    return status;
}

} // namespace

NTSTATUS VolFlushFileSystems(PVOID context) {
    auto *volume = static_cast<TvVolume *>(context);
    if ((VolState(volume) & TV_STATE_PORT_DISK) != 0) {
        return VolForEachDiskVolume(volume, VolFlushPartitionCallback, nullptr);
    }
    return VolFlushFileSystem(volume->device);
}

NTSTATUS VolSaveToImage(TvVolume *volume, ULONG saveFlags, PCUNICODE_STRING path) {
    if (volume == nullptr || volume->backend == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    NTSTATUS status = STATUS_SUCCESS;
    if ((saveFlags & TV_SAVE_FLUSH_FILE_SYSTEM) != 0 && (VolState(volume) & TV_STATE_READ_ONLY) == 0 &&
        volume->device != nullptr) {
        status = VolFlushFileSystems(volume);
    }
    if (NT_SUCCESS(status)) {
        status = SaveAsOwner(volume, saveFlags, path);
    }
    static const UNICODE_STRING noImage = RTL_CONSTANT_STRING(u"(no image)");
    PCUNICODE_STRING target = path != nullptr                         ? path
                              : volume->backend->imagePath != nullptr ? volume->backend->imagePath
                                                                      : &noImage;
    if (!NT_SUCCESS(status)) {
        // Every failed save, asked for or automatic, leaves one line in the machine's log,
        // and the letter's last failure is kept where it outlives the machine.
        WCHAR letter = volume->letter != 0 ? volume->letter : u'-';
        DbgPrint("tvengine: saving volume %C: into %wZ failed (status 0x%08X)\n", letter, target, (ULONG)status);
        if (volume->letter != 0) {
            SettingsRecordFailedSave(SettingsState.optionsKey, volume->letter, target, status);
        }
    } else if (volume->letter != 0) {
        SettingsClearFailedSave(SettingsState.optionsKey, volume->letter, target);
    }
    return status;
}

NTSTATUS VolSaveOwnImage(TvVolume *volume, ULONG saveFlags) {
    return VolSaveToImage(volume, saveFlags, nullptr);
}
