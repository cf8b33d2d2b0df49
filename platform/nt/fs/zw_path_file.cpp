// The routines that work on a file by its path (attributes, delete) and FsRtlGetFileSize.
// Each opens the file through the I/O manager like any caller, so that the access check
// the caller asked for (OBJ_FORCE_ACCESS_CHECK) applies, and closes it again.
#include "nt/fs.h"
#include "nt/ps.h"

namespace {

// Opens the path for `access`, shared with everyone, as a kernel handle.
NTSTATUS OpenByPath(POBJECT_ATTRIBUTES attributes, ACCESS_MASK access, ULONG options, PHANDLE handle) {
    if (attributes == nullptr)
        return STATUS_INVALID_PARAMETER;
    OBJECT_ATTRIBUTES kernel = *attributes;
    kernel.Attributes |= OBJ_KERNEL_HANDLE;
    IO_STATUS_BLOCK iosb{};
    return ZwCreateFile(handle, access | SYNCHRONIZE, &kernel, &iosb, nullptr, 0,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                        options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

template <typename Record>
NTSTATUS QueryByPath(POBJECT_ATTRIBUTES attributes, Record *out, FILE_INFORMATION_CLASS infoClass) {
    if (out == nullptr)
        return STATUS_INVALID_PARAMETER;
    HANDLE handle = nullptr;
    NTSTATUS status = OpenByPath(attributes, FILE_READ_ATTRIBUTES, 0, &handle);
    if (!NT_SUCCESS(status))
        return status;
    IO_STATUS_BLOCK iosb{};
    status = ZwQueryInformationFile(handle, &iosb, out, sizeof(*out), infoClass);
    ZwClose(handle);
    return status;
}

NTSTATUS SignalDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

} // namespace

extern "C" {

NTSTATUS ZwQueryFullAttributesFile(POBJECT_ATTRIBUTES ObjectAttributes,
                                   PFILE_NETWORK_OPEN_INFORMATION FileInformation) {
    return QueryByPath(ObjectAttributes, FileInformation, FileNetworkOpenInformation);
}

NTSTATUS ZwQueryAttributesFile(POBJECT_ATTRIBUTES ObjectAttributes, PFILE_BASIC_INFORMATION FileInformation) {
    return QueryByPath(ObjectAttributes, FileInformation, FileBasicInformation);
}

// The link itself is deleted, not what it names; a directory must be empty. The
// disposition is set on the handle just opened, so the file deleted is the file checked.
NTSTATUS ZwDeleteFile(POBJECT_ATTRIBUTES ObjectAttributes) {
    HANDLE handle = nullptr;
    NTSTATUS status = OpenByPath(ObjectAttributes, DELETE, FILE_OPEN_REPARSE_POINT, &handle);
    if (!NT_SUCCESS(status))
        return status;
    FILE_DISPOSITION_INFORMATION disposition{TRUE};
    IO_STATUS_BLOCK iosb{};
    status = ZwSetInformationFile(handle, &iosb, &disposition, sizeof(disposition), FileDispositionInformation);
    ZwClose(handle);
    return status;
}

NTSTATUS FsRtlGetFileSize(PFILE_OBJECT FileObject, PLARGE_INTEGER FileSize) {
    if (FileObject == nullptr || FileSize == nullptr)
        return STATUS_INVALID_PARAMETER;
    PDEVICE_OBJECT device = IoGetRelatedDeviceObject(FileObject);
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    FILE_STANDARD_INFORMATION standard{};
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    irp->AssociatedIrp.SystemBuffer = &standard;
    irp->RequestorMode = KernelMode;
    irp->Tail.Overlay.Thread = PsGetCurrentThread();
    irp->Tail.Overlay.OriginalFileObject = FileObject;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_QUERY_INFORMATION;
    next->FileObject = FileObject;
    next->Parameters.QueryFile.Length = sizeof(standard);
    next->Parameters.QueryFile.FileInformationClass = FileStandardInformation;
    IoSetCompletionRoutine(irp, SignalDone, &done, TRUE, TRUE, TRUE);
    if (IofCallDriver(device, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    if (!NT_SUCCESS(status))
        return status;
    if (standard.Directory)
        return STATUS_FILE_IS_A_DIRECTORY;
    *FileSize = standard.EndOfFile;
    return STATUS_SUCCESS;
}

} // extern "C"
