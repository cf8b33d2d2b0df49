/*
 * Sends flush requests and waits for them, starting from an open handle or from a mounted file
 * system's device. PxFlushFile turns its handle into a file object and gives that to SendFlush,
 * which builds the IRP and leaves the wait and the release to PxCallAndWait. PxFlushVolume first
 * has to get a handle: it goes from the disk device to its object name and opens that name.
 */
#include "flush.h"

#include "ioctl.h"
#include "nt_path.h"
#include "object_name.h"
#include "pool_string.h"
#include "reference.h"
#include "system_routines.h"

namespace {

// A flush request for file on its related device, waited for.
NTSTATUS SendFlush(PFILE_OBJECT file, ULONG extraFlags) {
    PDEVICE_OBJECT device = IoGetRelatedDeviceObject(file);
    if (device == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    IO_STATUS_BLOCK iosb;
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_FLUSH_BUFFERS, device, nullptr, 0, nullptr, nullptr, &iosb);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // A file system finds the file to flush through its stack location, and the builder does not
    // fill that in.
    IoGetNextIrpStackLocation(irp)->FileObject = file;
    // The I/O manager drops the IRP's file reference when it releases the IRP.
    ObfReferenceObject(file);
    irp->Tail.Overlay.OriginalFileObject = file;
    irp->RequestorMode = ExGetPreviousMode();
    irp->Tail.Overlay.Thread = PsGetCurrentThread();
    irp->Flags |= extraFlags;
    return PxCallAndWait(device, irp, nullptr);
}

} // namespace

NTSTATUS PxFlushFile(HANDLE handle) {
    if (handle == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PVOID file = nullptr;
    NTSTATUS status = PxReferenceObjectByHandle(handle, &file);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = SendFlush(static_cast<PFILE_OBJECT>(file), 0);
    PxDereferenceObject(file);
    return status;
}

NTSTATUS PxFlushVolume(PDEVICE_OBJECT fileSystemDevice) {
    if (fileSystemDevice == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PDEVICE_OBJECT disk = nullptr;
    NTSTATUS status = IoGetDiskDeviceObject(fileSystemDevice, &disk);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PUNICODE_STRING name = nullptr;
    status = PxGetObjectName(disk, &name);
    // Only the name is needed from here on, so the device reference is dropped before the status
    // check, on success and failure alike.
    ObfDereferenceObject(disk);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PUNICODE_STRING ntName = nullptr;
    HANDLE handle = nullptr;
    status = PxNtFormOfPath(name, &ntName);
    if (NT_SUCCESS(status)) {
        OBJECT_ATTRIBUTES attributes;
        // A null ntName after success means that the device name can be opened as it stands.
        InitializeObjectAttributes(&attributes, ntName != nullptr ? ntName : name,
                                   OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        IO_STATUS_BLOCK iosb;
        // Flushing through a handle needs write access, hence FILE_WRITE_DATA;
        // FILE_SYNCHRONOUS_IO_NONALERT requires SYNCHRONIZE.
        status = IoCreateFileSpecifyDeviceObjectHint(&handle, SYNCHRONIZE | FILE_WRITE_DATA, &attributes, &iosb,
                                                     nullptr, FILE_ATTRIBUTE_NORMAL,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                                     FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0,
                                                     CreateFileTypeNone, nullptr, 0, nullptr);
    }
    // Both strings are freed ahead of the status check, so a failed conversion or open does not
    // leak them.
    PxFreeString(&ntName);
    PxFreeString(&name);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (PxSystemRoutines.FlushBuffersFile != nullptr) {
        IO_STATUS_BLOCK iosb;
        status = PxSystemRoutines.FlushBuffersFile(handle, &iosb);
    } else {
        PVOID file = nullptr;
        status = PxReferenceObjectByHandle(handle, &file);
        if (NT_SUCCESS(status)) {
            status = SendFlush(static_cast<PFILE_OBJECT>(file), IRP_SYNCHRONOUS_API);
            PxDereferenceObject(file);
        }
    }
    ZwClose(handle);
    // Other success codes become plain STATUS_SUCCESS; warnings and errors pass through unchanged.
    return NT_SUCCESS(status) ? STATUS_SUCCESS : status;
}
