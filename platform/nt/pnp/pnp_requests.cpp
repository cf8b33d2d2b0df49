// The requests the PnP manager sends down a device stack: one IRP_MJ_PNP at a time, to the
// top of the stack, waited for on the worker; and the same request sent to one device.
#include "pnp/pnp_internal.h"

namespace tvnt::internal {
namespace {

NTSTATUS Signal(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED; // the IRP is the sender's to free
}

} // namespace

NTSTATUS PnpSend(PDEVICE_OBJECT pdo, UCHAR minor, const std::function<void(PIO_STACK_LOCATION)> &fill,
                 ULONG_PTR *information) {
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    NTSTATUS status = PnpSendRequest(top, minor, fill, information);
    ObfDereferenceObject(top);
    return status;
}

std::u16string PnpQueryText(PDEVICE_OBJECT pdo, UCHAR minor, int type, bool multi) {
    ULONG_PTR information = 0;
    NTSTATUS status = PnpSend(
        pdo, minor,
        [&](PIO_STACK_LOCATION stack) {
            if (minor == IRP_MN_QUERY_ID)
                stack->Parameters.QueryId.IdType = (BUS_QUERY_ID_TYPE)type;
            else
                stack->Parameters.QueryDeviceText.DeviceTextType = (DEVICE_TEXT_TYPE)type;
        },
        &information);
    if (!NT_SUCCESS(status) || information == 0)
        return {};
    auto *text = reinterpret_cast<PWSTR>(information);
    std::u16string value;
    if (multi) {
        // Strings up to the empty one, kept with their separating NULs.
        for (PWSTR at = text; *at != 0; at += std::char_traits<char16_t>::length(at) + 1)
            value.append(at, std::char_traits<char16_t>::length(at) + 1);
    } else {
        value = text;
    }
    ExFreePool(text);
    return value;
}

} // namespace tvnt::internal

namespace tvnt {

NTSTATUS PnpSendRequest(PDEVICE_OBJECT Device, UCHAR Minor, const std::function<void(PIO_STACK_LOCATION)> &Fill,
                        ULONG_PTR *Information) {
    if (Information != nullptr)
        *Information = 0;
    PIRP irp = IoAllocateIrp(Device->StackSize, FALSE);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp->IoStatus.Information = 0;
    irp->RequestorMode = KernelMode;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    RtlZeroMemory(next, sizeof(*next));
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = Minor;
    if (Fill)
        Fill(next);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, internal::Signal, &done, TRUE, TRUE, TRUE);
    if (IoCallDriver(Device, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS status = irp->IoStatus.Status;
    if (Information != nullptr)
        *Information = irp->IoStatus.Information;
    IoFreeIrp(irp);
    return status;
}

} // namespace tvnt
