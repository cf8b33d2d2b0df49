#include "formatting/format_mounted.h"

#include "device.h"
#include "file.h"
#include "formatting/format_store.h"
#include "fs_control.h"
#include "image/backend.h"
#include "ioctl.h"
#include "object_name.h"
#include "pool_string.h"
#include "protocol/bit_words.h"
#include "store/store_api.h"
#include <nt/ntdddisk.h>
#include "volume/volume.h"
#include "volume/volume_lock.h"

namespace {

NTSTATUS TryLockHandle(PVOID context) {
    return PxLockVolume(static_cast<HANDLE>(context));
}

NTSTATUS OpenVolumeRaw(PCUNICODE_STRING name, ULONG shareAccess, HANDLE *handle) {
    return PxOpenFileRaw(name, 0, TRUE, shareAccess, handle, nullptr);
}

// Takes the old file system off the volume: its first cluster goes and it is dismounted,
// under its lock. A file system that refuses the lock to a shared open is asked again
// through an open that shares only reading, without the lock.
NTSTATUS RemoveFileSystem(PCUNICODE_STRING name) {
    HANDLE handle = nullptr;
    NTSTATUS status = OpenVolumeRaw(name, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &handle);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = PxWipeAndDismountVolume(handle, TRUE);
    ZwClose(handle);
    if (status != STATUS_ACCESS_DENIED) {
        return status;
    }
    status = OpenVolumeRaw(name, FILE_SHARE_READ, &handle);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = PxWipeAndDismountVolume(handle, FALSE);
    ZwClose(handle);
    return status;
}

// Writes the new file system under the volume's lock, and dismounts it so that the next
// open mounts what was written. A file system mounted again since the old one went is
// locked first (ten tries); the platform mounts none on the device's own open, and a
// device without one has nobody to keep away. Once writing began, a failed format still
// dismounts: no driver may keep its view of what the store held before.
NTSTATUS FormatUnderLock(TvVolume *volume, PDEVICE_OBJECT device, ULONG spec, PCSTR label, ULONGLONG offset,
                         ULONGLONG length) {
    HANDLE handle = nullptr;
    NTSTATUS status = PxOpenDevice(&handle, device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    bool mounted = PxGetMountedFileSystem(device) != FALSE;
    if (mounted) {
        status = VolLockWithRetries(TryLockHandle, handle);
    }
    if (NT_SUCCESS(status)) {
        status =
            FormattingFormatStore(volume->backend->store, FORMATTING_OPTION_ZERO_FILL, spec, label, offset, length);
        if (mounted) {
            NTSTATUS dismounted = PxFsControl(handle, FSCTL_DISMOUNT_VOLUME);
            status = NT_SUCCESS(status) ? dismounted : status;
        }
    }
    ZwClose(handle); // releases the lock
    return status;
}

} // namespace

NTSTATUS FormattingFormatMounted(TvVolume *volume, PDEVICE_OBJECT device, ULONG options, ULONG spec, PCSTR label,
                                 ULONGLONG offset, ULONGLONG length) {
    if (volume == nullptr || volume->backend == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (device == nullptr) {
        device = volume->device;
    }
    if (device == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // A request the formatter will refuse is refused before the old file system is touched.
    NTSTATUS status = FormattingCheckStore(volume->backend->store, spec, label, offset, length);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = PxSendIoctl(device, 0, IOCTL_VOLUME_ONLINE, nullptr, 0, nullptr, 0, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PUNICODE_STRING name = nullptr;
    status = PxGetObjectName(device, &name);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (name == nullptr || name->Length == 0) {
        PxFreeString(&name);
        return STATUS_INVALID_PARAMETER;
    }
    if (PxGetMountedFileSystem(device)) {
        // The first cluster goes through the volume, which answers busy while a save holds
        // the store. Each try stops and restarts the drive under the lock, so the removal
        // waits for the holder first; a holder that came in between gets the same wait, and
        // a busy answer wrote nothing.
        TvStore *store = volume->backend->store;
        ULONG tries = 0;
        do {
            StoreWaitWhileHeld(store, &tries);
            status = RemoveFileSystem(name);
        } while (StoreRetryWhenBusy(status, &tries));
    }
    PxFreeString(&name);
    if (NT_SUCCESS(status)) {
        status = FormatUnderLock(volume, device, spec, label, offset, length);
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // An explicit cluster size is left alone: compression needs clusters of at most 4 KiB.
    // The volume has its new file system either way; the status says whether its root is
    // compressed as asked.
    if ((options & TV_FORMAT_OPTION_COMPRESS) != 0 && spec == TV_FS_NTFS) {
        return FormattingCompressRoot(device);
    }
    return STATUS_SUCCESS;
}
