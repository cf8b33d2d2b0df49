// IOCTL_TV_RESIZE_VOLUME: the request succeeds once it reached the store; the store's
// outcome, or the file system's when it grew, is in TvResizeResult. A port disk's new size
// also reaches tvport and the disk stack above it.
#include "image/backend.h"
#include "image/image_vdisk_save.h"
#include "control/control_handlers.h"
#include "device.h"
#include "fs_control.h"
#include "ioctl.h"
#include "volume/port_disk.h"
#include "control/user_share.h"
#include "store/store_api.h"
#include "volume/volume.h"
#include "volume/volume_handles.h"
#include "reply_record.h"

namespace {

// Opens the volume on "\??\X:" for the file-system controls a resize sends.
NTSTATUS OpenLetterVolume(WCHAR letter, HANDLE *volume) {
    WCHAR name[] = u"\\??\\X:";
    name[4] = letter;
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &path, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK io = {};
    return ZwCreateFile(volume, FILE_READ_DATA | FILE_WRITE_DATA | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

// Tells the file system on the open volume that it now has sectors sectors.
NTSTATUS ExtendOpenFileSystem(HANDLE volume, LONGLONG sectors) {
    IO_STATUS_BLOCK io = {};
    return ZwFsControlFile(volume, nullptr, nullptr, nullptr, &io, FSCTL_EXTEND_VOLUME, &sectors, sizeof(sectors),
                           nullptr, 0);
}

// Tells the file system on "\??\X:" that its volume now has sectors sectors.
NTSTATUS ExtendFileSystem(WCHAR letter, LONGLONG sectors) {
    HANDLE volume = nullptr;
    if (!NT_SUCCESS(OpenLetterVolume(letter, &volume))) {
        return STATUS_SUCCESS; // a volume that cannot be opened keeps the store's outcome
    }
    NTSTATUS status = ExtendOpenFileSystem(volume, sectors);
    ZwClose(volume);
    return status;
}

// The mounted file system on "\??\X:", locked for the resize so that the store grows only
// when its file system can follow: STATUS_DEVICE_BUSY while files are open on it. A volume
// that cannot be opened is not locked (*volume stays null) and keeps the store's outcome.
NTSTATUS LockForResize(WCHAR letter, HANDLE *volume) {
    *volume = nullptr;
    HANDLE opened = nullptr;
    if (!NT_SUCCESS(OpenLetterVolume(letter, &opened))) {
        return STATUS_SUCCESS;
    }
    if (!NT_SUCCESS(PxLockVolume(opened))) {
        ZwClose(opened);
        return STATUS_DEVICE_BUSY;
    }
    *volume = opened;
    return STATUS_SUCCESS;
}

// The port disk reports its new size, the disk stack reads it and grows the first
// partition by what the disk grew; the file system on the letter follows.
NTSTATUS ResizePortDisk(CtlRequest &request, ULONG_PTR *information, ULONGLONG newSize) {
    TvVolume *volume = request.volume;
    TvBackend *backend = volume->backend;
    const ULONGLONG oldSize = StoreGetSize(backend->store);
    const USHORT sectorSize = StoreGetSectorSize(backend->store);
    CtlShareClaim claim = {};
    NTSTATUS status = CtlClaimUserShare(request.mode, 0, CtlGrowthHeld(backend, newSize), &claim);
    if (NT_SUCCESS(status)) {
        status = StoreResize(backend->store, newSize);
        CtlReturnUserShare(&claim); // the store holds the growth now
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    TvResizeResult result = {STATUS_SUCCESS, StoreGetSize(backend->store)};
    DISK_GEOMETRY &geometry = volume->geometry;
    if (geometry.BytesPerSector != 0 && geometry.SectorsPerTrack != 0 && geometry.TracksPerCylinder != 0) {
        geometry.Cylinders.QuadPart =
            (LONGLONG)(result.Size / geometry.BytesPerSector / geometry.SectorsPerTrack / geometry.TracksPerCylinder);
    }
    VolPortResizeDisk(volume, result.Size);
    if (volume->device == nullptr) {
        return STATUS_DEVICE_NOT_READY;
    }
    DISK_GEOMETRY answer = geometry;
    PxSendIoctl(volume->device, 0, IOCTL_DISK_UPDATE_DRIVE_SIZE, &answer, sizeof(answer), &answer, sizeof(answer),
                nullptr);
    DISK_GROW_PARTITION grow = {1, {.QuadPart = (LONGLONG)(result.Size - oldSize)}};
    PxSendIoctl(volume->device, 0, IOCTL_DISK_GROW_PARTITION, &grow, sizeof(grow), nullptr, 0, nullptr);
    const bool extend = (VolState(volume) & TV_STATE_HAS_LETTERS) != 0 && volume->letter != 0;
    const WCHAR letter = volume->letter;
    VolReleaseHandle(&request.volume);
    if (extend && sectorSize != 0) {
        status = ExtendFileSystem(letter, (LONGLONG)((result.Size - sectorSize) / sectorSize));
        if (!NT_SUCCESS(status)) {
            result.Status = status;
        }
    }
    PxCopyReply(request.buffer, result);
    *information = sizeof(result);
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS CtlResizeVolume(CtlRequest &request, ULONG_PTR *information) {
    auto record = CtlRead<TvResizeRequest>(request);
    TvVolume *volume = request.volume;
    if ((VolState(volume) & TV_STATE_PORT_DISK) != 0) {
        return ResizePortDisk(request, information, record.NewSize);
    }
    TvBackend *backend = volume->backend;
    // Only a mounted file system has anything to extend; the letter leads to it.
    const bool mounted = (VolState(volume) & TV_STATE_HAS_LETTERS) != 0 && volume->letter != 0 &&
                         volume->device != nullptr && PxGetMountedFileSystem(volume->device);
    const WCHAR letter = volume->letter;
    const USHORT sectorSize = StoreGetSectorSize(backend->store);
    HANDLE locked = nullptr;
    TvResizeResult result = {mounted ? LockForResize(letter, &locked) : STATUS_SUCCESS, StoreGetSize(backend->store)};
    // The current size grows nothing: it extends a file system left smaller than its volume.
    if (NT_SUCCESS(result.Status) && record.NewSize != result.Size) {
        // A volume loaded from a virtual disk grows only as far as its disk can follow at the next save.
        result.Status = ImgCheckVirtualDiskGrowth(backend, record.NewSize);
        CtlShareClaim claim = {};
        if (NT_SUCCESS(result.Status)) {
            result.Status = CtlClaimUserShare(request.mode, 0, CtlGrowthHeld(backend, record.NewSize), &claim);
        }
        if (NT_SUCCESS(result.Status)) {
            result.Status = StoreResize(backend->store, record.NewSize);
        }
        CtlReturnUserShare(&claim); // the store holds the growth now
        result.Size = StoreGetSize(backend->store);
    }
    // The file system works on the volume without this request holding it.
    VolReleaseHandle(&request.volume);
    if (NT_SUCCESS(result.Status) && mounted && sectorSize != 0) {
        NTSTATUS status = locked != nullptr ? ExtendOpenFileSystem(locked, (LONGLONG)(record.NewSize / sectorSize))
                                            : ExtendFileSystem(letter, (LONGLONG)(record.NewSize / sectorSize));
        if (!NT_SUCCESS(status)) {
            result.Status = status;
        }
    }
    if (locked != nullptr) {
        PxFsControl(locked, FSCTL_UNLOCK_VOLUME);
        ZwClose(locked);
    }
    PxCopyReply(request.buffer, result);
    *information = sizeof(result);
    return STATUS_SUCCESS;
}
