// A driver module for the machine's tests: exports only DriverEntry, creates a device
// and its link, answers an echo control and the engine's registration code (by queueing
// one user APC to the registered thread), and on IRP_MJ_SHUTDOWN records "ShutdownSeen"
// under its service key.
#include <ntddk.h>

#include "protocol/control_codes.h"
#include "protocol/records.h"
#include "test_driver.h"

namespace {

constexpr ULONG Tag = 'tsoH';
WCHAR ServiceKey[256];

UNICODE_STRING Name(const char16_t *text)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, reinterpret_cast<PCWSTR>(text));
    return name;
}

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

VOID FreeApc(PKAPC apc, PKNORMAL_ROUTINE *, PVOID *, PVOID *, PVOID *) { ExFreePoolWithTag(apc, Tag); }
VOID RundownApc(PKAPC apc) { ExFreePoolWithTag(apc, Tag); }

NTSTATUS QueueEvent(PIRP irp, const TvRegisterClientRequest &request)
{
    if (request.ApcRoutine == 0)
        return STATUS_SUCCESS;
    PKTHREAD thread = nullptr;
    NTSTATUS status = ObReferenceObjectByHandle((HANDLE)(ULONG_PTR)request.Thread, THREAD_SET_CONTEXT, *PsThreadType,
                                                irp->RequestorMode, (PVOID *)&thread, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    auto apc = static_cast<PKAPC>(ExAllocatePool2(POOL_FLAG_NON_PAGED, sizeof(KAPC), Tag));
    if (apc == nullptr) {
        ObDereferenceObject(thread);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    KeInitializeApc(apc, thread, OriginalApcEnvironment, FreeApc, RundownApc,
                    (PKNORMAL_ROUTINE)(ULONG_PTR)request.ApcRoutine, UserMode, (PVOID)(ULONG_PTR)HostTestApcContext);
    if (!KeInsertQueueApc(apc, (PVOID)(ULONG_PTR)HostTestApcEvent, nullptr, IO_NO_INCREMENT))
        ExFreePoolWithTag(apc, Tag);
    ObDereferenceObject(thread);
    return STATUS_SUCCESS;
}

NTSTATUS Control(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    ULONG in = sp->Parameters.DeviceIoControl.InputBufferLength;
    ULONG out = sp->Parameters.DeviceIoControl.OutputBufferLength;
    auto buffer = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
    switch (sp->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_HOST_TEST_ECHO:
        if (out < in)
            return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
        for (ULONG i = 0; i < in; ++i)
            buffer[i] = (UCHAR)(buffer[i] + 1);
        return Complete(irp, STATUS_SUCCESS, in);
    case IOCTL_TV_REGISTER_CLIENT: {
        if (in != sizeof(TvRegisterClientRequest))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        TvRegisterClientRequest request;
        RtlCopyMemory(&request, buffer, sizeof(request));
        return Complete(irp, QueueEvent(irp, request), 0);
    }
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

NTSTATUS Succeed(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS, 0); }

NTSTATUS Shutdown(PDEVICE_OBJECT, PIRP irp)
{
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, ServiceKey);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &path, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE key = nullptr;
    if (NT_SUCCESS(ZwOpenKey(&key, KEY_SET_VALUE, &attributes))) {
        ULONG seen = 1;
        UNICODE_STRING value = Name(u"ShutdownSeen");
        ZwSetValueKey(key, &value, 0, REG_DWORD, &seen, sizeof(seen));
        ZwClose(key);
    }
    return Complete(irp, STATUS_SUCCESS, 0);
}

VOID Unload(PDRIVER_OBJECT driver)
{
    UNICODE_STRING link = Name(HOST_TEST_LINK);
    IoDeleteSymbolicLink(&link);
    while (driver->DeviceObject != nullptr) {
        IoUnregisterShutdownNotification(driver->DeviceObject);
        IoDeleteDevice(driver->DeviceObject);
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT driver,
                                                                       PUNICODE_STRING registryPath)
{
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
    status = IoCreateSymbolicLink(&link, &device);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(created);
        return status;
    }
    IoRegisterShutdownNotification(created);
    driver->MajorFunction[IRP_MJ_CREATE] = Succeed;
    driver->MajorFunction[IRP_MJ_CLEANUP] = Succeed;
    driver->MajorFunction[IRP_MJ_CLOSE] = Succeed;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Control;
    driver->MajorFunction[IRP_MJ_SHUTDOWN] = Shutdown;
    driver->DriverUnload = Unload;
    created->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}
