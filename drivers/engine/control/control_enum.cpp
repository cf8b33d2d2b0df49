// IOCTL_TV_ENUM_VOLUMES: the handles of the listed volumes, in handle-table order. A
// volume still waiting for its creator's first letter is the creator's alone to see.
#include "control/control_handlers.h"
#include "pool.h"
#include "protocol/bit_words.h"
#include "volume/volume.h"
#include "volume/volume_handles.h"

namespace {

constexpr ULONG kEnumTag = PxTag("Xqla");

struct EnumContext {
    PEPROCESS caller;
    ULONGLONG *handles;
    ULONG capacity;
    ULONG count;
};

LONG CollectListed(PVOID context, TvVolume *volume) {
    auto *collect = static_cast<EnumContext *>(context);
    if (collect->count == collect->capacity) {
        return 0;
    }
    if ((VolState(volume) & TV_STATE_LISTED) != 0 && VolVisibleTo(volume, collect->caller)) {
        collect->handles[collect->count++] = VolToHandle(volume);
    }
    return 1;
}

} // namespace

NTSTATUS CtlEnumVolumes(CtlRequest &request, ULONG_PTR *information) {
    if (VolGlobals.handleTable == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    EnumContext collect = {PsGetCurrentProcess(), nullptr, 0, 0};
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
