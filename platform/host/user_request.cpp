/*
 * Sends a device-control request for a user handle and blocks until it ends, holding a reference
 * on the file object throughout; information stays zero when the request is never sent.
 */
#include "user_request.h"

namespace tvhost {
namespace {

ACCESS_MASK ControlAccess(ULONG code) {
    // Bits 14 and 15 of the code name the access needed: 0x22E004 gives 3, read and write; 0 asks
    // for no particular right.
    ULONG access = (code >> 14) & 3;
    return (access & FILE_READ_ACCESS ? FILE_READ_DATA : 0) |
           (access & FILE_WRITE_ACCESS ? FILE_WRITE_DATA : 0);
}

} // namespace

NTSTATUS UserDeviceControl(HANDLE handle, ULONG code, PVOID input, ULONG inputLength, PVOID output,
                           ULONG outputLength, ULONG_PTR *information) {
    *information = 0;
    PVOID object = nullptr;
    NTSTATUS status =
        ObReferenceObjectByHandle(handle, ControlAccess(code), *IoFileObjectType, UserMode, &object, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    auto *file = static_cast<PFILE_OBJECT>(object);
    // A handle opened directly on the device goes to the top of its stack, bypassing any mounted
    // file system.
    PDEVICE_OBJECT device = (file->Flags & FO_DIRECT_DEVICE_OPEN) ? IoGetAttachedDevice(file->DeviceObject)
                                                                  : IoGetRelatedDeviceObject(file);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildDeviceIoControlRequest(code, device, input, inputLength, output, outputLength, FALSE,
                                             &done, &iosb);
    if (irp == nullptr) {
        ObDereferenceObject(file);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    irp->RequestorMode = UserMode;
    IoGetNextIrpStackLocation(irp)->FileObject = file;
    status = IofCallDriver(device, irp);
    // The event and status block live on this stack frame, so returning before completion would
    // let the request write into dead memory.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = iosb.Status;
    }
    ObDereferenceObject(file);
    *information = iosb.Information;
    return status;
}

} // namespace tvhost
