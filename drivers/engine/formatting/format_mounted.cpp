#include "formatting/format_mounted.h"

#include "image/backend.h"
#include "device.h"
#include "file.h"
#include "formatting/format_store.h"
#include "control/fs_codes.h"
#include "fs_control.h"
#include "object_name.h"
#include "paths.h"
#include "protocol/bit_words.h"
#include "volume/volume.h"
#include "volume/volume_lock.h"

namespace {

NTSTATUS TryLockHandle(PVOID context) {
    return PxLockVolume(static_cast<HANDLE>(context));
}

} // namespace

NTSTATUS FmtFormatMountedVolume(TvVolume *volume, PDEVICE_OBJECT device, ULONG options, ULONG spec, PCSTR label,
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
    // The lock keeps the file system and every other opener away while the store is
    // rewritten; a device without a file system has nobody to keep away.
    HANDLE handle = nullptr;
    NTSTATUS status = STATUS_SUCCESS;
    if (PxGetMountedFileSystem(device)) {
        status = PxOpenDevice(&handle, device);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        status = VolLockWithRetries(TryLockHandle, handle);
    }
    if (NT_SUCCESS(status)) {
        status = FmtFormatVolume(volume->backend->store, FMT_OPTION_ZERO_FILL, spec, label, offset, length);
    }
    if (NT_SUCCESS(status) && handle != nullptr) {
        status = PxFsControl(handle, FSCTL_DISMOUNT_VOLUME);
    }
    if (handle != nullptr) {
        ZwClose(handle); // releases the lock
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // An explicit cluster size is left alone: compression needs clusters of at most 4 KiB.
    if ((options & TV_FORMAT_OPTION_COMPRESS) != 0 && spec == TV_FS_NTFS) {
        FmtCompressRoot(device);
    }
    return STATUS_SUCCESS;
}

NTSTATUS FmtCompressRoot(PDEVICE_OBJECT device) {
    PUNICODE_STRING name = nullptr;
    NTSTATUS status = PxGetObjectName(device, &name);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PUNICODE_STRING root = nullptr;
    status = PxJoinPath(name, nullptr, &root);
    PxFreeString(&name);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    USHORT format = COMPRESSION_FORMAT_DEFAULT;
    status = PxFsControlByName(root, FSCTL_SET_COMPRESSION, &format, sizeof(format));
    PxFreeString(&root);
    return status;
}

NTSTATUS FmtCreateDirectory(PCUNICODE_STRING path) {
    if (path == nullptr || path->Length == 0 || path->Buffer == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (PxFileExists(path)) {
        return STATUS_SUCCESS;
    }
    USHORT last = path->Length / sizeof(WCHAR);
    while (last > 0 && path->Buffer[last - 1] != u'\\') {
        --last;
    }
    if (last <= 1) {
        return STATUS_OBJECT_PATH_INVALID;
    }
    UNICODE_STRING parent = {(USHORT)((last - 1) * sizeof(WCHAR)), (USHORT)((last - 1) * sizeof(WCHAR)), path->Buffer};
    NTSTATUS status = FmtCreateDirectory(&parent);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return PxOpenFile(path, nullptr, 0, FILE_OPEN_IF, 0, 0, PX_ACCESS_READ_DIR, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      FILE_DIRECTORY_FILE, 0, 0, nullptr);
}

NTSTATUS FmtCreateInitialFolders(PCUNICODE_STRING deviceName, PCUNICODE_STRING folder) {
    PUNICODE_STRING path = nullptr;
    NTSTATUS status = PxJoinPath(deviceName, folder, &path);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = FmtCreateDirectory(path);
    PxFreeString(&path);
    return status;
}
