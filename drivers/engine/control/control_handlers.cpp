/*
 * Serves the requests that create an image file, query a volume, set or delete its letters, report
 * its image path and store an automatic volume, and holds the administrator test and the control
 * device's removal. A handler copies the fixed record out of request.buffer first; label, path and
 * folders follow it at offsets added up from the record's lengths. The same buffer carries the
 * reply, so input must be read before output is written. Handlers that work on a volume find it in
 * request.volume and leave its release to the dispatcher.
 */
#include "control/control_handlers.h"

#include "settings/auto_volume_owner.h"
#include "settings/auto_volumes.h"
#include "image/backend.h"
#include "device.h"
#include "volume/dispatch.h"
#include "dos_path.h"
#include "startup/engine_globals.h"
#include "file_delete.h"
#include "formatting/format_store.h"
#include "control/fs_codes.h"
#include "image/image_file.h"
#include "letters/letters.h"
#include "paths.h"
#include "pool.h"
#include "protocol/bit_words.h"
#include "protocol/control_codes.h"
#include "symlinks.h"
#include "volume/volume.h"
#include "volume/volume_handles.h"

namespace {

// Only a status PxIsNotFoundStatus recognises means absent. Any other failure counts as present,
// so a file that cannot be queried is not overwritten unasked.
bool PathExists(PCUNICODE_STRING path)
{
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, const_cast<PUNICODE_STRING>(path),
                               OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    FILE_NETWORK_OPEN_INFORMATION info;
    return !PxIsNotFoundStatus(ZwQueryFullAttributesFile(&attributes, &info));
}

// A native image of kind 1, or of kind 2 with a partition table, formatted as asked.
NTSTATUS CreateNativeImage(PCUNICODE_STRING path, const TvCreateImageFileRequest &head, PCSTR label)
{
    TvBackend *backend = nullptr;
    NTSTATUS status = BackendCreateImageFile(path, head.Kind, head.VolumeSize, &backend);
    if (!NT_SUCCESS(status)) {
        return status; // a file that did not exist before is gone again
    }
    ULONGLONG offset = 0;
    if (head.Kind == TV_IMAGE_FILE_NATIVE_PARTITIONED) {
        status = BackendWritePartitionTable(backend);
        // The file system starts one sector in, behind the partition table: at byte 512 with
        // 512-byte sectors. An image without a table is formatted from byte 0.
        offset = StoreGetSectorSize(backend->store);
    }
    if (NT_SUCCESS(status)) {
        status = FmtFormatVolume(backend->store, 0, head.FormatSpec, label, offset, 0);
    }
    // Released on success and failure alike, and before the delete below opens the path again.
    BackendRelease(&backend);
    if (!NT_SUCCESS(status)) {
        // The file was made or overwritten here: it goes, through an open checked against
        // the caller like the one that made it.
        PxDeleteFile(path);
    }
    return status;
}

} // namespace

// Judges the thread's impersonation token if it has one, else the process token. The token pointer
// is borrowed from the captured context, so it is used only between the lock and the unlock.
BOOLEAN CtlCallerIsAdmin()
{
    SECURITY_SUBJECT_CONTEXT subject;
    SeCaptureSubjectContext(&subject);
    SeLockSubjectContext(&subject);
    PACCESS_TOKEN token = SeQuerySubjectContextToken(&subject);
    BOOLEAN admin = token != nullptr && SeTokenIsAdmin(token);
    SeUnlockSubjectContext(&subject);
    SeReleaseSubjectContext(&subject);
    return admin;
}

NTSTATUS CtlCreateImageFile(CtlRequest &request)
{
    auto head = CtlRead<TvCreateImageFileRequest>(request);
    UNICODE_STRING view;
    PCUNICODE_STRING path = CtlPathView(request, sizeof(head), head.PathLength, &view);
    NTSTATUS status;
    // An existing file stops the request before the label is copied or anything is created, unless
    // Overwrite is nonzero.
    if (PathExists(path) && head.Overwrite == 0) {
        status = STATUS_OBJECT_NAME_COLLISION;
    } else {
        PCHAR label = nullptr;
        // The label follows the path: with a PathLength of 40 it starts 40 bytes after the record.
        status = CtlCopyLabel(request, sizeof(head) + head.PathLength, head.LabelLength, &label);
        if (NT_SUCCESS(status)) {
            // VHDX images come with the virtual-disk writer; until then nothing is touched.
            status = head.Kind == TV_IMAGE_FILE_VHDX ? STATUS_NOT_SUPPORTED : CreateNativeImage(path, head, label);
            PxFree(label);
        }
    }
    // The request is not echoed back.
    RtlZeroMemory(request.buffer, request.inputLength);
    return status;
}

NTSTATUS CtlQueryVolume(CtlRequest &request, ULONG_PTR *information)
{
    TvVolume *volume = request.volume;
    // Zeroed so that fields not filled below reach the caller as 0 rather than as stale stack
    // bytes.
    TvVolumeInfo info = {};
    info.State = VolState(volume);
    // An atomic read: comparing with 0 and storing 0 never changes the value. Properties of 5
    // return 5 and stay 5.
    info.Properties = (ULONG)InterlockedCompareExchange(reinterpret_cast<LONG volatile *>(&volume->properties), 0, 0);
    info.Size = StoreGetSize(volume->backend->store);
    info.DriveLetter = volume->letter;
    info.SessionId = volume->sessionId;
    RtlCopyMemory(&info.LogonId, &volume->logonId, sizeof(info.LogonId));
    info.SessionLocal = volume->sessionLocal;
    info.AdditionalLetterCount = volume->extraLetterCount;
    RtlCopyMemory(info.AdditionalLetters, volume->extraLetters, sizeof(info.AdditionalLetters));
    ULONGLONG chunkCapacity, allocatedChunks, allocatedBytes, emptyChunks, releasedChunks, releasedBytes, passes;
    ULONG lastPassMs;
    // The counters are copied only if the backend reports them. TV_STATE_STORE_STATISTICS then
    // tells the caller that a zero is a real count and not a missing one.
    if (BackendGetStatistics(volume->backend, &chunkCapacity, &allocatedChunks, &allocatedBytes, &emptyChunks,
                             &releasedChunks, &releasedBytes, &passes, &lastPassMs)) {
        info.ChunkCapacity = chunkCapacity;
        info.AllocatedChunks = allocatedChunks;
        info.AllocatedBytes = allocatedBytes;
        info.EmptyChunks = emptyChunks;
        info.ReleasedChunks = releasedChunks;
        info.ReleasedBytes = releasedBytes;
        info.ReleasePasses = passes;
        info.LastPassMs = lastPassMs;
        info.State |= TV_STATE_STORE_STATISTICS;
        if (StoreDiscardEnabled(volume->backend->store)) {
            info.State |= TV_STATE_STORE_DISCARDS;
        }
    }
    RtlCopyMemory(request.buffer, &info, sizeof(info));
    *information = sizeof(info);
    return STATUS_SUCCESS;
}

NTSTATUS CtlSetLink(CtlRequest &request)
{
    auto link = CtlRead<TvLinkRequest>(request);
    TvVolume *volume = request.volume;
    if (link.Operation == TV_LINK_CREATE) {
        // Letters are not replaced in place: the old ones must be deleted before a create is
        // accepted.
        if ((VolState(volume) & TV_STATE_HAS_LETTERS) != 0) {
            return STATUS_TOO_MANY_LINKS;
        }
        // Letters need a device name to refer to, except on a port disk, which does without one.
        if (volume->deviceName == nullptr && (VolState(volume) & TV_STATE_PORT_DISK) == 0) {
            return STATUS_INVALID_DEVICE_STATE;
        }
        LUID logonId;
        RtlCopyMemory(&logonId, &link.LogonId, sizeof(logonId));
        WCHAR additional[TV_MAX_ADDITIONAL_LETTERS];
        RtlCopyMemory(additional, link.AdditionalLetters, sizeof(additional));
        // The session is that of the calling process, not a value from the request; the logon id
        // does come from the request.
        NTSTATUS status = MountAssignLetters(volume, link.PartitionSelector, link.DriveLetter, additional,
                                             link.AdditionalLetterCount, link.SessionLocal,
                                             PsGetCurrentProcessSessionId(), &logonId);
        return NT_SUCCESS(status) ? STATUS_SUCCESS : status;
    }
    if (link.Operation != TV_LINK_DELETE) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Deleting from a volume without letters is no error: it goes on to the removal test below and
    // succeeds.
    if (volume->linkName != nullptr && (VolState(volume) & TV_STATE_HAS_LETTERS) != 0) {
        NTSTATUS status = MountRemoveLetters(volume, link.PartitionSelector);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    KIRQL irql;
    // The lock covers only the reading of the state. It is released before the removal is
    // requested, since a spin lock holds the thread at DISPATCH_LEVEL.
    KeAcquireSpinLock(&volume->lock, &irql);
    ULONG state = VolState(volume);
    KeReleaseSpinLock(&volume->lock, irql);
    // Unmounted while it still had letters: now that they are gone, so is the volume.
    if ((state & (TV_STATE_LISTED | TV_STATE_HAS_LETTERS)) == 0) {
        VolRequestRemoval(volume, volume->forcedRemoval);
    }
    return STATUS_SUCCESS;
}

NTSTATUS CtlGetImageFilePath(CtlRequest &request, ULONG_PTR *information)
{
    TvVolume *volume = request.volume;
    TvBackend *backend = volume->backend;
    PUNICODE_STRING path = nullptr;
    NTSTATUS status;
    // The open file object is preferred; the stored path serves only when no file is held open.
    if (backend->imageFile != nullptr) {
        status = PxGetDosPathOfFile(static_cast<PFILE_OBJECT>(backend->imageFile), 0, 0, &path);
    } else if (backend->imagePath != nullptr) {
        status = PxGetDosPathOfName(backend->imagePath, &path);
    } else {
        // A memory volume without an image is a valid answer: success, with the byte count left at
        // the dispatcher's 0.
        return (VolState(volume) & TV_STATE_MEMORY) != 0 ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_STATE;
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The reply is a USHORT byte count and the characters, with no terminator. An 8-character path
    // has a Length of 16 and needs 18 bytes.
    status = TvCheckSizeQueryOutput(request.buffer, request.outputLength, sizeof(USHORT) + (ULONG)path->Length,
                                    information);
    // An output length of 0 only asks for the size, so nothing is copied then.
    if (NT_SUCCESS(status) && request.outputLength != 0) {
        auto *out = static_cast<UCHAR *>(request.buffer);
        USHORT length = path->Length;
        RtlCopyMemory(out, &length, sizeof(length));
        RtlCopyMemory(out + sizeof(length), path->Buffer, length);
    }
    // Reached with or without a copy, so a size query or a buffer that is too small does not leak
    // the string.
    PxFreeString(&path);
    return status;
}

NTSTATUS CtlAddAutoVolume(CtlRequest &request)
{
    auto head = CtlRead<TvAutoVolumeRecord>(request);
    const UCHAR *parts = static_cast<const UCHAR *>(request.buffer) + sizeof(head);
    // Points into the request buffer without copying and has no terminator of its own, so the
    // buffer must stay intact until the save below is done.
    ANSI_STRING labelView = {head.LabelLength, head.LabelLength, reinterpret_cast<PCHAR>(const_cast<UCHAR *>(parts))};
    UNICODE_STRING pathView;
    PCUNICODE_STRING path = CtlPathView(request, sizeof(head) + head.LabelLength, head.PathLength, &pathView);
    // Label, path and folders lie back to back. With a label of 4 bytes and a path of 20, the path
    // starts 4 bytes after the record and the folders 24.
    const UCHAR *folders = parts + head.LabelLength + head.PathLength;

    // Every boot opens the image again: only a file the requester may read, and write when
    // the volume writes back, is accepted, and an ordinary user's definition remembers who stored it. The
    // engine's own callers run in the System process.
    PUNICODE_STRING owner = nullptr;
    if (PsGetCurrentProcess() != PsInitialSystemProcess) {
        // A definition without an image path has no file to check.
        if (path != nullptr) {
            NTSTATUS status = AutoVolCheckImageAccess(path, head.MountFlags);
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
        // For an administrator owner stays null, as it does for callers in the System process, and
        // the definition is saved without one.
        if (!CtlCallerIsAdmin()) {
            NTSTATUS status = AutoVolCallerSid(&owner);
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
    }
    WCHAR additional[TV_MAX_ADDITIONAL_LETTERS];
    RtlCopyMemory(additional, head.AdditionalLetters, sizeof(additional));
    // TV_MOUNT_FROM_REQUEST is masked off so that this request's mark is not stored with the
    // definition. Empty label and folders are passed as null, not as pointers to zero bytes.
    NTSTATUS status = AutoVolSave(EngState.autoKey, head.DriveLetter, additional,
                                  head.AdditionalLetterCount, head.MountFlags & ~(ULONG)TV_MOUNT_FROM_REQUEST,
                                  head.NumaNodeIndex, head.Properties, head.VolumeSize, head.FileSystem,
                                  head.LabelLength != 0 ? &labelView : nullptr, path,
                                  head.FoldersLength != 0 ? folders : nullptr, head.FoldersLength,
                                  head.AutoflushFlags, head.AutoflushPeriod, owner);
    PxFreeString(&owner);
    return status;
}

// Returns at once when there is no device. The link is deleted first, so that no new open by that
// name can arrive while the device is being detached and deleted.
void EngDeleteControlDevice()
{
    if (DispControlDevice == nullptr) {
        return;
    }
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, TV_CONTROL_LINK_NAME);
    IoDeleteSymbolicLink(&link);
    PxDetachDelete(&DispControlDevice);
}
