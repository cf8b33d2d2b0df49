/*
 * Sends file-system controls to files and volumes, and builds volume dismounting on top of them.
 * Control issues each request on a handle, while OpenForControl supplies the handle for the
 * variants that take a path and close it themselves. Order matters for a volume: lock, then
 * dismount, then unlock, and a wipe must come before its dismount. PxWipeAndDismountVolume asks
 * PxQueryVolumeSize how much to write and ends in PxDismountVolume.
 */
#include "fs_control.h"

#include "device.h"
#include "file.h"
#include "pool.h"
#include "reference.h"

namespace {

NTSTATUS Control(HANDLE handle, ULONG code, PVOID input, ULONG inputLength) {
    IO_STATUS_BLOCK iosb;
    return ZwFsControlFile(handle, nullptr, nullptr, nullptr, &iosb, code, input, inputLength, nullptr, 0);
}

NTSTATUS OpenForControl(PCUNICODE_STRING path, ULONG createOptions, HANDLE *handle) {
    return PxOpenFile(path, nullptr, 0, FILE_OPEN, 0, 0, FILE_ALL_ACCESS, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      createOptions, 0, 0, handle);
}

} // namespace

NTSTATUS PxFsControl(HANDLE handle, ULONG code) {
    if (handle == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return Control(handle, code, nullptr, 0);
}

NTSTATUS PxLockVolume(HANDLE handle) {
    return PxFsControl(handle, FSCTL_LOCK_VOLUME);
}

NTSTATUS PxFsControlByName(PCUNICODE_STRING path, ULONG code, PVOID input, ULONG inputLength) {
    if (path == nullptr || (inputLength != 0 && input == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    HANDLE handle = nullptr;
    NTSTATUS status = OpenForControl(path, FILE_NON_DIRECTORY_FILE, &handle);
    // The first open insists on a non-directory, so this status is the sign to try again as a
    // directory; other failures go straight back to the caller.
    if (status == STATUS_FILE_IS_A_DIRECTORY) {
        status = OpenForControl(path, FILE_DIRECTORY_FILE, &handle);
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = Control(handle, code, input, inputLength);
    ZwClose(handle);
    return status;
}

NTSTATUS PxDismountVolume(HANDLE volume, BOOLEAN alreadyLocked) {
    if (volume == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PVOID file = nullptr;
    NTSTATUS status = PxReferenceObjectByHandle(volume, &file);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The file object is referenced just long enough to read its device; the controls below go
    // through the handle.
    BOOLEAN mounted = PxGetMountedFileSystem(static_cast<PFILE_OBJECT>(file)->DeviceObject);
    PxDereferenceObject(file);
    if (!mounted) {
        return STATUS_SUCCESS;
    }
    if (!alreadyLocked) {
        status = Control(volume, FSCTL_LOCK_VOLUME, nullptr, 0);
        // Without the lock nothing is dismounted, and there is nothing to unlock.
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    status = Control(volume, FSCTL_DISMOUNT_VOLUME, nullptr, 0);
    if (!alreadyLocked) {
        // Undoes the lock taken above even when the dismount failed. Its own result is dropped so
        // that the caller sees the status of the dismount.
        Control(volume, FSCTL_UNLOCK_VOLUME, nullptr, 0);
    }
    return NT_SUCCESS(status) ? STATUS_SUCCESS : status;
}

NTSTATUS PxDismountVolumeByName(PCUNICODE_STRING path, BOOLEAN alreadyLocked) {
    if (path == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = PxGetDeviceByName(path, &device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // With no file system mounted the path is not opened and the successful lookup status is
    // returned. Opening a volume can itself make the I/O manager mount one.
    if (PxGetMountedFileSystem(device)) {
        HANDLE handle = nullptr;
        status = OpenForControl(path, FILE_NON_DIRECTORY_FILE, &handle);
        if (NT_SUCCESS(status)) {
            status = PxDismountVolume(handle, alreadyLocked);
            ZwClose(handle);
        }
    }
    PxDereferenceObject(device);
    return status;
}

NTSTATUS PxWipeAndDismountVolume(HANDLE volume, BOOLEAN lock) {
    if (volume == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PFILE_FS_SIZE_INFORMATION size = nullptr;
    NTSTATUS status = PxQueryVolumeSize(volume, 0, &size);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Widened before multiplying, so two 32-bit factors cannot overflow: 8 sectors of 512 bytes
    // give 4096.
    ULONG64 cluster = static_cast<ULONG64>(size->SectorsPerAllocationUnit) * size->BytesPerSector;
    PxFree(size);
    // Refuses a zero size and anything above 256 MiB, which also keeps the later cast to ULONG
    // exact.
    if (cluster == 0 || cluster > 0x10000000u) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // Nothing below fills this block, so the write depends on PxAllocHook returning it zeroed.
    PVOID zeros = PxAllocHook(static_cast<SIZE_T>(cluster), PX_TAG_BUFFER, PagedPool);
    if (zeros == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (lock) {
        status = Control(volume, FSCTL_LOCK_VOLUME, nullptr, 0);
    }
    if (NT_SUCCESS(status)) {
        IO_STATUS_BLOCK iosb;
        iosb.Information = 0;
        LARGE_INTEGER offset;
        offset.QuadPart = 0;
        status =
            ZwWriteFile(volume, nullptr, nullptr, nullptr, &iosb, zeros, static_cast<ULONG>(cluster), &offset, nullptr);
        // A short write counts as a failure and stops before the dismount.
        if (NT_SUCCESS(status) && iosb.Information != cluster) {
            status = STATUS_UNSUCCESSFUL;
        }
    }
    PxFree(zeros);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // TRUE keeps PxDismountVolume from locking a second time and from unlocking afterwards,
    // whatever lock was.
    return PxDismountVolume(volume, TRUE);
}

NTSTATUS PxQueryVolumeSize(HANDLE handle, ULONG, PFILE_FS_SIZE_INFORMATION *size) {
    if (size == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *size = nullptr;
    if (handle == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Doubles the buffer from 128 bytes up to 64 KiB, ten sizes at most, and only while the answer
    // is STATUS_BUFFER_OVERFLOW. That code is a warning, so NT_SUCCESS is false for it and the
    // block is freed before the next try.
    for (ULONG length = 128; length != 0 && length <= 0x10000; length *= 2) {
        auto *block = static_cast<PFILE_FS_SIZE_INFORMATION>(PxAllocHook(length, PX_TAG_BUFFER, NonPagedPoolNx));
        if (block == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        IO_STATUS_BLOCK iosb;
        NTSTATUS status = ZwQueryVolumeInformationFile(handle, &iosb, block, length, FileFsSizeInformation);
        if (NT_SUCCESS(status)) {
            *size = block;
            return status;
        }
        PxFree(block);
        if (status != STATUS_BUFFER_OVERFLOW) {
            return status;
        }
    }
    return STATUS_BUFFER_OVERFLOW;
}
