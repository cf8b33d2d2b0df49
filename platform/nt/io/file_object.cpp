// File objects: the last handle cancels the requests still pending on the file and sends
// IRP_MJ_CLEANUP, the last reference IRP_MJ_CLOSE, each only when the device accepted the
// create.
#include <new>

#include "io/io_internal.h"
#include "nt/se.h"

namespace tvnt::internal {
namespace {

// Builds file objects and takes them down again in two stages. IoCreateFileObject makes the object
// with an IoFileExtra behind it, and IoRegisterFileType hooks CloseFile and DeleteFile into the
// object manager, which calls them as handles and references go. Both act on the Opened and
// CleanedUp flags in that extra and use SendFileRequest, which waits for the driver's answer. The
// flags keep cleanup from being sent twice.
void SendFileRequest(PFILE_OBJECT file, UCHAR major) {
    PDEVICE_OBJECT device = IoGetRelatedDeviceObject(file);
    KEVENT event;
    IO_STATUS_BLOCK iosb{};
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    PIRP irp = IoNewThreadIrp(device, &event, &iosb);
    if (irp == nullptr)
        return; // nothing to tell the driver with; the file goes anyway
    irp->Flags = major == IRP_MJ_CLOSE ? IRP_CLOSE_OPERATION | IRP_SYNCHRONOUS_API : IRP_SYNCHRONOUS_API;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->FileObject = file;
    // Waiting is required: the event and status block live in this stack frame.
    IoSendAndWait(device, irp, &event, &iosb);
}

void CloseFile(PVOID object, ULONG_PTR handlesLeft) {
    auto *file = static_cast<PFILE_OBJECT>(object);
    IoFileExtra *extra = IoExtra(file);
    if (handlesLeft == 0 && extra->Opened && !extra->CleanedUp) {
        // Set before the request goes out, so DeleteFile will not send a second cleanup.
        extra->CleanedUp = true;
        // Pending requests are cancelled first, so the driver has been asked to end them before it
        // handles the cleanup.
        IoCancelFileRequests(file);
        SendFileRequest(file, IRP_MJ_CLEANUP);
        file->Flags |= FO_CLEANUP_COMPLETE;
    }
}

// Also runs for a file that IoCreateFileObject gave up on: Opened is then still false, so no
// request is sent and only what was acquired is released.
void DeleteFile(PVOID object) {
    auto *file = static_cast<PFILE_OBJECT>(object);
    IoFileExtra *extra = IoExtra(file);
    if (extra->Opened) {
        // A file referenced without ever having had a handle still gets its cleanup.
        if (!extra->CleanedUp)
            SendFileRequest(file, IRP_MJ_CLEANUP);
        SendFileRequest(file, IRP_MJ_CLOSE);
    }
    // The driver requests come before this point because they need the device reference, and the
    // spare goes before the extra is destroyed because taking it uses PendingLock.
    IoDropFileIrp(file);
    if (file->FileName.Buffer != nullptr)
        ExFreePoolWithTag(file->FileName.Buffer, IoMiscTag);
    if (file->RelatedFileObject != nullptr)
        ObfDereferenceObject(file->RelatedFileObject);
    if (file->DeviceObject != nullptr)
        ObfDereferenceObject(file->DeviceObject);
    // The extra was built by placement new, so its destructor is called by hand; its memory is
    // part of the object's body.
    extra->~IoFileExtra();
}

} // namespace

void IoRegisterFileType() {
    ObjectTypeInitializer init;
    init.PoolTag = MakePoolTag("File");
    init.Delete = DeleteFile;
    init.Close = CloseFile;
    init.Mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    init.ValidAccess = FILE_ALL_ACCESS;
    ObSetTypeProcedures(*IoFileObjectType, init);
}

NTSTATUS IoCreateFileObject(PDEVICE_OBJECT device, const std::u16string &remaining, PFILE_OBJECT related, ULONG options,
                            PFILE_OBJECT *result) {
    *result = nullptr;
    PVOID object = nullptr;
    NTSTATUS status = ObCreateObject(*IoFileObjectType, sizeof(FILE_OBJECT) + sizeof(IoFileExtra), 0, &object);
    if (!NT_SUCCESS(status))
        return status;
    auto *file = static_cast<PFILE_OBJECT>(object);
    // The list head must point to itself before any request is linked.
    InitializeListHead(&(new (IoExtra(file)) IoFileExtra())->Pending);
    file->Type = IO_TYPE_FILE;
    file->Size = sizeof(FILE_OBJECT);
    file->DeviceObject = device;
    ObfReferenceObject(device);
    if (related != nullptr) {
        file->RelatedFileObject = related;
        ObfReferenceObject(related);
    }
    KeInitializeEvent(&file->Lock, SynchronizationEvent, FALSE);
    KeInitializeEvent(&file->Event, NotificationEvent, FALSE);
    InitializeListHead(&file->IrpList);
    // Either option makes Send wait on this file; only the alertable one adds FO_ALERTABLE_IO.
    if (options & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT))
        file->Flags |= FO_SYNCHRONOUS_IO | (options & FILE_SYNCHRONOUS_IO_ALERT ? FO_ALERTABLE_IO : 0);
    if (options & FILE_NO_INTERMEDIATE_BUFFERING)
        file->Flags |= FO_NO_INTERMEDIATE_BUFFERING;
    if (options & FILE_WRITE_THROUGH)
        file->Flags |= FO_WRITE_THROUGH;
    if (options & FILE_SEQUENTIAL_ONLY)
        file->Flags |= FO_SEQUENTIAL_ONLY;
    if (options & FILE_RANDOM_ACCESS)
        file->Flags |= FO_RANDOM_ACCESS;
    if (!remaining.empty()) {
        SIZE_T bytes = remaining.size() * sizeof(WCHAR);
        // Leaves room for the terminator in the USHORT lengths: 32766 characters take 65532 bytes
        // and pass, while 32767 take 65534, above the limit of 65533.
        if (bytes > MAXUSHORT - sizeof(WCHAR)) {
            // Dropping the only reference runs DeleteFile, which returns the device and related
            // file references.
            ObfDereferenceObject(file);
            return STATUS_OBJECT_NAME_INVALID;
        }
        file->FileName.Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), IoMiscTag));
        if (file->FileName.Buffer == nullptr) {
            ObfDereferenceObject(file);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        RtlCopyMemory(file->FileName.Buffer, remaining.data(), bytes);
        file->FileName.Buffer[remaining.size()] = 0;
        file->FileName.Length = (USHORT)bytes;
        file->FileName.MaximumLength = (USHORT)(bytes + sizeof(WCHAR));
    }
    *result = file;
    return STATUS_SUCCESS;
}

} // namespace tvnt::internal
