/*
 * Loads a memory volume from a virtual disk in steps that build on each other. Opening checks the
 * mount flags and the partition's bounds and hands back a context; binding stores that context and
 * the partition's offset in the backend; filling reads both to copy disk data into the store.
 * Filling before binding, or after closing, fails with STATUS_INVALID_DEVICE_STATE because the
 * context pointer is null.
 */
#include "image/image_vdisk.h"

#include "image/backend.h"
#include "image/image_file.h"
#include "image/image_load.h"
#include "pool.h"
#include "protocol/bit_words.h"
#include "protocol/image_problem.h"
#include "statistics/statistics_slots.h"
#include "vd_context.h"
#include "vd_kernel_io.h"

namespace {

constexpr ULONG kPieceBytes = 2u * 1024 * 1024;

// Copies [from, to) of the disk into the store at (position - base), in pieces.
NTSTATUS CopyRange(TvBackend *backend, VdDisk *disk, ULONGLONG base, ULONGLONG from, ULONGLONG to, PUCHAR buffer) {
    for (ULONGLONG at = from; at < to;) {
        // The last piece is cut to what remains, so 5 MiB goes as 2, 2 and 1 MiB and never
        // overruns the buffer of kPieceBytes.
        ULONG piece = (ULONG)(to - at < kPieceBytes ? to - at : kPieceBytes);
        ULONG result = VdReadAt(disk, at, buffer, piece);
        if (result != VD_OK) {
            return VdResultToStatus(result);
        }
        StatsAddDiskRead(piece);
        NTSTATUS status = ImgStoreNonZero(backend, at - base, buffer, piece);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        at += piece;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CopyBlocks(TvBackend *backend, VdDisk *disk, PUCHAR buffer) {
    ULONGLONG start = backend->virtualDiskOffset;
    ULONGLONG end = start + StoreGetSize(backend->store);
    // A disk without a block table (fixed VHD) holds every byte.
    if (disk->BlockTable == nullptr || disk->BlockSize == 0) {
        return CopyRange(backend, disk, start, start, end, buffer);
    }
    NTSTATUS status = STATUS_SUCCESS;
    // Starts at the block that contains the partition's first byte, which may begin before it. The
    // first failed copy ends the loop.
    for (ULONGLONG block = start / disk->BlockSize; NT_SUCCESS(status) && block * disk->BlockSize < end; block++) {
        if (block >= disk->BlockCount || disk->BlockTable[block] == 0) {
            continue;
        }
        ULONGLONG from = block * disk->BlockSize;
        ULONGLONG to = from + disk->BlockSize;
        // Clips the outer blocks to the volume. With 2 MiB blocks and a 4 MiB volume at 1 MiB,
        // block 0 gives disk bytes 1 to 2 MiB (store 0 to 1) and block 2 gives 4 to 5 MiB (store 3
        // to 4).
        status = CopyRange(backend, disk, start, from < start ? start : from, to > end ? end : to, buffer);
    }
    return status;
}

} // namespace

NTSTATUS ImgOpenVirtualDisk(HANDLE file, ULONG mountFlags, VdContext **disk, ULONGLONG *size, ULONG *problem) {
    *disk = nullptr;
    if (!(mountFlags & TV_MOUNT_MEMORY)) {
        *problem = TV_PROBLEM_NOT_NATIVE_IMAGE;
        return STATUS_NOT_SUPPORTED;
    }
    if (mountFlags & TV_MOUNT_HARD_DISK) {
        *problem = TV_PROBLEM_HARD_DISK_FROM_VHD;
        return STATUS_NOT_SUPPORTED;
    }
    VdContext *context = nullptr;
    // A volume that writes its image has it open for writing, and finishes a VHDX save cut short.
    NTSTATUS status =
        ImgVolumeWritesImage(mountFlags) ? VdOpenWritable(file, &context, problem) : VdOpen(file, &context, problem);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The volume is the data partition (or the whole disk): whole sectors inside the disk.
    const VdPartitionInfo &part = context->Partition;
    // The offset is compared first so that the subtraction below cannot wrap; adding offset and
    // length instead could overflow.
    if (part.Length == 0 || part.Length % IMG_SECTOR_SIZE != 0 || part.Offset > context->VirtualSize ||
        part.Length > context->VirtualSize - part.Offset) {
        VdClose(&context);
        *problem = TV_PROBLEM_SIZE_MISMATCH;
        return STATUS_FILE_INVALID;
    }
    *size = part.Length;
    *disk = context;
    return STATUS_SUCCESS;
}

void ImgBindVirtualDisk(TvBackend *backend, VdContext *disk) {
    bool vhd = disk->Kind == VD_KIND_FIXED_VHD || disk->Kind == VD_KIND_DYNAMIC_VHD;
    InterlockedOr(&backend->flags, vhd ? IMG_BACKEND_FROM_VHD : IMG_BACKEND_FROM_VHDX);
    // From here the backend holds the context, and ImgCloseVirtualDisk closes it.
    backend->virtualDisk = disk;
    backend->virtualDiskOffset = disk->Partition.Offset;
}

NTSTATUS ImgFillFromVirtualDisk(TvBackend *backend) {
    auto *context = static_cast<VdContext *>(backend->virtualDisk);
    if (context == nullptr || !(ImgBackendFlags(backend) & IMG_BACKEND_MEMORY)) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    auto *buffer = static_cast<PUCHAR>(PxAllocHook(kPieceBytes, PX_TAG_COPY, PagedPool));
    if (buffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The store stays held exclusively for the whole copy and is released even when a read fails.
    NTSTATUS status = StoreBeginExclusive(backend->store);
    if (NT_SUCCESS(status)) {
        status = CopyBlocks(backend, context->Disk, buffer);
        StoreEndExclusive(backend->store);
    }
    PxFree(buffer);
    return status;
}

void ImgCloseVirtualDisk(TvBackend *backend) {
    auto *context = static_cast<VdContext *>(backend->virtualDisk);
    VdClose(&context);
    // Kind flag and data offset stay set, so a later save can still match a reopened file against
    // them.
    backend->virtualDisk = nullptr;
}
