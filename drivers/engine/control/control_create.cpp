// IOCTL_TV_MOUNT_IMAGE and IOCTL_TV_CREATE_MEMORY_VOLUME: the request succeeds whenever
// its checks passed; the creation's own outcome travels in TvCreateResult.
#include "image/backend.h"
#include "control/control_handlers.h"
#include "control/user_share.h"
#include "control/volume_owner.h"
#include "formatting/format_store.h"
#include "formatting/format_mounted.h"
#include "image/image_header.h"
#include "letters/letters.h"
#include "volume/partition_walk.h"
#include "pool.h"
#include "protocol/bit_words.h"
#include "protocol/image_problem.h"
#include "security.h"
#include "vd_kernel_io.h"
#include "volume/dispatch.h"
#include "volume/volume.h"
#include "volume/volume_handles.h"
#include "reply_record.h"

namespace {

// Zeroes the whole output first: only the record reaches the caller.
NTSTATUS WriteResult(CtlRequest &request, NTSTATUS status, TvVolume *volume, ULONG problem, ULONG_PTR *information) {
    RtlZeroMemory(request.buffer, request.outputLength);
    TvCreateResult result = {status, volume != nullptr ? VolToHandle(volume) : 0, problem};
    PxCopyReply(request.buffer, result);
    *information = sizeof(result);
    return STATUS_SUCCESS;
}

// The problem code of a failed native probe: a stage it reached (1 wrong magic, 4 wrong
// version), else a size no native image has (3), else the file itself (7).
ULONG ProbeProblem(NTSTATUS status, ULONG stage) {
    if (stage != TV_PROBLEM_EARLY) {
        return stage;
    }
    return status == STATUS_FILE_CORRUPT_ERROR ? TV_PROBLEM_SIZE_MISMATCH : TV_PROBLEM_PATH_OR_FILE;
}

// The system gave the new port disk's volumes letters of its own; the caller assigns them.
void DropSystemLetters(TvVolume *volume, ULONG mountFlags) {
    if ((mountFlags & TV_MOUNT_HARD_DISK) != 0) {
        LettersRemove(volume, LETTERS_ALL_PARTITIONS);
    }
}

// The volume belongs to the user whose request made it (the caller's impersonation token
// first, else its process's) before the creator learns its handle; until then only
// administrators and the kernel may change it. Owned, it counts in its owner's share in
// place of the request's claim.
NTSTATUS CreateOwnedVolume(TvBackend *backend, ULONG mountFlags, CtlShareClaim *claim, TvVolume **volume) {
    PSID owner = nullptr;
    NTSTATUS status = PxGetCallerUserSid(&owner);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // A client process's volume waits for its first letter from that process, and goes
    // with the process if it never gets one.
    if (PsGetCurrentProcess() != PsInitialSystemProcess) {
        mountFlags |= VOL_MOUNT_AWAIT_LETTER;
    }
    status = VolDispCreateVolume(backend, mountFlags, volume);
    if (!NT_SUCCESS(status)) {
        PxFree(owner);
        return status;
    }
    CtlSettleUserShare(claim, *volume, owner);
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS CtlMountImage(CtlRequest &request, ULONG_PTR *information) {
    if (!NT_SUCCESS(request.checks.CreateStatus)) {
        return WriteResult(request, request.checks.CreateStatus, nullptr, request.checks.Problem, information);
    }
    auto head = CtlRead<TvMountImageRequest>(request);
    UNICODE_STRING view;
    PCUNICODE_STRING path = CtlPathView(request, sizeof(TvMountImageRequest), head.PathLength, &view);
    ULONG problem = TV_PROBLEM_EARLY;
    NTSTATUS status = STATUS_SUCCESS;
    if ((head.MountFlags & TV_MOUNT_RAW_IMAGE) == 0) {
        TvImageHeader header;
        status = ImgOpenAndProbe(path, &header, &problem);
        if (!NT_SUCCESS(status)) {
            problem = ProbeProblem(status, problem);
        }
    }
    CtlShareClaim claim = {};
    if (NT_SUCCESS(status)) {
        status = CtlClaimUserShare(request.mode, 1, 0, &claim);
    }
    TvBackend *backend = nullptr;
    if (NT_SUCCESS(status)) {
        status = ImgCreateBackend(head.MountFlags | TV_MOUNT_FROM_REQUEST, 0, 0, path, &backend, &problem);
    }
    TvVolume *volume = nullptr;
    if (NT_SUCCESS(status)) {
        status = CreateOwnedVolume(backend, head.MountFlags, &claim, &volume);
    }
    CtlReturnUserShare(&claim);
    if (NT_SUCCESS(status)) {
        DropSystemLetters(volume, head.MountFlags);
    } else {
        ImgReleaseBackend(&backend);
    }
    return WriteResult(request, status, volume, problem, information);
}

NTSTATUS CtlCreateMemoryVolume(CtlRequest &request, ULONG_PTR *information) {
    if (!NT_SUCCESS(request.checks.CreateStatus)) {
        return WriteResult(request, request.checks.CreateStatus, nullptr, request.checks.Problem, information);
    }
    auto head = CtlRead<TvCreateMemoryVolumeRequest>(request);
    ULONG flags = head.MountFlags;
    UNICODE_STRING view;
    PCUNICODE_STRING path = CtlPathView(request, sizeof(TvCreateMemoryVolumeRequest), head.PathLength, &view);
    ULONG problem = TV_PROBLEM_EARLY;
    NTSTATUS status = STATUS_SUCCESS;
    PCHAR label = nullptr;
    // A volume loaded from an image holds the image's data: it is never formatted over.
    ULONG spec = path == nullptr ? head.FormatSpec : 0;
    if (head.LabelLength != 0 && spec != 0) {
        status = CtlCopyLabel(request, sizeof(TvCreateMemoryVolumeRequest) + head.PathLength, head.LabelLength, &label);
        if (!NT_SUCCESS(status)) {
            problem = TV_PROBLEM_PARTITION_OR_FORMAT;
        }
    }
    // A raw image has no header to probe; anything else must be a native image or a
    // virtual hard disk.
    if (NT_SUCCESS(status) && path != nullptr && (flags & TV_MOUNT_RAW_IMAGE) == 0) {
        TvImageHeader header;
        ULONG probeProblem = TV_PROBLEM_EARLY;
        status = ImgOpenAndProbe(path, &header, &probeProblem);
        if (!NT_SUCCESS(status) && VdProbeFile(path, TRUE)) {
            status = STATUS_SUCCESS;
        } else {
            problem = NT_SUCCESS(status) ? probeProblem : ProbeProblem(status, probeProblem);
        }
    }
    // A new volume holds whole 4 KiB, as a created image does: the file system's last cluster
    // and backup boot sector then lie inside every image the volume is saved into.
    ULONGLONG size = head.VolumeSize;
    if (path == nullptr && size % 4096 != 0 && size < ~0ull - 4095) {
        size = (size + 4095) / 4096 * 4096;
    }
    // A dynamic volume takes its memory as it is written: the share counts what it took. A
    // loaded volume's size is the image's, not the request's: its memory is claimed once loaded.
    CtlShareClaim claim = {};
    if (NT_SUCCESS(status)) {
        bool counted = path == nullptr && (flags & TV_MOUNT_DYNAMIC) == 0;
        status = CtlClaimUserShare(request.mode, 1, counted ? size : 0, &claim);
    }
    TvBackend *backend = nullptr;
    if (NT_SUCCESS(status)) {
        status = ImgCreateBackend(flags | TV_MOUNT_FROM_REQUEST, head.NumaNode, size, path, &backend, &problem);
    }
    if (NT_SUCCESS(status) && path != nullptr) {
        status = CtlGrowUserShare(&claim, CtlMemoryHeld(backend));
    }
    if (NT_SUCCESS(status) && spec != 0) {
        ULONGLONG offset = 0;
        if ((flags & TV_MOUNT_HARD_DISK) != 0) {
            status = ImgWritePartitionTable(backend);
            flags &= ~(ULONG)TV_MOUNT_FRESH_LAYOUT;
            offset = StoreGetSectorSize(backend->store);
        }
        if (NT_SUCCESS(status)) {
            status = FormattingFormatStore(backend->store, head.FormatOptions, spec, label, offset, 0);
        }
        if (!NT_SUCCESS(status)) {
            problem = TV_PROBLEM_PARTITION_OR_FORMAT;
        } else if ((head.FormatOptions & TV_FORMAT_OPTION_COMPRESS) != 0) {
            flags |= TV_MOUNT_COMPRESS_ROOT;
        }
    }
    TvVolume *volume = nullptr;
    if (NT_SUCCESS(status)) {
        status = CreateOwnedVolume(backend, flags, &claim, &volume);
        if (!NT_SUCCESS(status)) {
            problem = TV_PROBLEM_NONE;
        }
    }
    CtlReturnUserShare(&claim);
    if (NT_SUCCESS(status)) {
        DropSystemLetters(volume, flags);
        // Compression is a wish: the volume stands without it.
        if ((flags & TV_MOUNT_COMPRESS_ROOT) != 0 && (flags & TV_MOUNT_HARD_DISK) != 0) {
            VolForEachDiskVolume(volume, FormattingCompressRootCallback, nullptr);
        } else if ((flags & TV_MOUNT_COMPRESS_ROOT) != 0) {
            FormattingCompressRoot(volume->device);
        }
    } else {
        ImgReleaseBackend(&backend);
    }
    if (label != nullptr) {
        PxFree(label);
    }
    return WriteResult(request, status, volume, problem, information);
}
