// Loading a volume from an image file: open, check, build the backend, fill its store.
#include "image/image_load.h"

#include "image/image_journal.h"

#include "image/backend.h"
#include "image/image_file.h"
#include "image/image_header.h"
#include "image/image_leftovers.h"
#include "image/image_vdisk.h"
#include "pool.h"
#include "pool_string.h"
#include "protocol/bit_words.h"
#include "protocol/image_problem.h"
#include "statistics/statistics_slots.h"
#include "store/dirty_map.h"
#include "vd_kernel_io.h"
#include "zero_block.h"

namespace {

// What the file holds, decided before anything is allocated.
struct ImageLayout {
    ULONGLONG volumeSize;
    TvImageHeader header; // native only
};

// Checks a native image's header against its file. The only change ever made is the cut
// of a file exactly one header block too long (kept for files saved that way); refused
// files are left as they are.
NTSTATUS CheckNative(HANDLE file, ULONGLONG fileSize, ImageLayout *layout, ULONG *problem) {
    if (fileSize < sizeof(TvImageHeader)) {
        *problem = TV_PROBLEM_SIZE_MISMATCH;
        return STATUS_UNRECOGNIZED_VOLUME;
    }
    NTSTATUS status = ImgFileRead(file, 0, &layout->header, sizeof(layout->header));
    if (!NT_SUCCESS(status)) {
        *problem = TV_PROBLEM_PATH_OR_FILE;
        return status == STATUS_END_OF_FILE ? STATUS_FILE_CORRUPT_ERROR : status;
    }
    const TvImageHeader &h = layout->header;
    ULONG stage = 0;
    if (!ImgCheckHeader(&h, &stage)) {
        *problem = stage == IMG_STAGE_NOT_NATIVE ? TV_PROBLEM_NOT_NATIVE_IMAGE : TV_PROBLEM_VERSION;
        return STATUS_FILE_CORRUPT_ERROR;
    }
    // The layout is the format's: one 4096-byte block, then whole blocks of data.
    if (h.dataOffset != IMG_BLOCK_SIZE || h.volumeSize == 0 || h.volumeSize % IMG_BLOCK_SIZE != 0 ||
        h.volumeSize > (ULONGLONG)MAXLONGLONG - 2 * IMG_BLOCK_SIZE) {
        *problem = TV_PROBLEM_SIZE_MISMATCH;
        return STATUS_FILE_INVALID;
    }
    if (fileSize == h.volumeSize + 2 * IMG_BLOCK_SIZE) {
        status = ImgFileSetSize(file, h.volumeSize + IMG_BLOCK_SIZE);
        if (!NT_SUCCESS(status)) {
            *problem = TV_PROBLEM_PATH_OR_FILE;
            return status;
        }
        fileSize = h.volumeSize + IMG_BLOCK_SIZE;
    }
    if (fileSize != h.volumeSize + IMG_BLOCK_SIZE) {
        *problem = TV_PROBLEM_SIZE_MISMATCH;
        return STATUS_FILE_INVALID;
    }
    layout->volumeSize = h.volumeSize;
    return STATUS_SUCCESS;
}

// The header the backend keeps: a copy of the file's (native), or a new one for saving a
// raw volume into a native image later.
NTSTATUS KeepHeader(TvBackend *backend, bool raw, const ImageLayout &layout) {
    TvImageHeader *header = nullptr;
    NTSTATUS status = ImgNewHeader(layout.volumeSize, &header);
    if (NT_SUCCESS(status) && !raw) {
        *header = layout.header;
    }
    backend->header = header;
    return status;
}

constexpr ULONG kPieceBytes = 2u * 1024 * 1024;
constexpr ULONG kRangesPerQuery = 16;

// Copies volume bytes [from, to) from the file at base + offset into the store.
NTSTATUS CopyRun(TvBackend *backend, HANDLE file, ULONGLONG base, ULONGLONG from, ULONGLONG to, PUCHAR buffer) {
    for (ULONGLONG at = from; at < to;) {
        ULONG piece = (ULONG)(to - at < kPieceBytes ? to - at : kPieceBytes);
        NTSTATUS status = ImgFileRead(file, base + at, buffer, piece);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        StatsAddDiskRead(piece);
        status = ImgStoreNonZero(backend, at, buffer, piece);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        at += piece;
    }
    return STATUS_SUCCESS;
}

// Only the file's data runs are read: its holes are zeros, which the new store already
// holds. A file system that cannot tell its runs gets read whole.
NTSTATUS CopyFileData(TvBackend *backend, HANDLE file, ULONGLONG base, PUCHAR buffer) {
    ULONGLONG size = StoreGetSize(backend->store);
    FILE_ALLOCATED_RANGE_BUFFER ranges[kRangesPerQuery];
    for (ULONGLONG at = 0; at < size;) {
        ULONG count = 0;
        if (!NT_SUCCESS(ImgFileQueryData(file, base + at, size - at, ranges, kRangesPerQuery, &count))) {
            return CopyRun(backend, file, base, at, size, buffer);
        }
        for (ULONG i = 0; i < count; i++) {
            ULONGLONG start = (ULONGLONG)ranges[i].FileOffset.QuadPart - base;
            ULONGLONG end = start + (ULONGLONG)ranges[i].Length.QuadPart;
            // Whole sectors, inside the volume.
            start &= ~(ULONGLONG)(IMG_SECTOR_SIZE - 1);
            end = (end + IMG_SECTOR_SIZE - 1) & ~(ULONGLONG)(IMG_SECTOR_SIZE - 1);
            end = end > size ? size : end;
            NTSTATUS status = CopyRun(backend, file, base, start < at ? at : start, end, buffer);
            if (!NT_SUCCESS(status)) {
                return status;
            }
            at = end > at ? end : at;
        }
        if (count < kRangesPerQuery) {
            break;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS FillFromFile(TvBackend *backend, bool raw) {
    auto *buffer = static_cast<PUCHAR>(PxAllocHook(kPieceBytes, PX_TAG_COPY, PagedPool));
    if (buffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = StoreBeginExclusive(backend->store);
    if (NT_SUCCESS(status)) {
        status = CopyFileData(backend, backend->imageHandle, raw ? 0 : (ULONGLONG)backend->dataOffset, buffer);
        StoreEndExclusive(backend->store);
    }
    PxFree(buffer);
    return status;
}

NTSTATUS FillStore(TvBackend *backend, bool raw) {
    NTSTATUS status = backend->virtualDisk != nullptr ? ImgFillFromVirtualDisk(backend) : FillFromFile(backend, raw);
    if (NT_SUCCESS(status)) {
        // From here the map shows only what differs from the file.
        status = StoreDirtyMapClearAll(StoreGetDirtyMap(backend->store));
    }
    return status;
}

} // namespace

NTSTATUS ImgLoadImage(ULONG mountFlags, ULONG numaNode, PCUNICODE_STRING path, TvBackend **out, ULONG *problem) {
    if (path == nullptr || out == nullptr || problem == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *out = nullptr;
    *problem = TV_PROBLEM_EARLY;
    bool memory = (mountFlags & TV_MOUNT_MEMORY) != 0;
    bool raw = (mountFlags & TV_MOUNT_RAW_IMAGE) != 0;
    HANDLE file = nullptr;
    ULONGLONG fileSize = 0;
    ULONG mode = IMG_OPEN_BUFFERED | ((mountFlags & TV_MOUNT_FROM_REQUEST) ? IMG_OPEN_CHECK_ACCESS : 0) |
                 (ImgVolumeWritesImage(mountFlags) ? 0 : IMG_OPEN_READ);
    // A save cut short after its journal was complete is finished first.
    NTSTATUS status = ImgJournalRecover(path, (mountFlags & TV_MOUNT_FROM_REQUEST) != 0);
    if (!NT_SUCCESS(status)) {
        *problem = TV_PROBLEM_PATH_OR_FILE;
        return status;
    }
    // And what a save killed before its rename left beside the image goes.
    ImgDropSaveLeftovers(path, (mountFlags & TV_MOUNT_FROM_REQUEST) != 0);
    // The folder first, then the image in it: the saves into the image go into this folder,
    // and refuse once the path leads to another.
    HANDLE folder = nullptr;
    if (ImgVolumeWritesImage(mountFlags)) {
        status = ImgOpenImageFolder(path, (mountFlags & TV_MOUNT_FROM_REQUEST) != 0, &folder);
    }
    if (NT_SUCCESS(status)) {
        status = ImgOpenImageFile(path, mode, &file, &fileSize);
    }
    if (!NT_SUCCESS(status)) {
        if (folder != nullptr) {
            ZwClose(folder);
        }
        *problem = TV_PROBLEM_PATH_OR_FILE;
        return status;
    }
    ImageLayout layout = {};
    VdContext *disk = nullptr;
    if (raw) {
        layout.volumeSize = fileSize;
        if (fileSize == 0 || fileSize > (ULONGLONG)MAXLONGLONG - IMG_BLOCK_SIZE) {
            *problem = TV_PROBLEM_SIZE_MISMATCH;
            status = STATUS_FILE_INVALID;
        }
    } else if (VdProbeHandle(file, fileSize)) {
        status = ImgOpenVirtualDisk(file, mountFlags, &disk, &layout.volumeSize, problem);
    } else {
        status = CheckNative(file, fileSize, &layout, problem);
    }
    TvBackend *backend = nullptr;
    if (NT_SUCCESS(status)) {
        status = ImgAllocateBackend(memory, raw, path, file, raw ? fileSize : 0, &backend);
        if (!NT_SUCCESS(status)) {
            VdClose(&disk);
            *problem = TV_PROBLEM_NO_BACKEND;
        }
    }
    if (!NT_SUCCESS(status)) {
        ZwClose(file);
        if (folder != nullptr) {
            ZwClose(folder);
        }
        return status;
    }
    backend->imageFolder = folder;
    if (disk != nullptr) {
        ImgBindVirtualDisk(backend, disk);
    }
    // Every backend on an image keeps the header block ahead of its data (raw files are
    // read and written from offset 0 all the same).
    backend->dataOffset = IMG_BLOCK_SIZE;
    status = KeepHeader(backend, raw || disk != nullptr, layout);
    if (NT_SUCCESS(status) && !memory) {
        status = ImgMakeFileStore(backend, layout.volumeSize);
    }
    if (NT_SUCCESS(status) && memory) {
        status = ImgMakeStore(backend, mountFlags, numaNode, layout.volumeSize);
        if (NT_SUCCESS(status)) {
            status = FillStore(backend, raw);
            if (!NT_SUCCESS(status) && disk != nullptr) {
                *problem = TV_PROBLEM_PATH_OR_FILE;
            }
        }
        if (NT_SUCCESS(status) && (mountFlags & TV_MOUNT_LOAD_ONLY)) {
            // Load only: the volume keeps no binding to the file, so nothing saves into it.
            ImgCloseVirtualDisk(backend);
            ImgCloseImage(backend);
            ImgCloseImageFolder(backend);
            PxFreeString(&backend->imagePath);
        }
    }
    if (!NT_SUCCESS(status)) {
        ImgReleaseBackend(&backend);
        return status;
    }
    *problem = TV_PROBLEM_NONE;
    *out = backend;
    return STATUS_SUCCESS;
}

NTSTATUS ImgStoreNonZero(TvBackend *backend, ULONGLONG offset, const VOID *data, ULONG length) {
    if (PxIsZeroBlock(data, length)) {
        return STATUS_SUCCESS;
    }
    ULONG bytes = 0;
    return StoreWriteHeld(backend->store, data, offset, length, &bytes);
}
