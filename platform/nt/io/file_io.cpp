// Requests on open files: each routine builds one IRP for the file's device. On a
// synchronous file (or without a caller's event) the routine waits and returns the final
// status; otherwise the caller's event and status block report the end. The Zw routines
// are the kernel's own calls (KernelMode); the Nt routines are system calls, made in the
// calling thread's previous mode: a user process's handle is held to the access it
// grants and the IRP carries UserMode, so the driver applies its checks for user callers.
#include "internal/ke.h"
#include "io/io_internal.h"

namespace tvnt::internal {
namespace {

// Turns a handle-based call into a request packet and drives it to its end. Send does the shared
// work: it resolves the handle and optional event, takes an IRP already listed on the file, lets a
// small fill lambda add parameters and buffers, and calls the driver. When it waits, the status
// block and event are its own stack locals, so it must not return before the completion is done
// with them; this predicate's acquire load tells it when. The extern "C" routines choose mode,
// access, function codes and fill, and those taking an information class check it before calling
// Send.
bool SyncWaitCompleted(void *wait) {
    return static_cast<IoSyncWait *>(wait)->State.load(std::memory_order_acquire) == IoSyncWait::Completed;
}

// The access a control code demands sits in its bits 14 and 15. For 0x226004 the shift and mask
// give 1, so the handle needs FILE_READ_DATA; 3 asks for read and write data, and 0
// (FILE_ANY_ACCESS) asks for nothing.
ACCESS_MASK ControlAccess(ULONG code) {
    ULONG access = (code >> 14) & 3;
    return (access & FILE_READ_ACCESS ? FILE_READ_DATA : 0) | (access & FILE_WRITE_ACCESS ? FILE_WRITE_DATA : 0);
}

// fill(irp, next, file, device) sets the request's parameters and buffers; false when
// memory ran out.
template <typename Fill>
NTSTATUS Send(KPROCESSOR_MODE mode, HANDLE handle, ACCESS_MASK access, HANDLE eventHandle, PIO_STATUS_BLOCK iosb,
              UCHAR major, UCHAR minor, const Fill &fill, ULONG transfer = 0) {
    if (iosb == nullptr)
        return STATUS_INVALID_PARAMETER;
    PVOID object = nullptr;
    NTSTATUS status = ObReferenceObjectByHandle(handle, access, *IoFileObjectType, mode, &object, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    auto *file = static_cast<PFILE_OBJECT>(object);
    PKEVENT userEvent = nullptr;
    if (eventHandle != nullptr) {
        status = ObReferenceObjectByHandle(eventHandle, EVENT_MODIFY_STATE, *ExEventObjectType, mode,
                                           (PVOID *)&userEvent, nullptr);
        if (!NT_SUCCESS(status)) {
            ObfDereferenceObject(file);
            return status;
        }
        // Cleared before the request is sent, so a signal left from earlier use cannot pass for
        // this request's completion.
        KeClearEvent(userEvent);
    }
    // Without an event an asynchronous caller could not learn of the end, so that case waits too.
    bool wait = (file->Flags & FO_SYNCHRONOUS_IO) || userEvent == nullptr;
    // A direct open goes to the top of the stack attached to the file's own device; other files go
    // through IoGetRelatedDeviceObject, which can lead to a mounted file system. The IRP's stack
    // size and the call below must use this same device.
    PDEVICE_OBJECT device = (file->Flags & FO_DIRECT_DEVICE_OPEN) ? IoGetAttachedDevice(file->DeviceObject)
                                                                  : IoGetRelatedDeviceObject(file);
    PIRP irp = IoStartFileRequest(file, device->StackSize);
    if (irp == nullptr) {
        if (userEvent)
            ObfDereferenceObject(userEvent);
        // No IRP exists yet to own the file's reference, so it is dropped here; the failure path
        // after fill leaves that to the IRP.
        ObfDereferenceObject(file);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    IoSyncWait local;
    IO_STATUS_BLOCK localIosb{};
    KeInitializeEvent(&local.Event, NotificationEvent, FALSE);
    // Added with |= because IoStartFileRequest already set IoIrpFileSpare (0x04), which sends the
    // block back to its file. A waited request ends up with 0x07, an asynchronous one with 0x05.
    irp->AllocationFlags |= IoIrpBuilt | (wait ? IoIrpSyncWait : 0);
    irp->RequestorMode = mode;
    irp->Flags |= wait ? IRP_SYNCHRONOUS_API : 0;
    // A waited request reports into this frame first; the caller's block is filled from the copy
    // once the request is over.
    irp->UserIosb = wait ? &localIosb : iosb;
    // With IoIrpSyncWait set, this event must be the one inside an IoSyncWait, since the
    // completion also works with the State beside it.
    irp->UserEvent = wait ? &local.Event : userEvent;
    irp->Tail.Overlay.Thread = PsGetCurrentThread();
    irp->Tail.Overlay.OriginalFileObject = file; // the IRP keeps the file's reference
    // The parameters go into the next location, which IofCallDriver makes current for the driver
    // it calls.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->MinorFunction = minor;
    next->FileObject = file;
    if (!fill(irp, next, file, device)) {
        // The request was never sent, so it is detached from the status block and event before it
        // is finished; the return value alone reports the failure. Finishing is still needed,
        // because the IRP is already on the file's pending list and holds the file's reference.
        irp->UserIosb = nullptr;
        irp->UserEvent = nullptr;
        irp->IoStatus.Status = STATUS_INSUFFICIENT_RESOURCES;
        IoFinishRequest(irp);
        if (userEvent)
            ObfDereferenceObject(userEvent);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The IRP may be completed and its block reused before this returns, so neither irp nor file
    // is touched afterwards.
    status = IofCallDriver(device, irp);
    // The exchange below settles the race with the completion. If it returns Running, the
    // completion will find Waiting and signal the event; if it returns Completed, no signal is
    // coming and sleeping would never end.
    if (wait) {
        // Whatever the driver answered, the request is over only once it was completed. A
        // pending one is looked at before the spin, whose count of spinners costs two locked
        // operations, and spun for before sleeping (KiTransferSpin).
        if (status == STATUS_PENDING && !SyncWaitCompleted(&local))
            KiSpinBriefly(KiTransferSpin(transfer), SyncWaitCompleted, &local);
        // Completed is final: a request completed inline needs no locked exchange.
        if (!SyncWaitCompleted(&local) && local.State.exchange(IoSyncWait::Waiting) != IoSyncWait::Completed)
            KeWaitForSingleObject(&local.Event, Executive, KernelMode, FALSE, nullptr);
        *iosb = localIosb;
        status = localIosb.Status;
        // The completion only knew the local event, so the caller's is set here, after the status
        // block is filled: whoever wakes on it finds the final status.
        if (userEvent != nullptr)
            KeSetEvent(userEvent, IO_NO_INCREMENT, FALSE);
    }
    // The event object stays referenced by its handle; the IRP only borrowed it.
    if (userEvent)
        ObfDereferenceObject(userEvent);
    // For an asynchronous request this is the driver's immediate answer, often STATUS_PENDING; for
    // a waited one it is the final status.
    return status;
}

// Classes come from callers as plain numbers: one outside the enumeration never reaches a
// driver.
bool ValidFileClass(FILE_INFORMATION_CLASS c) {
    // The enumeration starts at 1, so 0 is refused, and so is FileMaximumInformation itself, which
    // only marks the end.
    return c >= FileDirectoryInformation && c < FileMaximumInformation;
}
bool ValidFsClass(FS_INFORMATION_CLASS c) {
    return c >= FileFsVolumeInformation && c < FileFsMaximumInformation;
}

// Gives an information request a system buffer by posing as a METHOD_BUFFERED control request. A
// 24-byte query passes no input and 24 bytes of output; a 24-byte set passes the reverse.
bool Buffered(PIRP irp, PVOID buffer, ULONG length, bool output) {
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    // A query leaves the copy to the completion; a set copies in now.
    ULONG code = CTL_CODE(0, 0, METHOD_BUFFERED, 0);
    bool ok = IoSetControlBuffers(irp, code, output ? nullptr : buffer, output ? 0 : length, output ? buffer : nullptr,
                                  output ? length : 0);
    // Wipes the parameters, which share one union with those of a control request. Callers must
    // therefore fill in theirs after Buffered returns; values stored earlier would be lost.
    next->Parameters.Others = {};
    return ok;
}

// Shared by the Zw and Nt routines, which differ only in mode. The code does double duty: its
// access bits decide what the handle must grant, and its method bits decide how the buffers are
// passed.
NTSTATUS DeviceControl(KPROCESSOR_MODE mode, HANDLE handle, HANDLE event, PIO_STATUS_BLOCK iosb, ULONG code,
                       PVOID input, ULONG inputLength, PVOID output, ULONG outputLength) {
    return Send(mode, handle, ControlAccess(code), event, iosb, IRP_MJ_DEVICE_CONTROL, 0,
                [&](PIRP irp, PIO_STACK_LOCATION, PFILE_OBJECT, PDEVICE_OBJECT) {
                    return IoSetControlBuffers(irp, code, input, inputLength, output, outputLength);
                });
}

// An unknown class is refused before the handle is looked at, and the status block is then left
// unwritten. No event is passed, so Send waits even on an asynchronous file, and the zero access
// mask asks for no particular right.
NTSTATUS QueryVolume(KPROCESSOR_MODE mode, HANDLE handle, PIO_STATUS_BLOCK iosb, PVOID buffer, ULONG length,
                     FS_INFORMATION_CLASS informationClass) {
    if (!ValidFsClass(informationClass))
        return STATUS_INVALID_INFO_CLASS;
    return Send(mode, handle, 0, nullptr, iosb, IRP_MJ_QUERY_VOLUME_INFORMATION, 0,
                [&](PIRP irp, PIO_STACK_LOCATION next, PFILE_OBJECT, PDEVICE_OBJECT) {
                    bool ok = Buffered(irp, buffer, length, true);
                    // Set even if Buffered failed, which does no harm: Send looks at the returned
                    // flag and does not send the request.
                    next->Parameters.QueryVolume.Length = length;
                    next->Parameters.QueryVolume.FsInformationClass = informationClass;
                    return ok;
                });
}

} // namespace
} // namespace tvnt::internal

using namespace tvnt::internal;

extern "C" {

NTSTATUS ZwDeviceIoControlFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                               PIO_STATUS_BLOCK IoStatusBlock, ULONG IoControlCode, PVOID InputBuffer,
                               ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength) {
    return DeviceControl(KernelMode, FileHandle, Event, IoStatusBlock, IoControlCode, InputBuffer, InputBufferLength,
                         OutputBuffer, OutputBufferLength);
}

NTSTATUS NtDeviceIoControlFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                               PIO_STATUS_BLOCK IoStatusBlock, ULONG IoControlCode, PVOID InputBuffer,
                               ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength) {
    return DeviceControl(ExGetPreviousMode(), FileHandle, Event, IoStatusBlock, IoControlCode, InputBuffer,
                         InputBufferLength, OutputBuffer, OutputBufferLength);
}

// Differs from a device control in its major and minor codes; the access is again taken from the
// control code.
NTSTATUS ZwFsControlFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                         PIO_STATUS_BLOCK IoStatusBlock, ULONG FsControlCode, PVOID InputBuffer,
                         ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength) {
    return Send(KernelMode, FileHandle, ControlAccess(FsControlCode), Event, IoStatusBlock, IRP_MJ_FILE_SYSTEM_CONTROL,
                IRP_MN_USER_FS_REQUEST, [&](PIRP irp, PIO_STACK_LOCATION, PFILE_OBJECT, PDEVICE_OBJECT) {
                    return IoSetControlBuffers(irp, FsControlCode, InputBuffer, InputBufferLength, OutputBuffer,
                                               OutputBufferLength);
                });
}

NTSTATUS ZwReadFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                    PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset, PULONG Key) {
    return Send(
        KernelMode, FileHandle, FILE_READ_DATA, Event, IoStatusBlock, IRP_MJ_READ, 0,
        [&](PIRP irp, PIO_STACK_LOCATION next, PFILE_OBJECT file, PDEVICE_OBJECT device) {
            irp->Flags |= IRP_READ_OPERATION;
            next->Parameters.Read.Length = Length;
            // Key and offset are copied into the stack location, so the caller's variables need
            // not outlive the call. Without an offset the transfer starts at the file's current
            // position.
            next->Parameters.Read.Key = Key ? *Key : 0;
            next->Parameters.Read.ByteOffset = ByteOffset ? *ByteOffset : file->CurrentByteOffset;
            // The device passed is the one the IRP is sent to, since its buffering flags decide
            // how Buffer is handed over. Length also goes to Send, where it sets how long a
            // pending transfer is spun for.
            return IoSetTransferBuffers(irp, device, true, Buffer, Length);
        },
        Length);
}

NTSTATUS ZwWriteFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                     PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset,
                     PULONG Key) {
    // Mirrors ZwReadFile with FILE_WRITE_DATA access; the false given to IoSetTransferBuffers
    // marks the buffer as a source.
    return Send(
        KernelMode, FileHandle, FILE_WRITE_DATA, Event, IoStatusBlock, IRP_MJ_WRITE, 0,
        [&](PIRP irp, PIO_STACK_LOCATION next, PFILE_OBJECT file, PDEVICE_OBJECT device) {
            irp->Flags |= IRP_WRITE_OPERATION;
            next->Parameters.Write.Length = Length;
            next->Parameters.Write.Key = Key ? *Key : 0;
            next->Parameters.Write.ByteOffset = ByteOffset ? *ByteOffset : file->CurrentByteOffset;
            return IoSetTransferBuffers(irp, device, false, Buffer, Length);
        },
        Length);
}

NTSTATUS ZwQueryInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation, ULONG Length,
                                FILE_INFORMATION_CLASS FileInformationClass) {
    if (!ValidFileClass(FileInformationClass))
        return STATUS_INVALID_INFO_CLASS;
    // The null event makes Send wait, so the information is in the caller's buffer on a successful
    // return.
    return Send(KernelMode, FileHandle, 0, nullptr, IoStatusBlock, IRP_MJ_QUERY_INFORMATION, 0,
                [&](PIRP irp, PIO_STACK_LOCATION next, PFILE_OBJECT, PDEVICE_OBJECT) {
                    bool ok = Buffered(irp, FileInformation, Length, true);
                    next->Parameters.QueryFile.Length = Length;
                    next->Parameters.QueryFile.FileInformationClass = FileInformationClass;
                    return ok;
                });
}

NTSTATUS ZwSetInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation, ULONG Length,
                              FILE_INFORMATION_CLASS FileInformationClass) {
    if (!ValidFileClass(FileInformationClass))
        return STATUS_INVALID_INFO_CLASS;
    return Send(KernelMode, FileHandle, 0, nullptr, IoStatusBlock, IRP_MJ_SET_INFORMATION, 0,
                [&](PIRP irp, PIO_STACK_LOCATION next, PFILE_OBJECT, PDEVICE_OBJECT) {
                    // The false makes the caller's buffer the input, so its contents are taken
                    // before the driver is called.
                    bool ok = Buffered(irp, FileInformation, Length, false);
                    next->Parameters.SetFile.Length = Length;
                    next->Parameters.SetFile.FileInformationClass = FileInformationClass;
                    return ok;
                });
}

NTSTATUS ZwQueryVolumeInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FsInformation,
                                      ULONG Length, FS_INFORMATION_CLASS FsInformationClass) {
    return QueryVolume(KernelMode, FileHandle, IoStatusBlock, FsInformation, Length, FsInformationClass);
}

NTSTATUS NtQueryVolumeInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FsInformation,
                                      ULONG Length, FS_INFORMATION_CLASS FsInformationClass) {
    return QueryVolume(ExGetPreviousMode(), FileHandle, IoStatusBlock, FsInformation, Length, FsInformationClass);
}

NTSTATUS ZwQueryDirectoryFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                              PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation, ULONG Length,
                              FILE_INFORMATION_CLASS FileInformationClass, BOOLEAN ReturnSingleEntry,
                              PUNICODE_STRING FileName, BOOLEAN RestartScan) {
    if (!ValidFileClass(FileInformationClass))
        return STATUS_INVALID_INFO_CLASS;
    return Send(KernelMode, FileHandle, FILE_LIST_DIRECTORY, Event, IoStatusBlock, IRP_MJ_DIRECTORY_CONTROL,
                IRP_MN_QUERY_DIRECTORY, [&](PIRP irp, PIO_STACK_LOCATION next, PFILE_OBJECT, PDEVICE_OBJECT) {
                    bool ok = Buffered(irp, FileInformation, Length, true);
                    // The two options travel as stack location flags, not as parameters; with both
                    // set the value is 3.
                    next->Flags =
                        (RestartScan ? SL_RESTART_SCAN : 0) | (ReturnSingleEntry ? SL_RETURN_SINGLE_ENTRY : 0);
                    next->Parameters.QueryDirectory.Length = Length;
                    // Only the pointer is stored, so on an asynchronous request the name must stay
                    // valid until completion.
                    next->Parameters.QueryDirectory.FileName = FileName;
                    next->Parameters.QueryDirectory.FileInformationClass = FileInformationClass;
                    return ok;
                });
}

NTSTATUS ZwFlushBuffersFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock) {
    // A flush carries no buffers or parameters, so its fill cannot fail.
    return Send(KernelMode, FileHandle, 0, nullptr, IoStatusBlock, IRP_MJ_FLUSH_BUFFERS, 0,
                [](PIRP, PIO_STACK_LOCATION, PFILE_OBJECT, PDEVICE_OBJECT) { return true; });
}

} // extern "C"
