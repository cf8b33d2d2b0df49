// IOCTL_TV_ENUM_VOLUMES: the handles of the listed volumes, in handle-table order, or with
// TV_ENUM_RECORDS each one's handle and query record. A volume still waiting for its
// creator's first letter is the creator's alone to see.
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

// The records of the listed handles, read after the list lock is dropped with each volume
// referenced; a volume gone since, or still without its backend, is left out. The bytes
// written.
ULONG WriteRecords(const EnumContext &collect, UCHAR *out) {
    ULONG written = 0;
    for (ULONG i = 0; i < collect.count; i++) {
        ULONGLONG address = VolDecodeHandle(collect.handles[i]);
        if (!VolValidateHandle(address)) {
            continue;
        }
        TvVolume *volume = reinterpret_cast<TvVolume *>(address);
        if (volume->backend != nullptr) {
            TvVolumeRecord record = {};
            record.Handle = collect.handles[i];
            CtlReadVolumeInfo(volume, &record.Info);
            RtlCopyMemory(out + written, &record, sizeof(record));
            written += sizeof(record);
        }
        VolReleaseHandle(&volume);
    }
    return written;
}

} // namespace

NTSTATUS CtlEnumVolumes(CtlRequest &request, ULONG_PTR *information) {
    if (VolGlobals.handleTable == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG flags = 0;
    if (request.inputLength == sizeof(TvEnumVolumesRequest)) {
        flags = CtlRead<TvEnumVolumesRequest>(request).Flags;
    } else if (request.inputLength != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    if ((flags & ~TV_ENUM_RECORDS) != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    bool records = (flags & TV_ENUM_RECORDS) != 0;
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
        ULONGLONG needed = (ULONGLONG)collect.count * (records ? sizeof(TvVolumeRecord) : sizeof(ULONGLONG));
        status = TvCheckSizeQueryOutput(request.buffer, request.outputLength, needed, information);
        if (NT_SUCCESS(status) && request.outputLength != 0 && needed != 0) {
            if (records) {
                *information = WriteRecords(collect, static_cast<UCHAR *>(request.buffer));
            } else {
                RtlCopyMemory(request.buffer, collect.handles, (SIZE_T)needed);
            }
        }
    }
    if (collect.handles != nullptr) {
        PxFree(collect.handles);
    }
    return status;
}
