// What the mount manager asks a volume device: its unique id.
#include "system/mountmgr/mount_manager.h"

#include <nt/mountdev.h>

#include <cstring>

namespace tvnt::mountmgr {
namespace {

// The first answer has room for ids of this size; a longer one is asked for again.
constexpr ULONG FirstIdRoom = 128;

NTSTATUS Send(PDEVICE_OBJECT device, ULONG code, std::vector<UCHAR> *output, ULONG_PTR *information) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb = {};
    PIRP irp = IoBuildDeviceIoControlRequest(code, device, nullptr, 0, output->data(), (ULONG)output->size(), FALSE,
                                             &event, &iosb);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = IoCallDriver(device, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        status = iosb.Status;
    }
    *information = iosb.Information;
    return status;
}

} // namespace

NTSTATUS QueryUniqueId(const std::u16string &deviceName, Bytes *uniqueId) {
    UNICODE_STRING name = View(deviceName);
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoGetDeviceObjectPointer(&name, FILE_READ_ATTRIBUTES, &file, &device);
    if (!NT_SUCCESS(status))
        return status;
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(device);
    constexpr ULONG head = offsetof(MOUNTDEV_UNIQUE_ID, UniqueId);
    std::vector<UCHAR> answer(head + FirstIdRoom);
    ULONG_PTR information = 0;
    status = Send(top, IOCTL_MOUNTDEV_QUERY_UNIQUE_ID, &answer, &information);
    USHORT length = 0;
    if (status == STATUS_BUFFER_OVERFLOW) {
        std::memcpy(&length, answer.data(), sizeof(length));
        answer.assign(head + length, 0);
        status = Send(top, IOCTL_MOUNTDEV_QUERY_UNIQUE_ID, &answer, &information);
    }
    if (NT_SUCCESS(status)) {
        std::memcpy(&length, answer.data(), sizeof(length));
        // A device that reports no id, or more than it wrote, cannot be told apart from others.
        if (length == 0 || head + length > information || head + length > answer.size())
            status = STATUS_INVALID_DEVICE_STATE;
        else
            uniqueId->assign(answer.begin() + head, answer.begin() + head + length);
    }
    ObDereferenceObject(top);
    ObDereferenceObject(file);
    return status;
}

} // namespace tvnt::mountmgr
