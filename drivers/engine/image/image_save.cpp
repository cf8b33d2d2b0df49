// Saving a memory volume into a native or raw image: in full through a range walk, or
// only its dirty sectors.
#include "image/image_save.h"

#include "image/backend.h"
#include "image/image_file.h"
#include "image/image_header.h"
#include "pool.h"
#include "protocol/bit_words.h"
#include "statistics/statistics_slots.h"
#include "store/dirty_map.h"
#include "vd_kernel_io.h"
#include "zero_block.h"

LONG64 volatile ImageFailedAutomaticSaves = 0;
LONG volatile ImageLastAutomaticSaveFailure = 0;

namespace {

constexpr ULONG kSliceSectors = 65536; // 32 MiB per incremental write
constexpr ULONG kFullSavePieces = 0x4; // range-walk mode: 2 MiB pieces less dataOffset
// A long operation of the store's own (release, reclaim) holds the busy flag briefly; a
// save waits for it rather than failing.
constexpr ULONG kBusyRetries = 5000;
// Granularity of holes in full saves: the host's block size.
constexpr ULONG kSparseBlock = 4096;

void SleepMs() {
    LARGE_INTEGER interval;
    interval.QuadPart = -10000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

NTSTATUS HoldStore(TvBackend *backend) {
    for (ULONG i = 0;; i++) {
        NTSTATUS status = StoreBeginExclusive(backend->store);
        if (status != STATUS_DEVICE_BUSY || i == kBusyRetries) {
            return status;
        }
        SleepMs();
    }
}

NTSTATUS WalkToFile(TvBackend *backend, ImgFileCursor *cursor) {
    ULONGLONG start = cursor->position;
    for (ULONG i = 0;; i++) {
        // A walk that finds the store busy has written nothing, so it can start again.
        NTSTATUS status = StoreForEachRange(backend->store, kFullSavePieces, 0, 0, BackendFileWriteCallback, cursor);
        if (status != STATUS_DEVICE_BUSY || i == kBusyRetries) {
            return status;
        }
        cursor->position = start;
        SleepMs();
    }
}

// The header block as the file gets it: the backend's header with the size the data
// part has in the file.
NTSTATUS MakeHeaderBlock(TvBackend *backend, ULONGLONG volumeSize, UCHAR **out) {
    *out = static_cast<UCHAR *>(PxAllocHook(IMG_BLOCK_SIZE, PX_TAG_COPY, PagedPool));
    if (*out == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(*out, IMG_BLOCK_SIZE);
    TvImageHeader header;
    if (backend->header != nullptr) {
        header = *static_cast<const TvImageHeader *>(backend->header);
    } else {
        ImgInitHeader(volumeSize, &header);
    }
    header.volumeSize = volumeSize;
    RtlCopyMemory(*out, &header, sizeof(header));
    return STATUS_SUCCESS;
}

// Puts the header block and the file length in place; an incremental save leaves a file
// that already has them untouched.
NTSTATUS PrepareFile(HANDLE file, const UCHAR *block, ULONGLONG length, bool full) {
    NTSTATUS status = STATUS_SUCCESS;
    ULONGLONG current = 0;
    if (full) {
        status = ImgFileSetSparse(file);
    }
    if (NT_SUCCESS(status)) {
        status = ImgFileGetSize(file, &current);
    }
    if (NT_SUCCESS(status) && current != length) {
        status = ImgFileSetSize(file, length);
    }
    if (!NT_SUCCESS(status) || block == nullptr) {
        return status;
    }
    if (!full && current == length) {
        UCHAR *present = static_cast<UCHAR *>(PxAllocHook(IMG_BLOCK_SIZE, PX_TAG_COPY, PagedPool));
        if (present == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        bool same = NT_SUCCESS(ImgFileRead(file, 0, present, IMG_BLOCK_SIZE)) &&
                    RtlCompareMemory(present, block, IMG_BLOCK_SIZE) == IMG_BLOCK_SIZE;
        PxFree(present);
        if (same) {
            return STATUS_SUCCESS;
        }
    }
    return ImgFileWrite(file, 0, block, IMG_BLOCK_SIZE);
}

bool SameFile(const TvBackend *backend, PCUNICODE_STRING path) {
    if (backend->imagePath == nullptr) {
        return false;
    }
    return path == nullptr || RtlEqualUnicodeString(backend->imagePath, path, TRUE);
}

// Where a save writes: through the backend's own handle, into the file at the path (the
// bound image), or into a new file beside the path that then takes its place.
enum class SaveInto { OwnHandle, Path, Beside };

NTSTATUS OpenTarget(PCUNICODE_STRING target, SaveInto into, bool full, BOOLEAN checkAccess, HANDLE *file) {
    if (into == SaveInto::Path) {
        return ImgFileOpen(target, full ? FILE_OVERWRITE_IF : FILE_OPEN_IF, IMG_FILE_ACCESS, FILE_SHARE_READ,
                           FILE_RANDOM_ACCESS, checkAccess, file);
    }
    // Refused before anything is written: the caller could not have overwritten the target.
    NTSTATUS status = ImgFileMayReplace(target, checkAccess);
    return NT_SUCCESS(status) ? ImgFileCreateBeside(target, checkAccess, file) : status;
}

// The file is complete and on disk before it replaces the target; on any failure the new
// file goes and the target is left as it was.
NTSTATUS FinishBeside(HANDLE file, PCUNICODE_STRING target, NTSTATUS status) {
    if (NT_SUCCESS(status)) {
        status = ImgFileReplace(file, target);
    }
    if (NT_SUCCESS(status)) {
        ZwClose(file);
    } else {
        ImgFileDiscard(file);
    }
    return status;
}

NTSTATUS SaveLocked(TvBackend *backend, ULONG flags, PCUNICODE_STRING target, SaveInto into) {
    bool raw = (BackendFlags(backend) & BACKEND_RAW) != 0;
    // A lost dirty map no longer knows what changed: write everything.
    bool full = !(flags & TV_SAVE_INCREMENTAL) || StoreDirtyMapLost(backend->store);
    ULONGLONG size = StoreGetSize(backend->store);
    // A native image holds whole header blocks of data, so that it loads again.
    ULONGLONG dataLength = raw ? size : ImgRoundSize(size);
    ULONGLONG dataStart = raw ? 0 : IMG_BLOCK_SIZE;
    HANDLE file = backend->imageHandle;
    if (into != SaveInto::OwnHandle) {
        NTSTATUS status = OpenTarget(target, into, full, (flags & TV_SAVE_PATH_GIVEN) != 0, &file);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    UCHAR *block = nullptr;
    NTSTATUS status = raw ? STATUS_SUCCESS : MakeHeaderBlock(backend, dataLength, &block);
    if (NT_SUCCESS(status)) {
        status = PrepareFile(file, block, dataStart + dataLength, full);
    }
    if (NT_SUCCESS(status)) {
        if (full) {
            ImgFileCursor cursor = {file, dataStart};
            status = WalkToFile(backend, &cursor);
        } else {
            status = BackendFlushToImage(backend, file, dataStart);
        }
    }
    if (NT_SUCCESS(status)) {
        status = ImgFileFlush(file);
    }
    if (block != nullptr) {
        PxFree(block);
    }
    if (into == SaveInto::Beside) {
        status = FinishBeside(file, target, status);
    } else if (into == SaveInto::Path) {
        ZwClose(file);
    }
    return status;
}

} // namespace

NTSTATUS BackendSaveImage(TvBackend *backend, ULONG saveFlags, PCUNICODE_STRING path) {
    if (backend == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (backend->imageHandle == nullptr && backend->imagePath == nullptr && path == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    if (saveFlags & TV_SAVE_NEW_VHDX) {
        return STATUS_NOT_SUPPORTED; // the virtual-disk writer's
    }
    bool same = SameFile(backend, path);
    PCUNICODE_STRING target = path != nullptr ? path : backend->imagePath;
    if (BackendFlags(backend) & (BACKEND_FROM_VHD | BACKEND_FROM_VHDX)) {
        if (same) {
            return STATUS_NOT_SUPPORTED; // saved in its own form by the virtual-disk writer
        }
        // A virtual disk is never overwritten with a native image.
        if (VdProbeFile(target, (saveFlags & TV_SAVE_PATH_GIVEN) != 0)) {
            return STATUS_NOT_SUPPORTED;
        }
        // The dirty map tells what differs from the virtual disk: another file gets it all.
        saveFlags &= ~(ULONG)TV_SAVE_INCREMENTAL;
    }
    // The dirty map tells what differs from the bound image only: any other file would
    // get holes where the volume has data.
    if ((saveFlags & TV_SAVE_INCREMENTAL) && !same) {
        return STATUS_INVALID_PARAMETER;
    }
    KeWaitForSingleObject(&backend->imageMutex, Executive, KernelMode, FALSE, nullptr);
    // The bound file deleted or replaced on the host: writing into it would report success
    // for data nobody can reach, and the dirty map says nothing of what the path holds
    // now. The save goes to the path, in full, as a new file.
    bool unbound = same && backend->imageHandle != nullptr && !ImgFileIsAt(backend->imageHandle, target);
    if (unbound) {
        same = false;
        saveFlags &= ~(ULONG)TV_SAVE_INCREMENTAL;
    }
    // The bound image is saved into in place (only the changed sectors, as a rule); any
    // other file is replaced whole, never written over.
    SaveInto into = !same                                                                  ? SaveInto::Beside
                    : !(saveFlags & TV_SAVE_PATH_GIVEN) && backend->imageHandle != nullptr ? SaveInto::OwnHandle
                                                                                           : SaveInto::Path;
    NTSTATUS status;
    if (!(BackendFlags(backend) & BACKEND_MEMORY)) {
        // Its data is in its own file already; another file gets a copy.
        status = same ? ImgFileFlush(backend->imageHandle)
                      : SaveLocked(backend, saveFlags & ~TV_SAVE_INCREMENTAL, target, SaveInto::Beside);
    } else {
        status = SaveLocked(backend, saveFlags, target, into);
    }
    backend->lastSaveStatus = status;
    KeReleaseMutex(&backend->imageMutex, FALSE);
    if (!NT_SUCCESS(status) && (saveFlags & TV_SAVE_AUTOMATIC)) {
        InterlockedExchange(&ImageLastAutomaticSaveFailure, status);
        InterlockedIncrement64(&ImageFailedAutomaticSaves);
    }
    return status;
}

NTSTATUS BackendFlushToImage(TvBackend *backend, HANDLE file, ULONGLONG base) {
    if (backend == nullptr || file == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!(BackendFlags(backend) & BACKEND_MEMORY)) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    PVOID buffer = PxAllocHook((SIZE_T)kSliceSectors * BACKEND_SECTOR_SIZE, PX_TAG_COPY, PagedPool);
    if (buffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = HoldStore(backend);
    if (!NT_SUCCESS(status)) {
        PxFreeHook(&buffer);
        return status;
    }
    // The search ends at the end of the map: a run that reaches the last sector leaves
    // nothing after it to look for. Any other answer but a run ends it too, a failure
    // failing the save, so the walk never starts over.
    StoreDirtyMap *map = StoreGetDirtyMap(backend->store);
    ULONGLONG end = StoreDirtyMapBitCount(map);
    ULONGLONG next = 0;
    while (NT_SUCCESS(status) && next < end) {
        ULONGLONG run = 0, count = 0;
        NTSTATUS found = StoreDirtyMapFindSet(map, next, &run, &count);
        if (found == STATUS_RANGE_NOT_FOUND) {
            break;
        }
        if (!NT_SUCCESS(found)) {
            status = found;
            break;
        }
        for (ULONGLONG at = run; at < run + count && NT_SUCCESS(status);) {
            ULONG sectors = (ULONG)(run + count - at < kSliceSectors ? run + count - at : kSliceSectors);
            ULONG bytes = 0;
            ULONGLONG offset = at * BACKEND_SECTOR_SIZE;
            status = StoreReadHeld(backend->store, buffer, offset, sectors * BACKEND_SECTOR_SIZE, &bytes);
            if (!NT_SUCCESS(status)) {
                break;
            }
            if (PxIsZeroBlock(buffer, bytes)) {
                status = ImgFileZeroRange(file, base + offset, bytes);
            } else {
                status = ImgFileWrite(file, base + offset, buffer, bytes);
                if (NT_SUCCESS(status)) {
                    StatsAddDiskWrite(bytes);
                }
            }
            at += sectors;
        }
        next = run + count;
    }
    if (NT_SUCCESS(status)) {
        status = StoreDirtyMapClearAll(map);
    }
    StoreEndExclusive(backend->store);
    PxFreeHook(&buffer);
    return status;
}

NTSTATUS BackendFileWriteCallback(PVOID context, TvStore *store, ULONG *pieceFlags, PVOID buffer, ULONG length) {
    if (buffer == nullptr || length == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    auto *cursor = static_cast<ImgFileCursor *>(context);
    const UCHAR *data = static_cast<const UCHAR *>(buffer);
    // Runs of whole zero blocks become holes and the rest is written, so a piece that is
    // only partly written (pieces need not match the store's chunks) costs only its data.
    NTSTATUS status = STATUS_SUCCESS;
    ULONG at = 0;
    while (at < length && NT_SUCCESS(status)) {
        ULONG end = at + (length - at < kSparseBlock ? length - at : kSparseBlock);
        bool zero = PxIsZeroBlock(data + at, end - at);
        while (end < length) {
            ULONG n = length - end < kSparseBlock ? length - end : kSparseBlock;
            if ((bool)PxIsZeroBlock(data + end, n) != zero) {
                break;
            }
            end += n;
        }
        if (zero) {
            status = ImgFileZeroRange(cursor->file, cursor->position + at, end - at);
        } else {
            status = ImgFileWrite(cursor->file, cursor->position + at, data + at, end - at);
            if (NT_SUCCESS(status)) {
                StatsAddDiskWrite(end - at);
            }
        }
        at = end;
    }
    if (NT_SUCCESS(status)) {
        cursor->position += length;
    }
    return status;
}
