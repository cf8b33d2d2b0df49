// IOCTL_TV_ADD_AUTO_VOLUME, IOCTL_TV_GET_AUTO_VOLUMES, IOCTL_TV_DELETE_AUTO_VOLUME and
// IOCTL_TV_DELETE_ALL_AUTO_VOLUMES: the definitions the engine makes again at every boot.
#include "control/control_caller.h"
#include "control/control_handlers.h"
#include "pool.h"
#include "pool_string.h"
#include "protocol/bit_words.h"
#include "settings/auto_volume_owner.h"
#include "settings/auto_volumes.h"
#include "settings/settings_state.h"

// A requester outside the System process must be able to open the image as the volume
// would use it (the open is checked against the requester); an ordinary user is recorded
// as the definition's owner.
NTSTATUS CtlAddAutoVolume(CtlRequest &request, ULONG_PTR *) {
    auto head = CtlRead<TvAutoVolumeRecord>(request);
    const UCHAR *parts = static_cast<const UCHAR *>(request.buffer) + sizeof(head);
    ANSI_STRING labelView = {head.LabelLength, head.LabelLength, reinterpret_cast<PCHAR>(const_cast<UCHAR *>(parts))};
    UNICODE_STRING pathView;
    PCUNICODE_STRING path = CtlPathView(request, sizeof(head) + head.LabelLength, head.PathLength, &pathView);
    const UCHAR *folders = parts + head.LabelLength + head.PathLength;

    // Every boot opens the image again: only a file the requester may read, and write when
    // the volume writes back, is accepted, and an ordinary user's definition remembers who stored it. The
    // engine's own callers run in the System process.
    PUNICODE_STRING owner = nullptr;
    if (PsGetCurrentProcess() != PsInitialSystemProcess) {
        if (path != nullptr) {
            NTSTATUS status = SettingsCheckImageAccess(path, head.MountFlags);
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
        if (!CtlCallerIsAdmin()) {
            NTSTATUS status = SettingsCallerSid(&owner);
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
    }
    WCHAR additional[TV_MAX_ADDITIONAL_LETTERS];
    RtlCopyMemory(additional, head.AdditionalLetters, sizeof(additional));
    NTSTATUS status =
        SettingsSaveAutoVolume(SettingsState.autoKey, head.DriveLetter, additional, head.AdditionalLetterCount,
                               head.MountFlags & ~(ULONG)TV_MOUNT_FROM_REQUEST, head.NumaNodeIndex, head.Properties,
                               head.VolumeSize, head.FileSystem, head.LabelLength != 0 ? &labelView : nullptr, path,
                               head.FoldersLength != 0 ? folders : nullptr, head.FoldersLength, head.AutoflushFlags,
                               head.AutoflushPeriod, owner);
    PxFreeString(&owner);
    return status;
}

NTSTATUS CtlGetAutoVolumes(CtlRequest &request, ULONG_PTR *information) {
    TvAutoVolumeRecord *list = nullptr;
    ULONG count = 0;
    NTSTATUS status = SettingsEnumerateAutoVolumes(SettingsState.autoKey, &list, &count);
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

// Only A-Z and a-z name a key; anything else is refused before the registry. Only the
// definition's owner or an administrator gets here (the request's checks).
NTSTATUS CtlDeleteAutoVolume(CtlRequest &request, ULONG_PTR *) {
    return SettingsDeleteAutoVolume(SettingsState.autoKey, CtlRead<WCHAR>(request));
}

// An ordinary user's "all" is every definition that user stored.
NTSTATUS CtlDeleteAllAutoVolumes(CtlRequest &request, ULONG_PTR *) {
    if (CtlCallerIsKernel(request.mode) || CtlCallerIsAdmin()) {
        return SettingsDeleteAllAutoVolumes(SettingsState.autoKey);
    }
    for (WCHAR letter = u'A'; letter <= u'Z'; letter++) {
        if (SettingsAutoVolumeDefined(SettingsState.autoKey, letter) &&
            SettingsCallerOwnsAutoVolume(SettingsState.autoKey, letter)) {
            NTSTATUS status = SettingsDeleteAutoVolume(SettingsState.autoKey, letter);
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
    }
    return STATUS_SUCCESS;
}
