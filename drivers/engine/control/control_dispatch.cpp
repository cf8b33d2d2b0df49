#include "control/control_dispatch.h"

#include "settings/auto_volumes.h"
#include "image/autoflush.h"
#include "image/backend.h"
#include "control/control_cases.h"
#include "control/control_handlers.h"
#include "volume/dispatch.h"
#include "startup/engine_globals.h"
#include "pool.h"
#include "protocol/bit_words.h"
#include "protocol/control_codes.h"
#include "volume/volume.h"
#include "volume/volume_device.h"
#include "volume/volume_handles.h"
#include "volume/volume_save.h"

namespace {

constexpr ULONG kEnumTag = PxTag("Xqla");

// What the per-code checks ask of the engine.
class ControlRequestEnv final : public TvRequestEnv {
public:
    BOOLEAN UserAccessAllowed() override { return EngState.userAccess != 0; }
    BOOLEAN CallerIsAdmin() override
    {
        if (!adminKnown_) {
            admin_ = CtlCallerIsAdmin();
            adminKnown_ = true;
        }
        return admin_;
    }
    BOOLEAN ReferenceVolume(TvVolumeHandle handle) override
    {
        ULONGLONG address = VolDecodeHandle(handle);
        if (!VolValidateHandle(address)) {
            return FALSE;
        }
        volume = reinterpret_cast<TvVolume *>(address);
        return TRUE;
    }
    BOOLEAN VolumeHasBackend() override { return volume->backend != nullptr; }
    BOOLEAN VolumeHasDeviceName() override
    {
        return (VolState(volume) & TV_STATE_PORT_DISK) != 0 || volume->deviceName != nullptr;
    }
    BOOLEAN VolumeHasImageOrStore() override
    {
        const TvBackend *backend = volume->backend;
        return backend->imageFile != nullptr || backend->imagePath != nullptr ||
               (BackendFlags(backend) & BACKEND_MEMORY) != 0;
    }
    // CtlRegisterClient references the thread itself, after the same checks in the same
    // order, so that the table can take over that one reference.
    NTSTATUS ReferenceClientThread(ULONGLONG) override { return STATUS_SUCCESS; }

    TvVolume *volume = nullptr;

private:
    bool adminKnown_ = false;
    BOOLEAN admin_ = FALSE;
};

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Output of the size-query codes: a u16 byte length, then the UTF-16 characters.
NTSTATUS WriteCountedString(CtlRequest &request, PCUNICODE_STRING text, ULONG_PTR *information)
{
    USHORT length = text != nullptr ? text->Length : 0;
    NTSTATUS status = TvCheckSizeQueryOutput(request.buffer, request.outputLength, sizeof(USHORT) + (ULONG)length,
                                             information);
    if (NT_SUCCESS(status) && request.outputLength != 0) {
        auto *out = static_cast<UCHAR *>(request.buffer);
        RtlCopyMemory(out, &length, sizeof(length));
        RtlCopyMemory(out + sizeof(length), text->Buffer, length);
    }
    return status;
}

NTSTATUS GetDeviceName(CtlRequest &request, ULONG_PTR *information)
{
    if ((VolState(request.volume) & TV_STATE_PORT_DISK) != 0) {
        return STATUS_SUCCESS; // a port disk's volumes are named by the system
    }
    return WriteCountedString(request, request.volume->deviceName, information);
}

struct EnumContext {
    ULONGLONG *handles;
    ULONG capacity;
    ULONG count;
};

LONG CollectListed(PVOID context, TvVolume *volume)
{
    auto *collect = static_cast<EnumContext *>(context);
    if (collect->count == collect->capacity) {
        return 0;
    }
    if ((VolState(volume) & TV_STATE_LISTED) != 0) {
        collect->handles[collect->count++] = VolToHandle(volume);
    }
    return 1;
}

NTSTATUS EnumVolumes(CtlRequest &request, ULONG_PTR *information)
{
    if (VolGlobals.handleTable == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    EnumContext collect = {nullptr, 0, 0};
    NTSTATUS status = STATUS_SUCCESS;
    VolLockList();
    collect.capacity = (ULONG)VolCount();
    if (collect.capacity != 0) {
        collect.handles = static_cast<ULONGLONG *>(
            PxAllocHook((SIZE_T)collect.capacity * sizeof(ULONGLONG), kEnumTag, NonPagedPoolNx));
        if (collect.handles == nullptr) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            VolForEach(CollectListed, &collect);
        }
    }
    VolUnlockList();
    if (NT_SUCCESS(status)) {
        ULONGLONG needed = (ULONGLONG)collect.count * sizeof(ULONGLONG);
        status = TvCheckSizeQueryOutput(request.buffer, request.outputLength, needed, information);
        if (NT_SUCCESS(status) && request.outputLength != 0 && needed != 0) {
            RtlCopyMemory(request.buffer, collect.handles, (SIZE_T)needed);
        }
    }
    if (collect.handles != nullptr) {
        PxFree(collect.handles);
    }
    return status;
}

NTSTATUS SetProperties(CtlRequest &request)
{
    auto record = CtlRead<TvSetPropertiesRequest>(request);
    auto *word = reinterpret_cast<LONG volatile *>(&request.volume->properties);
    if (record.SetBits != 0) {
        InterlockedOr(word, (LONG)record.SetBits);
    }
    if (record.ClearBits != 0) {
        InterlockedAnd(word, (LONG)~record.ClearBits);
    }
    return STATUS_SUCCESS;
}

NTSTATUS SaveImage(CtlRequest &request)
{
    auto record = CtlRead<TvSaveImageRequest>(request);
    UNICODE_STRING view;
    PCUNICODE_STRING path = CtlPathView(request, sizeof(TvSaveImageRequest), record.PathLength, &view);
    // Bits 30 and 31 are the engine's own: a caller can neither claim an automatic save
    // nor open a path it names without its own access checked.
    ULONG flags = record.SaveFlags & ~(ULONG)(TV_SAVE_AUTOMATIC | TV_SAVE_PATH_GIVEN);
    if (path != nullptr) {
        flags |= TV_SAVE_PATH_GIVEN;
    }
    NTSTATUS status = VolSaveToImage(request.volume, flags, path);
    return NT_SUCCESS(status) ? STATUS_SUCCESS : status;
}

NTSTATUS GetAutoVolumes(CtlRequest &request, ULONG_PTR *information)
{
    TvAutoVolumeRecord *list = nullptr;
    ULONG count = 0;
    NTSTATUS status = AutoVolEnumerate(EngState.autoKey, &list, &count);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONGLONG needed = sizeof(TvAutoVolumeList);
    const UCHAR *at = reinterpret_cast<const UCHAR *>(list);
    for (ULONG i = 0; i < count; ++i) {
        TvAutoVolumeRecord head;
        RtlCopyMemory(&head, at, sizeof(head));
        ULONGLONG size = TvAutoVolumeRecordSize(head);
        needed += size;
        at += size;
    }
    status = TvCheckSizeQueryOutput(request.buffer, request.outputLength, needed, information);
    if (NT_SUCCESS(status) && request.outputLength != 0) {
        auto *out = static_cast<UCHAR *>(request.buffer);
        RtlCopyMemory(out, &count, sizeof(count));
        if (needed > sizeof(count)) {
            RtlCopyMemory(out + sizeof(count), list, (SIZE_T)(needed - sizeof(count)));
        }
    }
    if (list != nullptr) {
        PxFree(list);
    }
    return status;
}

NTSTATUS GetSettings(CtlRequest &request, ULONG_PTR *information)
{
    TvSettings settings = {EngState.userAccess != 0 ? TV_SETTING_USER_ACCESS : 0u};
    RtlCopyMemory(request.buffer, &settings, sizeof(settings));
    *information = sizeof(settings);
    return STATUS_SUCCESS;
}

// The registry keeps the value as it came; the engine only asks whether it is non-zero.
NTSTATUS SetSettings(CtlRequest &request)
{
    auto settings = CtlRead<TvSettings>(request);
    EngState.userAccess = settings.UserAccess != 0 ? 1 : 0;
    if (EngState.optionsKey != nullptr) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, u"AllowUserAccess");
        ZwSetValueKey(EngState.optionsKey, &name, 0, REG_DWORD, &settings.UserAccess, sizeof(settings.UserAccess));
    }
    return STATUS_SUCCESS;
}

NTSTATUS Serve(CtlRequest &request, ULONG_PTR *information)
{
    switch (request.code) {
    case IOCTL_TV_CREATE_IMAGE_FILE:
        return CtlCreateImageFile(request);
    case IOCTL_TV_MOUNT_IMAGE:
        return CtlMountImage(request, information);
    case IOCTL_TV_CREATE_MEMORY_VOLUME:
        return CtlCreateMemoryVolume(request, information);
    case IOCTL_TV_UNMOUNT:
        return CtlUnmount(request);
    case IOCTL_TV_SAVE_IMAGE:
        return SaveImage(request);
    case IOCTL_TV_GET_DEVICE_NAME:
        return GetDeviceName(request, information);
    case IOCTL_TV_REGISTER_CLIENT:
        return CtlRegisterClient(request.buffer, request.inputLength, request.mode);
    case IOCTL_TV_QUERY_VOLUME:
        return CtlQueryVolume(request, information);
    case IOCTL_TV_ENUM_VOLUMES:
        return EnumVolumes(request, information);
    case IOCTL_TV_SET_LINK:
        return CtlSetLink(request);
    case IOCTL_TV_GET_IMAGE_PATH:
        return CtlGetImageFilePath(request, information);
    case IOCTL_TV_SET_PROPERTIES:
        return SetProperties(request);
    case IOCTL_TV_ADD_AUTO_VOLUME:
        return CtlAddAutoVolume(request);
    case IOCTL_TV_GET_AUTO_VOLUMES:
        return GetAutoVolumes(request, information);
    case IOCTL_TV_DELETE_AUTO_VOLUME:
        // Only A-Z and a-z name a key; anything else is refused before the registry.
        return AutoVolDelete(EngState.autoKey, CtlRead<WCHAR>(request));
    case IOCTL_TV_DELETE_ALL_AUTO_VOLUMES:
        return AutoVolDeleteAll(EngState.autoKey);
    case IOCTL_TV_FORMAT_VOLUME:
        return CtlFormatVolume(request);
    case IOCTL_TV_SET_FLUSH_STATE: {
        auto record = CtlRead<TvFlushStateRequest>(request);
        return BackendSetAutoflush(request.volume, record.PeriodSeconds, record.SaveFlags);
    }
    case IOCTL_TV_RESIZE_VOLUME:
        return CtlResizeVolume(request, information);
    case IOCTL_TV_GET_SETTINGS:
        return GetSettings(request, information);
    case IOCTL_TV_SET_SETTINGS:
        return SetSettings(request);
    default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

} // namespace

PCUNICODE_STRING CtlPathView(const CtlRequest &request, ULONG offset, USHORT length, UNICODE_STRING *view)
{
    if (length == 0) {
        return nullptr;
    }
    view->Length = length;
    view->MaximumLength = length;
    view->Buffer = reinterpret_cast<PWCHAR>(static_cast<UCHAR *>(request.buffer) + offset);
    return view;
}

NTSTATUS CtlCopyLabel(const CtlRequest &request, ULONG offset, USHORT length, PCHAR *label)
{
    *label = static_cast<PCHAR>(PxAllocHook((SIZE_T)length + 1, PX_TAG_COPY, PagedPool));
    if (*label == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlCopyMemory(*label, static_cast<const UCHAR *>(request.buffer) + offset, length);
    (*label)[length] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS CtlDispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp)
{
    if (device != DispControlDevice) {
        NTSTATUS status = VolDispatchIrp(device, irp);
        return status == STATUS_PENDING ? status : Complete(irp, status, 0);
    }
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    CtlRequest request = {};
    request.code = stack->Parameters.DeviceIoControl.IoControlCode;
    request.buffer = irp->AssociatedIrp.SystemBuffer;
    request.inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    request.outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    request.mode = irp->RequestorMode;

    ControlRequestEnv env;
    TvRequest checked = {request.code, request.buffer, request.inputLength, request.outputLength};
    request.checks = TvCheckRequest(checked, env);
    request.volume = env.volume;
    ULONG_PTR information = 0;
    NTSTATUS status = request.checks.Status;
    if (NT_SUCCESS(status)) {
        status = Serve(request, &information);
    }
    VolReleaseHandle(&request.volume);
    return Complete(irp, status, NT_SUCCESS(status) ? information : 0);
}
