// The start-up work item: every auto volume recorded under "Options\Auto" is made again.
// Phase 1 builds the backends (loading images into memory) while new processes wait;
// phase 2 formats, creates and letters the volumes. A volume that fails is removed; the
// others still come up.
#include "startup/engine_globals.h"
#include "settings/settings_state.h"

#include "control/own_image.h"
#include "control/user_share.h"
#include "settings/auto_volume_owner.h"
#include "settings/auto_volumes.h"
#include "volume/autoflush.h"
#include "image/backend.h"
#include "formatting/format_store.h"
#include "formatting/format_mounted.h"
#include "letters/letters.h"
#include "volume/partition_walk.h"
#include "pool_string.h"
#include "protocol/bit_words.h"
#include "protocol/image_problem.h"
#include "security.h"
#include "volume/dispatch.h"
#include "volume/volume.h"
#include "volume/volume_handles.h"

namespace {

constexpr ULONG kMaxStartupVolumes = 26;

KEVENT StartupEvent;

// One auto volume on its way: its record, where its parts lie in the list, its backend.
struct StartupEntry {
    TvAutoVolumeRecord head;
    const UCHAR *label;
    const UCHAR *folders;
    PUNICODE_STRING path;  // pool copy, or null
    PUNICODE_STRING owner; // the storing user's SID string, or null: no user owns the volume
    TvBackend *backend;
};

// Processes made while the stores are loaded wait until they exist.
VOID EngWaitStartupProcessNotify(HANDLE, PEPROCESS) {
    KeWaitForSingleObject(&StartupEvent, Executive, KernelMode, FALSE, nullptr);
}

// A volume that does not come up says why in the log; the others still start.
void LogFailure(const TvAutoVolumeRecord &head, const char *reason, NTSTATUS status) {
    DbgPrint("tvengine: auto volume %C: did not start: %s (status 0x%08X)\n", head.DriveLetter, reason, (ULONG)status);
}

// The image of a definition an ordinary user stored is opened with that user's rights,
// never with the engine's: its volume comes up only while the user may still open the
// file. Definitions stored by administrators and by the engine itself carry no owner; one
// whose owner cannot be read or is no user's SID makes no volume. Definitions stay stored
// either way. The owner is kept: the volume will be that user's.
NTSTATUS CreateBackend(StartupEntry &entry, const char **reason) {
    const TvAutoVolumeRecord &head = entry.head;
    bool memory = (head.MountFlags & TV_MOUNT_MEMORY) != 0;
    ULONG numaNode = memory ? head.NumaNodeIndex : 0;
    ULONGLONG size = memory ? head.VolumeSize : 0;
    ULONG problem = TV_PROBLEM_EARLY;
    *reason = entry.path != nullptr ? "its image cannot be opened or loaded" : "its memory cannot be reserved";
    NTSTATUS status = SettingsQueryAutoVolumeOwner(SettingsState.autoKey, head.DriveLetter, &entry.owner);
    if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
        return ImgCreateBackend(head.MountFlags, numaNode, size, entry.path, &entry.backend, &problem);
    }
    if (!NT_SUCCESS(status)) {
        *reason = "its owner cannot be read";
        return status;
    }
    if (entry.path == nullptr) {
        return ImgCreateBackend(head.MountFlags, numaNode, size, nullptr, &entry.backend, &problem);
    }
    return SettingsCreateOwnedBackend(entry.owner, head.MountFlags, numaNode, size, entry.path, &entry.backend,
                                      &problem);
}

// The record's owner, as a SID the volume can take; null when no user owns it.
NTSTATUS OwnerSid(const StartupEntry &entry, PSID *sid) {
    *sid = nullptr;
    return entry.owner != nullptr ? PxSidFromString(entry.owner, sid) : STATUS_SUCCESS;
}

bool BuildBackend(StartupEntry &entry) {
    const TvAutoVolumeRecord &head = entry.head;
    if ((head.MountFlags & AUTOVOL_MOUNT_NOT_AT_START) != 0) {
        return false;
    }
    // Stored before such definitions were refused: it stays stored, and the log says why
    // nothing comes up for it.
    WCHAR additional[TV_MAX_ADDITIONAL_LETTERS];
    RtlCopyMemory(additional, head.AdditionalLetters, sizeof(additional));
    ULONG count =
        head.AdditionalLetterCount < TV_MAX_ADDITIONAL_LETTERS ? head.AdditionalLetterCount : TV_MAX_ADDITIONAL_LETTERS;
    WCHAR system = SettingsSystemDriveLetterIn(head.DriveLetter, additional, count);
    if (system != 0) {
        DbgPrint("tvengine: auto volume %C: is skipped: %C: is the system drive\n", head.DriveLetter, system);
        return false;
    }
    NTSTATUS status = STATUS_SUCCESS;
    const char *reason = "its image path cannot be copied";
    if (head.PathLength != 0) {
        status = PxAllocUnicodeString(&entry.path, reinterpret_cast<const WCHAR *>(entry.label + head.LabelLength),
                                      head.PathLength, head.PathLength);
    }
    if (NT_SUCCESS(status)) {
        status = CreateBackend(entry, &reason);
    }
    if (!NT_SUCCESS(status)) {
        LogFailure(head, reason, status);
        return false;
    }
    return true;
}

// FAT32 on a volume too small for it comes up as FAT12/16.
NTSTATUS FormatStore(StartupEntry &entry, ULONG *flags) {
    const TvAutoVolumeRecord &head = entry.head;
    PCHAR label = static_cast<PCHAR>(PxAllocHook((SIZE_T)head.LabelLength + 1, PX_TAG_COPY, PagedPool));
    if (label == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlCopyMemory(label, entry.label, head.LabelLength);
    label[head.LabelLength] = 0;
    NTSTATUS status = STATUS_SUCCESS;
    ULONGLONG offset = 0;
    if ((*flags & TV_MOUNT_HARD_DISK) != 0) {
        status = ImgWritePartitionTable(entry.backend);
        *flags &= ~(ULONG)TV_MOUNT_FRESH_LAYOUT;
        offset = StoreGetSectorSize(entry.backend->store);
    }
    ULONG options = head.FileSystem == TV_FS_NTFS && (*flags & TV_MOUNT_COMPRESS_ROOT) != 0 ? 1 : 0;
    if (NT_SUCCESS(status)) {
        status = FormattingFormatStore(entry.backend->store, options, head.FileSystem, label, offset, 0);
        if (!NT_SUCCESS(status) && head.FileSystem == TV_FS_FAT32) {
            status = FormattingFormatStore(entry.backend->store, options, TV_FS_FAT, label, offset, 0);
        }
    }
    PxFree(label);
    return status;
}

// Each entry is a u16 byte length and that many bytes of UTF-16; an entry that does not
// fit ends the list.
void CreateInitialFolders(const StartupEntry &entry, TvVolume *volume) {
    ULONG at = 0;
    ULONG length = entry.head.FoldersLength;
    while (length - at >= sizeof(USHORT)) {
        USHORT bytes;
        RtlCopyMemory(&bytes, entry.folders + at, sizeof(bytes));
        at += sizeof(USHORT);
        if (bytes > length - at) {
            break;
        }
        PUNICODE_STRING folder = nullptr;
        if (NT_SUCCESS(PxAllocUnicodeString(&folder, reinterpret_cast<const WCHAR *>(entry.folders + at), bytes & ~1u,
                                            bytes & ~1u))) {
            if ((VolState(volume) & TV_STATE_PORT_DISK) != 0) {
                VolForEachDiskVolume(volume, FormattingCreateFoldersCallback, folder);
            } else {
                FormattingCreateInitialFolders(volume->deviceName, folder);
            }
            PxFreeString(&folder);
        }
        at += bytes;
    }
}

// An auto volume's saves that run without a caller pass the checks a live request for them
// makes (control/own_image.h): a volume whose image cannot take them (none, or a VHD or
// VHDX, which is not written back) comes up without them, and the log says so. Its
// definition stays stored as it is.
void ApplyProperties(const TvAutoVolumeRecord &head, TvVolume *volume) {
    ULONG properties = head.Properties;
    ULONG saves = properties & (TV_PROPERTY_SAVE_AT_SHUTDOWN | TV_PROPERTY_SAVE_AT_SLEEP);
    NTSTATUS status = saves != 0 ? CtlOwnImageWritable(volume) : STATUS_SUCCESS;
    if (!NT_SUCCESS(status)) {
        properties &= ~saves;
        DbgPrint("tvengine: auto volume %C: comes up without saving at shutdown: its image cannot take the save "
                 "(status 0x%08X)\n",
                 head.DriveLetter != 0 ? head.DriveLetter : u'-', (ULONG)status);
    }
    if (properties != 0) {
        InterlockedOr(reinterpret_cast<LONG volatile *>(&volume->properties), (LONG)properties);
    }
}

void ApplyAutoflush(const TvAutoVolumeRecord &head, TvVolume *volume) {
    NTSTATUS status = head.AutoflushPeriod != 0 ? CtlOwnImageWritable(volume) : STATUS_SUCCESS;
    if (NT_SUCCESS(status)) {
        status = VolSetAutoflush(volume, head.AutoflushPeriod, head.AutoflushFlags);
    }
    if (!NT_SUCCESS(status)) {
        DbgPrint("tvengine: auto volume %C: comes up without autoflush every %u s: its image cannot take the save "
                 "(status 0x%08X)\n",
                 head.DriveLetter != 0 ? head.DriveLetter : u'-', head.AutoflushPeriod, (ULONG)status);
    }
}

// reason: what failed, for the log.
NTSTATUS BringUp(StartupEntry &entry, TvVolume **out, const char **reason) {
    const TvAutoVolumeRecord &head = entry.head;
    ULONG flags = head.MountFlags;
    bool memory = (flags & TV_MOUNT_MEMORY) != 0;
    // A load-only volume keeps no binding to its image, so nothing saves into it.
    bool bound = entry.path != nullptr && memory && (flags & TV_MOUNT_LOAD_ONLY) == 0;
    NTSTATUS status = STATUS_SUCCESS;
    // A volume loaded from an image holds the image's data: it is never formatted over.
    if (head.FileSystem != 0 && !(memory && entry.path != nullptr)) {
        flags |= TV_MOUNT_FRESH_LAYOUT;
        if (memory) {
            *reason = "its file system cannot be made";
            status = FormatStore(entry, &flags);
        }
    }
    PSID owner = nullptr;
    if (NT_SUCCESS(status)) {
        *reason = "its owner cannot be read";
        status = OwnerSid(entry, &owner);
    }
    TvVolume *volume = nullptr;
    if (NT_SUCCESS(status)) {
        *reason = "its disk cannot be created";
        status = VolDispCreateVolume(entry.backend, flags, &volume);
    }
    if (!NT_SUCCESS(status)) {
        if (owner != nullptr) {
            PxFree(owner);
        }
        return status;
    }
    *out = volume; // the backend is the volume's from here on
    if (owner != nullptr) {
        CtlGiveCountedOwner(volume, owner);
    }
    bool portDisk = (flags & TV_MOUNT_HARD_DISK) != 0;
    if (portDisk) {
        LettersRemove(volume, LETTERS_ALL_PARTITIONS);
    }
    ApplyProperties(head, volume);
    if (head.DriveLetter != 0) {
        WCHAR additional[TV_MAX_ADDITIONAL_LETTERS];
        RtlCopyMemory(additional, head.AdditionalLetters, sizeof(additional));
        *reason = "its letters cannot be given";
        status = portDisk ? LettersAssign(volume, LETTERS_ALL_PARTITIONS, head.DriveLetter, additional,
                                          head.AdditionalLetterCount, 0, 0, nullptr)
                          : LettersAssign(volume, 0, head.DriveLetter, nullptr, 0, 0, 0, nullptr);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    if ((flags & TV_MOUNT_COMPRESS_ROOT) != 0 && portDisk) {
        VolForEachDiskVolume(volume, FormattingCompressRootCallback, nullptr);
    } else if ((flags & TV_MOUNT_COMPRESS_ROOT) != 0) {
        FormattingCompressRoot(volume->device);
    }
    CreateInitialFolders(entry, volume);
    if (bound) {
        ApplyAutoflush(head, volume);
    }
    return status;
}

void CreateVolume(StartupEntry &entry) {
    TvVolume *volume = nullptr;
    const char *reason = "";
    NTSTATUS status = BringUp(entry, &volume, &reason);
    if (NT_SUCCESS(status)) {
        return;
    }
    LogFailure(entry.head, reason, status);
    if (volume != nullptr) {
        // Its backend goes with it, when the monitor reaps it. The monitor may reap it as soon
        // as the removal has run, so the removal holds a reference of its own.
        if (VolTryReference(volume)) {
            VolRequestRemoval(volume, TRUE);
            VolRelease(volume);
        }
    } else {
        ImgReleaseBackend(&entry.backend);
    }
}

} // namespace

void EngStartupWorkItem(PVOID) {
    KeInitializeEvent(&StartupEvent, NotificationEvent, FALSE);
    bool notify = NT_SUCCESS(PxRegisterProcessNotify(EngWaitStartupProcessNotify));
    TvAutoVolumeRecord *list = nullptr;
    ULONG count = 0;
    StartupEntry entries[kMaxStartupVolumes] = {};
    ULONG kept = 0;
    if (NT_SUCCESS(SettingsEnumerateAutoVolumes(SettingsState.autoKey, &list, &count))) {
        const UCHAR *at = reinterpret_cast<const UCHAR *>(list);
        for (ULONG i = 0; i < count && i < kMaxStartupVolumes; ++i) {
            StartupEntry &entry = entries[kept];
            RtlCopyMemory(&entry.head, at, sizeof(entry.head));
            entry.label = at + sizeof(TvAutoVolumeRecord);
            entry.folders = entry.label + entry.head.LabelLength + entry.head.PathLength;
            at += TvAutoVolumeRecordSize(entry.head);
            if (BuildBackend(entry)) {
                ++kept;
            } else {
                PxFreeString(&entry.path);
                PxFreeString(&entry.owner);
                entry = {};
            }
        }
    }
    KeSetEvent(&StartupEvent, IO_NO_INCREMENT, FALSE);
    for (ULONG i = 0; i < kept; ++i) {
        CreateVolume(entries[i]);
        PxFreeString(&entries[i].path);
        PxFreeString(&entries[i].owner);
    }
    if (list != nullptr) {
        PxFree(list);
    }
    if (notify) {
        PxRegisterProcessNotify(nullptr);
    }
    KeSetEvent(&EngState.startupDone, IO_NO_INCREMENT, FALSE);
}
