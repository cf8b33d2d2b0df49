// Saving a memory volume into a native or raw image: in full through a range walk, or
// only its dirty sectors into a copy of its bound image; always into a new file that
// replaces the target once it is complete.
#include "image/image_save.h"

#include "image/backend.h"
#include "image/image_copy.h"
#include "image/image_file.h"
#include "image/image_header.h"
#include "image/image_journal.h"
#include "image/image_vdisk.h"
#include "image/image_vdisk_save.h"
#include "pool.h"
#include "protocol/bit_words.h"
#include "statistics/statistics_slots.h"
#include "store/dirty_map.h"
#include "vd_context.h"
#include "vd_kernel_io.h"
#include "zero_block.h"

namespace {

constexpr ULONG kFullSavePieces = 0x4; // range-walk mode: 2 MiB pieces less dataOffset
// A long operation of the store's own (release, reclaim) holds the busy flag briefly; a
// save waits for it rather than failing.
constexpr ULONG kBusyRetries = 5000;
// Granularity of holes in full saves: the host's block size.
constexpr ULONG kSparseBlock = 4096;
// How much of a virtual disk an automatic save may move down into holes while it commits.
constexpr ULONGLONG kAutomaticMoveBudget = 0x40000000;

// A path a user's request named, or the volume's own image saved by a thread acting as the
// volume's owner: the new file is made, and the target replaced, with the thread's rights.
BOOLEAN CheckedSave(ULONG flags) {
    return (flags & (TV_SAVE_PATH_GIVEN | TV_SAVE_AS_OWNER)) != 0;
}

void SleepMs() {
    LARGE_INTEGER interval;
    interval.QuadPart = -10000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

} // namespace

NTSTATUS ImgHoldStore(TvBackend *backend) {
    for (ULONG i = 0;; i++) {
        NTSTATUS status = StoreBeginExclusive(backend->store);
        if (status != STATUS_DEVICE_BUSY || i == kBusyRetries) {
            return status;
        }
        SleepMs();
    }
}

namespace {

NTSTATUS WalkToFile(TvBackend *backend, ImgFileCursor *cursor) {
    ULONGLONG start = cursor->position;
    for (ULONG i = 0;; i++) {
        // A walk that finds the store busy has written nothing, so it can start again.
        NTSTATUS status = StoreForEachRange(backend->store, kFullSavePieces, 0, 0, ImgFileWriteCallback, cursor);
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

// Puts the file length and the header block in place in a new file.
NTSTATUS PrepareFile(HANDLE file, const UCHAR *block, ULONGLONG length) {
    NTSTATUS status = ImgFileSetSparse(file);
    ULONGLONG current = 0;
    if (NT_SUCCESS(status)) {
        status = ImgFileGetSize(file, &current);
    }
    if (NT_SUCCESS(status) && current != length) {
        status = ImgFileSetSize(file, length);
    }
    if (NT_SUCCESS(status) && block != nullptr) {
        status = ImgFileWrite(file, 0, block, IMG_BLOCK_SIZE);
    }
    return status;
}

// Whether the bound image already holds what an incremental save would write: its length
// and header block as the save makes them, and no sector changed since.
bool BoundImageCurrent(TvBackend *backend, const UCHAR *block, ULONGLONG length) {
    ULONGLONG current = 0;
    if (!NT_SUCCESS(ImgFileGetSize(backend->imageHandle, &current)) || current != length) {
        return false;
    }
    ULONGLONG run = 0, count = 0;
    if (StoreDirtyMapFindSet(StoreGetDirtyMap(backend->store), 0, &run, &count) != STATUS_RANGE_NOT_FOUND) {
        return false;
    }
    if (block == nullptr) {
        return true;
    }
    UCHAR *present = static_cast<UCHAR *>(PxAllocHook(IMG_BLOCK_SIZE, PX_TAG_COPY, PagedPool));
    if (present == nullptr) {
        return false;
    }
    bool same = NT_SUCCESS(ImgFileRead(backend->imageHandle, 0, present, IMG_BLOCK_SIZE)) &&
                RtlCompareMemory(present, block, IMG_BLOCK_SIZE) == IMG_BLOCK_SIZE;
    PxFree(present);
    return same;
}

// A save starts from a copy of the image, of its length, but for the ranges it writes again whole.
NTSTATUS CopyImage(HANDLE from, HANDLE file, const ImgFileRange *rewrites, ULONG rewriteCount) {
    ULONGLONG length = 0;
    NTSTATUS status = ImgFileGetSize(from, &length);
    if (NT_SUCCESS(status)) {
        status = ImgFileSetSparse(file);
    }
    if (NT_SUCCESS(status)) {
        status = ImgFileSetSize(file, length);
    }
    return NT_SUCCESS(status) ? ImgFileCopyData(from, file, length, rewrites, rewriteCount) : status;
}

bool SameFile(const TvBackend *backend, PCUNICODE_STRING path) {
    if (backend->imagePath == nullptr) {
        return false;
    }
    return path == nullptr || RtlEqualUnicodeString(backend->imagePath, path, TRUE);
}

// The complete file takes the target's name, and is flushed again so that its new name is
// on disk too: a power cut after the save leaves the new image at the path. Once it has
// the name the file is kept, whatever the flush answers; before, any failure deletes it.
NTSTATUS ReplaceAndClose(HANDLE file, HANDLE folder, PCUNICODE_STRING target, BOOLEAN checkAccess) {
    NTSTATUS status = ImgFileReplace(file, folder, target);
    if (!NT_SUCCESS(status)) {
        ImgFileDiscard(file);
        return status;
    }
    // A journal left by an incremental save into the file replaced is of no use any more.
    ImgJournalDrop(target, checkAccess);
    status = ImgFileFlush(file);
    ZwClose(file);
    return status;
}

// The file is complete and on disk before it replaces the target; on any failure the new
// file goes and the target is left as it was.
NTSTATUS FinishBeside(HANDLE file, PCUNICODE_STRING target, BOOLEAN checkAccess, NTSTATUS status) {
    if (!NT_SUCCESS(status)) {
        ImgFileDiscard(file);
        return status;
    }
    return ReplaceAndClose(file, nullptr, target, checkAccess);
}

// Binds the backend to the image at path, opened as a load opens it, when that is the file in
// the image's own folder (a path swapped meanwhile binds nothing); without it the backend
// keeps only the path, and its next save is a full one.
void BindByPath(TvBackend *backend, PCUNICODE_STRING path) {
    HANDLE file = nullptr;
    if (!NT_SUCCESS(ImgOpenImageFile(path, IMG_OPEN_BUFFERED, &file, nullptr))) {
        return;
    }
    if (backend->imageFolder != nullptr && !ImgFileIsAt(file, backend->imageFolder, path)) {
        ZwClose(file);
        return;
    }
    PFILE_OBJECT object = nullptr;
    if (NT_SUCCESS(ObReferenceObjectByHandle(file, 0, nullptr, KernelMode, (PVOID *)&object, nullptr))) {
        ImgBindImage(backend, file, object);
    } else {
        ZwClose(file);
    }
}

// The complete new file takes the bound image's place. The bound file is let go first, as
// a file that is open is never replaced; should the new one not take its place after all,
// it is deleted and the path keeps the old image. Either way the backend is bound to what
// the path then holds, opened again by that path: an open keeps the name it was made
// with, also after a rename, and the volume's image is named by its path.
NTSTATUS FinishBound(TvBackend *backend, HANDLE file, PCUNICODE_STRING target, BOOLEAN checkAccess, NTSTATUS status) {
    if (!NT_SUCCESS(status)) {
        ImgFileDiscard(file);
        return status;
    }
    ImgCloseImage(backend);
    // A checked save replaces only what the caller could have overwritten.
    status = ImgFileMayReplace(target, checkAccess);
    if (NT_SUCCESS(status)) {
        status = ReplaceAndClose(file, backend->imageFolder, target, checkAccess);
    } else {
        ImgFileDiscard(file);
    }
    BindByPath(backend, target);
    return status;
}

// A full save of a memory volume writes a new file beside its target and puts it in the
// target's place only when it is complete and on disk. bound: the target is the volume's
// own image, which the new file then replaces as the backend's image; only there can a
// save be incremental, its changes journalled beside the image and written into it in place.
NTSTATUS SaveLocked(TvBackend *backend, ULONG flags, PCUNICODE_STRING target, bool bound) {
    bool raw = (ImgBackendFlags(backend) & IMG_BACKEND_RAW) != 0;
    BOOLEAN checkAccess = CheckedSave(flags);
    // Into the image's own folder only, never where its path leads now.
    if (bound) {
        NTSTATUS status = ImgCheckImageFolder(backend->imageFolder, target, checkAccess);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    // A lost dirty map no longer knows what changed, and without the bound file there is
    // nothing to start from: write everything.
    bool full = !(flags & TV_SAVE_INCREMENTAL) || !bound || StoreDirtyMapLost(backend->store) ||
                backend->imageHandle == nullptr;
    ULONGLONG size = StoreGetSize(backend->store);
    // A native image holds whole header blocks of data, so that it loads again.
    ULONGLONG dataLength = raw ? size : ImgRoundSize(size);
    ULONGLONG dataStart = raw ? 0 : IMG_BLOCK_SIZE;
    UCHAR *block = nullptr;
    NTSTATUS status = raw ? STATUS_SUCCESS : MakeHeaderBlock(backend, dataLength, &block);
    if (NT_SUCCESS(status) && !full && BoundImageCurrent(backend, block, dataStart + dataLength)) {
        PxFree(block);
        return STATUS_SUCCESS; // nothing to write
    }
    // Refused before anything is written: the caller could not have overwritten the
    // target. The bound image is checked once the volume has let it go. A save as the owner
    // into the image the volume holds writes through the open its load checked, which shares
    // the file with no other writer: asking for write access again would meet that open.
    if (NT_SUCCESS(status) && (!bound || !full)) {
        status = ImgFileMayReplace(target, (flags & TV_SAVE_PATH_GIVEN) != 0);
    }
    if (NT_SUCCESS(status) && !full) {
        // Only the changes, through a journal beside the image, into the image in place.
        status = ImgJournalSave(backend, target, checkAccess, block, dataStart, dataStart + dataLength);
        if (block != nullptr) {
            PxFree(block);
        }
        return status;
    }
    HANDLE file = nullptr;
    if (NT_SUCCESS(status)) {
        status = ImgFileCreateBeside(bound ? backend->imageFolder : nullptr, target, checkAccess, &file);
    }
    if (NT_SUCCESS(status)) {
        status = PrepareFile(file, block, dataStart + dataLength);
    }
    if (NT_SUCCESS(status)) {
        ImgFileCursor cursor = {file, dataStart};
        status = WalkToFile(backend, &cursor);
    }
    if (NT_SUCCESS(status)) {
        status = ImgFileFlush(file);
    }
    if (block != nullptr) {
        PxFree(block);
    }
    if (file != nullptr) {
        status = bound ? FinishBound(backend, file, target, checkAccess, status)
                       : FinishBeside(file, target, checkAccess, status);
    }
    return status;
}

// Whether the disk kept for the bound image already holds the volume: nothing written since the
// last save, and the partition as long as the volume.
bool VirtualDiskCurrent(TvBackend *backend) {
    auto *disk = static_cast<VdContext *>(backend->virtualDisk);
    if (disk == nullptr || StoreDirtyMapLost(backend->store) ||
        disk->Partition.Length != StoreGetSize(backend->store)) {
        return false;
    }
    ULONGLONG run = 0, count = 0;
    return StoreDirtyMapFindSet(StoreGetDirtyMap(backend->store), 0, &run, &count) == STATUS_RANGE_NOT_FOUND;
}

// A volume loaded from a VHD or VHDX saved into its own file keeps the file's form: only what
// changed, in place, when that is asked and known; else a copy of the file gets the volume and
// replaces it, and the disk opened on the copy is kept for the next save.
NTSTATUS SaveVirtualDiskLocked(TvBackend *backend, ULONG flags, PCUNICODE_STRING target) {
    BOOLEAN checkAccess = CheckedSave(flags);
    NTSTATUS status = ImgCheckImageFolder(backend->imageFolder, target, checkAccess);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // A bound file deleted or replaced on the host: its copy gets the whole volume.
    bool atPath = backend->imageHandle != nullptr && ImgFileIsAt(backend->imageHandle, nullptr, target);
    bool onlyWritten = (flags & TV_SAVE_INCREMENTAL) != 0 && atPath;
    if (onlyWritten && VirtualDiskCurrent(backend)) {
        return STATUS_SUCCESS; // nothing to write
    }
    if (onlyWritten && !StoreDirtyMapLost(backend->store)) {
        // Only the changes, into the file in place; what cannot be saved so goes through a copy,
        // in full.
        status = ImgFileMayReplace(target, (flags & TV_SAVE_PATH_GIVEN) != 0);
        if (NT_SUCCESS(status)) {
            status = ImgSaveVirtualDiskInPlace(backend, target, checkAccess);
        }
        if (status != STATUS_NOT_SUPPORTED) {
            return status;
        }
        status = STATUS_SUCCESS;
    }
    HANDLE source = backend->imageHandle, opened = nullptr;
    if (source == nullptr) {
        status = ImgOpenImageFile(target, IMG_OPEN_BUFFERED | IMG_OPEN_READ, &opened, nullptr);
        source = opened;
    }
    HANDLE file = nullptr;
    if (NT_SUCCESS(status)) {
        status = ImgFileCreateBeside(backend->imageFolder, target, checkAccess, &file);
    }
    // A full save writes every block of the volume again: the copy leaves their data out.
    ImgFileRange *rewrites = nullptr;
    ULONG rewriteCount = 0;
    if (NT_SUCCESS(status) && !onlyWritten) {
        ImgFullSaveRewrites(backend, source, &rewrites, &rewriteCount);
    }
    if (NT_SUCCESS(status)) {
        status = CopyImage(source, file, rewrites, rewriteCount);
    }
    if (rewrites != nullptr) {
        PxFree(rewrites);
    }
    if (opened != nullptr) {
        ZwClose(opened);
    }
    // The disk kept for the bound file is of no use for its copy.
    ImgCloseVirtualDisk(backend);
    VdContext *disk = nullptr;
    bool mapCleared = false;
    if (NT_SUCCESS(status)) {
        ULONGLONG budget = (flags & TV_SAVE_AUTOMATIC) ? kAutomaticMoveBudget : 0;
        status = ImgSaveVirtualDisk(backend, file, onlyWritten ? 1 : 0, budget, &disk);
        mapCleared = NT_SUCCESS(status);
    }
    if (NT_SUCCESS(status)) {
        status = ImgFileFlush(file);
    }
    if (file != nullptr) {
        status = FinishBound(backend, file, target, checkAccess, status);
    }
    if (NT_SUCCESS(status) && disk != nullptr && backend->imageHandle != nullptr) {
        // The copy is the bound file now, open under another handle.
        disk->File = backend->imageHandle;
        backend->virtualDisk = disk;
    } else {
        VdClose(&disk);
    }
    if (mapCleared && !NT_SUCCESS(status)) {
        StoreDirtyMapForget(backend->store);
    }
    return status;
}

// A new VHDX beside the target, put in its place once complete; the volume stays bound to its
// own image.
NTSTATUS SaveNewVhdxLocked(TvBackend *backend, ULONG flags, PCUNICODE_STRING target) {
    BOOLEAN checkAccess = CheckedSave(flags);
    NTSTATUS status = ImgFileMayReplace(target, checkAccess);
    HANDLE file = nullptr;
    if (NT_SUCCESS(status)) {
        status = ImgFileCreateBeside(nullptr, target, checkAccess, &file);
    }
    if (NT_SUCCESS(status)) {
        status = ImgWriteNewVhdx(backend, file);
    }
    if (NT_SUCCESS(status)) {
        status = ImgFileFlush(file);
    }
    return file != nullptr ? FinishBeside(file, target, checkAccess, status) : status;
}

} // namespace

NTSTATUS ImgSaveImage(TvBackend *backend, ULONG saveFlags, PCUNICODE_STRING path) {
    if (backend == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (backend->imageHandle == nullptr && backend->imagePath == nullptr && path == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    bool same = SameFile(backend, path);
    PCUNICODE_STRING target = path != nullptr ? path : backend->imagePath;
    bool newVhdx = (saveFlags & TV_SAVE_NEW_VHDX) != 0;
    bool fromDisk = (ImgBackendFlags(backend) & (IMG_BACKEND_FROM_VHD | IMG_BACKEND_FROM_VHDX)) != 0;
    if (newVhdx) {
        // A new file, written whole, and never over the volume's own image.
        if (same || (saveFlags & TV_SAVE_INCREMENTAL)) {
            return STATUS_INVALID_PARAMETER;
        }
        NTSTATUS fits = ImgCheckVhdSize(backend);
        if (!NT_SUCCESS(fits)) {
            return fits;
        }
    } else if (fromDisk && !same) {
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
    NTSTATUS status;
    if (newVhdx) {
        status = SaveNewVhdxLocked(backend, saveFlags, target);
    } else if (fromDisk && same) {
        status = SaveVirtualDiskLocked(backend, saveFlags, target);
    } else if (!(ImgBackendFlags(backend) & IMG_BACKEND_MEMORY)) {
        // Its data is in its own file already; another file gets a copy.
        status = same ? ImgFileFlush(backend->imageHandle)
                      : SaveLocked(backend, saveFlags & ~TV_SAVE_INCREMENTAL, target, false);
    } else {
        // The bound file deleted or replaced on the host: the dirty map says nothing of
        // what the path holds now, so the whole volume goes there, as a new file that the
        // volume is bound to from then on; success never means data nobody can reach.
        if (same && backend->imageHandle != nullptr && !ImgFileIsAt(backend->imageHandle, nullptr, target)) {
            saveFlags &= ~(ULONG)TV_SAVE_INCREMENTAL;
        }
        status = SaveLocked(backend, saveFlags, target, same);
    }
    backend->lastSaveStatus = status;
    KeReleaseMutex(&backend->imageMutex, FALSE);
    if (!NT_SUCCESS(status) && (saveFlags & TV_SAVE_AUTOMATIC)) {
        InterlockedExchange(&StatsLastAutomaticSaveFailure, status);
        InterlockedIncrement64(&StatsFailedAutomaticSaves);
    }
    return status;
}

NTSTATUS ImgFileWriteCallback(PVOID context, TvStore *store, ULONG *pieceFlags, PVOID buffer, ULONG length) {
    if (buffer == nullptr || length == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    auto *cursor = static_cast<ImgFileCursor *>(context);
    const UCHAR *data = static_cast<const UCHAR *>(buffer);
    // Runs of whole zero blocks are skipped and the rest is written, so a piece that is only
    // partly written (pieces need not match the store's chunks) costs only its data: a full
    // save writes into a new sparse file, where what was never written is a hole already.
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
        if (!zero) {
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
