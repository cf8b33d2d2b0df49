// A driver module for the machine's tests: exports only DriverEntry, creates a device
// and its links (one a drive letter), answers an echo control, a size query, a request
// that pends until cancelled, one that queues a user APC to a thread of the caller's
// process (as the engine queues its events) and the volume and attribute
// records a file system gives, and on IRP_MJ_SHUTDOWN records "ShutdownSeen" under its
// service key.
#include <ntddk.h>

#include "test_driver.h"

namespace {

constexpr ULONG Tag = 'H' | 'o' << 8 | 's' << 16 | (ULONG)'t' << 24; // "Host" in a pool dump
// Zero-terminated copy of the service key path that DriverEntry fills in and Shutdown opens later.
// A copy is kept because the registryPath string passed to DriverEntry is only good for the length
// of that call.
WCHAR ServiceKey[256];

// Wraps a literal without copying it: the result points at text, so text must outlive it. The cast
// relies on WCHAR being 16 bits wide, like char16_t.
UNICODE_STRING Name(const char16_t *text) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, reinterpret_cast<PCWSTR>(text));
    return name;
}

// Finishes a request and hands back the same status for the dispatch routine to return. After
// IoCompleteRequest the request no longer belongs to the driver, so the status comes from the
// parameter and not from irp.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Kernel routine of the APC, run just before the user routine is delivered. It leaves the routine
// and its arguments as they are and frees the block, which the kernel no longer needs by then.
VOID FreeApc(PKAPC apc, PKNORMAL_ROUTINE *, PVOID *, PVOID *, PVOID *) {
    ExFreePoolWithTag(apc, Tag);
}
// Takes the place of FreeApc when the thread exits before delivery, so a queued block is freed by
// one of the two.
VOID RundownApc(PKAPC apc) {
    ExFreePoolWithTag(apc, Tag);
}

// Turns the caller's thread handle into a referenced thread, checks whose it is, then allocates
// and queues one APC. Every return after the reference is taken must drop it again.
NTSTATUS QueueEvent(PIRP irp, const HostTestApcRequest &request) {
    PKTHREAD thread = nullptr;
    // Passing RequestorMode has a handle from user mode checked as that caller's own, with its
    // access rights; KernelMode would skip the access check.
    NTSTATUS status = ObReferenceObjectByHandle((HANDLE)(ULONG_PTR)request.Thread, THREAD_SET_CONTEXT, *PsThreadType,
                                                irp->RequestorMode, (PVOID *)&thread, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    // As the engine: events run code in the thread's process, so only the caller's own
    // threads may register.
    if (IoThreadToProcess((PETHREAD)thread) != PsGetCurrentProcess()) {
        ObDereferenceObject(thread);
        return STATUS_ACCESS_DENIED;
    }
    // The kernel touches the APC at raised IRQL, where a page fault cannot be served, so the block
    // must be non-paged.
    auto apc = static_cast<PKAPC>(ExAllocatePool2(POOL_FLAG_NON_PAGED, sizeof(KAPC), Tag));
    if (apc == nullptr) {
        ObDereferenceObject(thread);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The normal routine receives HostTestApcContext first, then the two arguments given at the
    // insert: 0x1234, 4 and null.
    KeInitializeApc(apc, thread, OriginalApcEnvironment, FreeApc, RundownApc,
                    (PKNORMAL_ROUTINE)(ULONG_PTR)request.Routine, UserMode, (PVOID)(ULONG_PTR)HostTestApcContext);
    // A false result means the APC was not queued. Neither FreeApc nor RundownApc will then run,
    // so the block is still owned here.
    if (!KeInsertQueueApc(apc, (PVOID)(ULONG_PTR)HostTestApcEvent, nullptr, IO_NO_INCREMENT))
        ExFreePoolWithTag(apc, Tag);
    ObDereferenceObject(thread);
    return STATUS_SUCCESS;
}

// Running totals since the driver was loaded; nothing sets them back, so a reader should compare
// against an earlier count.
LONG Pended, Cancelled;

// The I/O manager calls this with the cancel spin lock held and the previous IRQL in
// irp->CancelIrql. The lock has to be released with that value before the request is completed.
VOID CancelPended(PDEVICE_OBJECT, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    InterlockedIncrement(&Cancelled);
    Complete(irp, STATUS_CANCELLED, 0);
}

// Leaves the request with no owner but its cancel routine: nothing else in the driver completes it
// later. It is marked pending first, because once the cancel routine is set another thread may
// complete it.
NTSTATUS Pend(PIRP irp) {
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, CancelPended);
    InterlockedIncrement(&Pended);
    // Covers a cancel that came before the routine was set. Taking the routine back decides who
    // completes: non-null means CancelPended will not run and the request is finished here, null
    // means CancelPended has it. The return stays STATUS_PENDING either way, as the request was
    // marked so.
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr)
        Complete(irp, STATUS_CANCELLED, 0);
    return STATUS_PENDING;
}

NTSTATUS Control(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    ULONG in = sp->Parameters.DeviceIoControl.InputBufferLength;
    ULONG out = sp->Parameters.DeviceIoControl.OutputBufferLength;
    auto buffer = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
    switch (sp->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_HOST_TEST_ECHO:
        // The reply is as long as the input, so a shorter output buffer is refused before a byte
        // is changed.
        if (out < in)
            return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
        // Works in place, since a buffered control has one system buffer for both input and
        // output. The sum is cut to a byte, so 0xFF becomes 0.
        for (ULONG i = 0; i < in; ++i)
            buffer[i] = (UCHAR)(buffer[i] + 1);
        return Complete(irp, STATUS_SUCCESS, in);
    case IOCTL_HOST_TEST_SIZED:
        // The size query succeeds with a count of 40 though no byte is written; an output of 1 to
        // 39 bytes is refused instead.
        if (out == 0)
            return Complete(irp, STATUS_SUCCESS, HostTestSizedLength);
        if (out < HostTestSizedLength)
            return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
        RtlFillMemory(buffer, HostTestSizedLength, 0x5A);
        return Complete(irp, STATUS_SUCCESS, HostTestSizedLength);
    case IOCTL_HOST_TEST_PEND:
        return Pend(irp);
    case IOCTL_HOST_TEST_COUNTS: {
        if (out < 2 * sizeof(ULONG))
            return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
        // Exchanging 0 for 0 never changes the value, which makes it an atomic read. The two
        // counters are read one after the other, not as one snapshot.
        ULONG counts[2] = {(ULONG)InterlockedCompareExchange(&Pended, 0, 0),
                           (ULONG)InterlockedCompareExchange(&Cancelled, 0, 0)};
        RtlCopyMemory(buffer, counts, sizeof(counts));
        return Complete(irp, STATUS_SUCCESS, sizeof(counts));
    }
    case IOCTL_HOST_TEST_QUEUE_APC: {
        // The length must match exactly, so a longer input is refused as well as a shorter one.
        if (in != sizeof(HostTestApcRequest))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        HostTestApcRequest request;
        RtlCopyMemory(&request, buffer, sizeof(request));
        return Complete(irp, QueueEvent(irp, request), 0);
    }
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

// FileFsVolumeInformation and FileFsAttributeInformation, each cut to the buffer with
// STATUS_BUFFER_OVERFLOW as a file system answers.
NTSTATUS QueryVolume(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    ULONG length = sp->Parameters.QueryVolume.Length;
    auto buffer = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
    // Built here in full and then cut to the caller's length. Fields not set below, such as the
    // volume's creation time, stay zero.
    UCHAR record[128] = {};
    ULONG head = 0, textLengthAt = 0;
    const char16_t *text = nullptr;
    switch (sp->Parameters.QueryVolume.FsInformationClass) {
    case FileFsVolumeInformation: {
        ULONG serial = HostTestSerial;
        // The serial follows the 8-byte creation time. The label's length is at 12 and the label
        // itself at 18, after a one-byte flag and a byte of padding.
        RtlCopyMemory(record + 8, &serial, 4);
        head = 18;
        textLengthAt = 12;
        text = HOST_TEST_FS_LABEL;
        break;
    }
    case FileFsAttributeInformation: {
        ULONG flags = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK, longest = 255;
        RtlCopyMemory(record, &flags, 4);
        RtlCopyMemory(record + 4, &longest, 4);
        head = 12;
        textLengthAt = 8;
        text = HOST_TEST_FS_NAME;
        break;
    }
    default:
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    }
    // Counts bytes, not characters, hence the halved index: "SCRATCH" gives 14 and "exFAT" gives
    // 10.
    ULONG textBytes = 0;
    while (text[textBytes / 2])
        textBytes += 2;
    // The record states the text's whole length even when the text is cut below, so the caller can
    // tell how much is missing.
    RtlCopyMemory(record + textLengthAt, &textBytes, 4);
    RtlCopyMemory(record + head, text, textBytes);
    ULONG full = head + textBytes;
    if (length < head)
        return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
    // For the attribute record full is 12 + 10 = 22: a length of 20 gets 20 bytes and the overflow
    // status, 22 or more gets 22 bytes and success, and 11 was refused above.
    ULONG given = full < length ? full : length;
    RtlCopyMemory(buffer, record, given);
    return Complete(irp, given < full ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS, given);
}

NTSTATUS Succeed(PDEVICE_OBJECT, PIRP irp) {
    return Complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS Shutdown(PDEVICE_OBJECT, PIRP irp) {
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, ServiceKey);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &path, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE key = nullptr;
    // A key that cannot be opened is passed over, and the shutdown request still succeeds.
    if (NT_SUCCESS(ZwOpenKey(&key, KEY_SET_VALUE, &attributes))) {
        ULONG seen = 1;
        UNICODE_STRING value = Name(u"ShutdownSeen");
        ZwSetValueKey(key, &value, 0, REG_DWORD, &seen, sizeof(seen));
        ZwClose(key);
    }
    return Complete(irp, STATUS_SUCCESS, 0);
}

VOID Unload(PDRIVER_OBJECT driver) {
    UNICODE_STRING link = Name(HOST_TEST_LINK);
    IoDeleteSymbolicLink(&link);
    UNICODE_STRING drive = Name(HOST_TEST_DRIVE_LINK);
    IoDeleteSymbolicLink(&drive);
    // IoDeleteDevice takes the device off the driver's list, so the head moves on and the loop
    // ends.
    while (driver->DeviceObject != nullptr) {
        IoUnregisterShutdownNotification(driver->DeviceObject);
        IoDeleteDevice(driver->DeviceObject);
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT driver,
                                                                       PUNICODE_STRING registryPath) {
    // Length is in bytes and leaves out any terminator. Refusing 512 and more keeps room for the
    // zero: the longest path accepted, 510 bytes, puts it at index 255, the last one.
    if (registryPath->Length >= sizeof(ServiceKey))
        return STATUS_INVALID_PARAMETER;
    RtlCopyMemory(ServiceKey, registryPath->Buffer, registryPath->Length);
    ServiceKey[registryPath->Length / sizeof(WCHAR)] = 0;
    UNICODE_STRING device = Name(HOST_TEST_DEVICE);
    UNICODE_STRING link = Name(HOST_TEST_LINK);
    PDEVICE_OBJECT created = nullptr;
    NTSTATUS status = IoCreateDevice(driver, 0, &device, FILE_DEVICE_UNKNOWN, 0, FALSE, &created);
    if (!NT_SUCCESS(status))
        return status;
    UNICODE_STRING drive = Name(HOST_TEST_DRIVE_LINK);
    status = IoCreateSymbolicLink(&link, &device);
    if (NT_SUCCESS(status)) {
        status = IoCreateSymbolicLink(&drive, &device);
        if (!NT_SUCCESS(status))
            IoDeleteSymbolicLink(&link);
    }
    // Undoes the device for a failure of either link; the first link was already removed above if
    // the second one failed.
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(created);
        return status;
    }
    IoRegisterShutdownNotification(created);
    driver->MajorFunction[IRP_MJ_CREATE] = Succeed;
    driver->MajorFunction[IRP_MJ_CLEANUP] = Succeed;
    driver->MajorFunction[IRP_MJ_CLOSE] = Succeed;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Control;
    driver->MajorFunction[IRP_MJ_QUERY_VOLUME_INFORMATION] = QueryVolume;
    driver->MajorFunction[IRP_MJ_SHUTDOWN] = Shutdown;
    driver->DriverUnload = Unload;
    // Opens are refused while this flag is set, so it is cleared last, when the dispatch table is
    // filled in.
    created->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}
