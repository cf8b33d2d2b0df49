// The virtual-disk writer bound to a backend: the store is its volume source (reads of the
// busy flag's holder, the dirty map for the written runs), and the saves and creations of VHD
// and VHDX files on top of it.
#include "image/image_vdisk_save.h"

#include "file.h"
#include "image/backend.h"
#include "image/image_file.h"
#include "image/image_journal.h"
#include "image/image_save.h"
#include "image/image_vdisk.h"
#include "pool.h"
#include "protocol/bit_words.h"
#include "statistics/statistics_slots.h"
#include "store/dirty_map.h"
#include "vd_kernel_io.h"
#include "vd_sort.h"
#include "vd_write.h"

namespace {

constexpr ULONG kSector = IMG_SECTOR_SIZE;
constexpr ULONGLONG kStoreGrain = 2ull * 1024 * 1024;

// The held store, and the changes a tracked save took from its map.
struct Source {
    TvBackend *backend;
    StoreDirtyMap *changes;
};

ULONG SourceRead(PVOID context, ULONGLONG offset, PVOID buffer, ULONG length) {
    auto *source = static_cast<Source *>(context);
    ULONG bytes = 0;
    NTSTATUS status = StoreReadHeld(source->backend->store, buffer, offset, length, &bytes);
    return NT_SUCCESS(status) && bytes == length ? VD_OK : VD_IO_ERROR;
}

ULONG SourceNextWritten(PVOID context, ULONGLONG from, ULONGLONG *start, ULONGLONG *end) {
    StoreDirtyMap *map = static_cast<Source *>(context)->changes;
    if (from / kSector >= StoreDirtyMapBitCount(map)) {
        return VD_OUTSIDE;
    }
    ULONGLONG run = 0, count = 0;
    NTSTATUS status = StoreDirtyMapFindSet(map, from / kSector, &run, &count);
    if (status == STATUS_RANGE_NOT_FOUND) {
        return VD_OUTSIDE;
    }
    if (!NT_SUCCESS(status)) {
        return VD_IO_ERROR;
    }
    *start = run * kSector;
    *end = (run + count) * kSector;
    return VD_OK;
}

VOID SourceWrote(PVOID, ULONG bytes) {
    StatsAddDiskWrite(bytes);
}

UCHAR SourceKnownZero(PVOID context, ULONGLONG offset, ULONG length) {
    return StoreRangeKnownZero(static_cast<Source *>(context)->backend->store, offset, length) ? 1 : 0;
}

PUCHAR AllocateCopyBuffer() {
    return static_cast<PUCHAR>(PxAllocHook(VD_COPY_BUFFER_SIZE, PX_TAG_COPY, PagedPool));
}

// The disk opened on file must be of the kind the volume came from, with its data partition
// where the volume's was and no longer than the volume.
NTSTATUS OpenMatchingDisk(TvBackend *backend, HANDLE file, VdContext **out) {
    ULONG problem = 0;
    VdContext *disk = nullptr;
    NTSTATUS status = VdOpen(file, &disk, &problem);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    bool vhd = disk->Kind == VD_KIND_FIXED_VHD || disk->Kind == VD_KIND_DYNAMIC_VHD;
    ULONG wanted = vhd ? IMG_BACKEND_FROM_VHD : IMG_BACKEND_FROM_VHDX;
    if (!(ImgBackendFlags(backend) & wanted) || disk->Partition.Offset != backend->virtualDiskOffset ||
        disk->Partition.Length > StoreGetSize(backend->store)) {
        VdClose(&disk);
        return STATUS_FILE_INVALID;
    }
    *out = disk;
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS ImgCheckVhdSize(TvBackend *backend) {
    if (backend == nullptr || !(ImgBackendFlags(backend) & IMG_BACKEND_MEMORY)) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    ULONGLONG size = StoreGetSize(backend->store);
    if (size > VD_MAX_SAVED_VOLUME) {
        return STATUS_FILE_TOO_LARGE;
    }
    return size % kSector != 0 ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS;
}

NTSTATUS ImgWriteVirtualDisk(TvBackend *backend, VdContext *disk, PUCHAR buffer, UCHAR onlyWritten, UCHAR track,
                             ULONGLONG budget) {
    NTSTATUS status = ImgHoldStore(backend);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    TvStore *store = backend->store;
    ULONGLONG size = StoreGetSize(store);
    ULONGLONG grownFrom = disk->Partition.Length;
    if (size != grownFrom) {
        // Only a tracked save grows the disk, and a volume never shrinks.
        status = !track || size < grownFrom ? STATUS_DEVICE_BUSY : VdCheckGrow(disk, size);
        if (NT_SUCCESS(status)) {
            status = VdResultToStatus(VdGrowPartition(disk, size));
        }
    }
    // A tracked save takes the changes from the map before it reads them: what is written
    // meanwhile (a format's writes pass the held store) is marked again for the next save.
    Source context = {backend, nullptr};
    bool taken = false;
    if (NT_SUCCESS(status) && track) {
        status = StoreDirtyMapTake(StoreGetDirtyMap(store), &context.changes);
        taken = true;
    }
    if (NT_SUCCESS(status)) {
        VdVolumeSource source = {&context, size, SourceRead, SourceNextWritten, SourceWrote, SourceKnownZero};
        bool written = onlyWritten && context.changes != nullptr && !StoreDirtyMapLost(store);
        status = VdResultToStatus(VdCopyVolume(disk, &source, buffer, written ? 1 : 0, grownFrom));
    }
    StoreDirtyMapDestroy(&context.changes);
    StoreEndExclusive(store);
    if (NT_SUCCESS(status)) {
        status = VdResultToStatus(VdCommit(disk->Disk, budget));
    }
    if (!NT_SUCCESS(status) && taken) {
        // The map no longer tells what the file lacks: the next save writes everything.
        StoreDirtyMapForget(store);
    }
    return status;
}

NTSTATUS ImgSaveVirtualDisk(TvBackend *backend, HANDLE file, ULONG onlyWritten, ULONGLONG budget, VdContext **opened) {
    if (backend == nullptr || file == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!(ImgBackendFlags(backend) & IMG_BACKEND_MEMORY)) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    PUCHAR buffer = AllocateCopyBuffer();
    if (buffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto *kept = static_cast<VdContext *>(backend->virtualDisk);
    VdContext *disk = kept != nullptr && kept->File == file ? kept : nullptr;
    NTSTATUS status = disk != nullptr ? STATUS_SUCCESS : OpenMatchingDisk(backend, file, &disk);
    if (NT_SUCCESS(status)) {
        ULONGLONG least = 2ull * disk->BlockSize;
        status = ImgWriteVirtualDisk(backend, disk, buffer, onlyWritten != 0, 1,
                                     budget != 0 && budget < least ? least : budget);
    }
    if (disk == kept && disk != nullptr) {
        if (!NT_SUCCESS(status)) {
            ImgCloseVirtualDisk(backend); // the next save opens the file again
        }
    } else if (NT_SUCCESS(status) && opened != nullptr) {
        *opened = disk;
    } else {
        VdClose(&disk);
    }
    PxFree(buffer);
    return status;
}

namespace {

// A VHD saved in place: the disk's file routines put its writes into the journal, reading the image
// as it stands (a save reads back nothing it wrote itself, and moves no blocks).
struct JournalBinding {
    ImgJournalWriter *writer;
    HANDLE image;
    ULONGLONG length;
};

ULONG JournalRead(PVOID context, ULONGLONG offset, PVOID buffer, ULONG length) {
    return NT_SUCCESS(ImgFileRead(static_cast<JournalBinding *>(context)->image, offset, buffer, length)) ? VD_OK
                                                                                                          : VD_IO_ERROR;
}

ULONG JournalWrite(PVOID context, ULONGLONG offset, PCVOID buffer, ULONG length) {
    return NT_SUCCESS(ImgJournalPut(static_cast<JournalBinding *>(context)->writer, offset, buffer, length))
               ? VD_OK
               : VD_IO_ERROR;
}

ULONG JournalGetSize(PVOID context, ULONGLONG *size) {
    *size = static_cast<JournalBinding *>(context)->length;
    return VD_OK;
}

ULONG JournalSetSize(PVOID context, ULONGLONG size) {
    static_cast<JournalBinding *>(context)->length = size;
    return VD_OK;
}

ULONG JournalFlush(PVOID) {
    return VD_OK; // the journal is flushed whole before it takes its name
}

struct VhdJournalSave {
    TvBackend *backend;
    VdContext *disk;
    PUCHAR buffer;
};

NTSTATUS ProduceVhdWrites(PVOID context, ImgJournalWriter *writer, ULONGLONG *fileLength) {
    auto *save = static_cast<VhdJournalSave *>(context);
    VdDisk *d = save->disk->Disk;
    JournalBinding binding = {writer, save->disk->File, d->FileSize};
    VdIoOps own = d->Io;
    d->Io.Context = &binding;
    d->Io.Read = JournalRead;
    d->Io.Write = JournalWrite;
    d->Io.GetSize = JournalGetSize;
    d->Io.SetSize = JournalSetSize;
    d->Io.Flush = JournalFlush;
    NTSTATUS status = ImgWriteVirtualDisk(save->backend, save->disk, save->buffer, 1, 1, 0);
    d->Io = own;
    *fileLength = binding.length;
    return status;
}

} // namespace

NTSTATUS ImgSaveVirtualDiskInPlace(TvBackend *backend, PCUNICODE_STRING target, BOOLEAN checkAccess) {
    if (backend == nullptr || backend->imageHandle == nullptr || !(ImgBackendFlags(backend) & IMG_BACKEND_MEMORY)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto *disk = static_cast<VdContext *>(backend->virtualDisk);
    NTSTATUS status = STATUS_SUCCESS;
    if (disk == nullptr || disk->File != backend->imageHandle) {
        ImgCloseVirtualDisk(backend);
        disk = nullptr;
        status = OpenMatchingDisk(backend, backend->imageHandle, &disk);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        backend->virtualDisk = disk;
    }
    // A grown volume grows its disk, which is not made in place.
    if (disk->Partition.Length != StoreGetSize(backend->store)) {
        StoreDirtyMapForget(backend->store);
        ImgCloseVirtualDisk(backend);
        return STATUS_NOT_SUPPORTED;
    }
    PUCHAR buffer = AllocateCopyBuffer();
    if (buffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (VdIsVhd(disk->Disk)) {
        VhdJournalSave save = {backend, disk, buffer};
        status = ImgJournalSaveWith(backend, target, checkAccess, ProduceVhdWrites, &save);
    } else {
        status = VdResultToStatus(VdBeginInPlace(disk->Disk));
        if (NT_SUCCESS(status)) {
            status = ImgWriteVirtualDisk(backend, disk, buffer, 1, 1, 0);
        }
    }
    if (!NT_SUCCESS(status)) {
        // Its record may differ from the file now: the next save opens the file again.
        StoreDirtyMapForget(backend->store);
        ImgCloseVirtualDisk(backend);
    }
    PxFree(buffer);
    return status;
}

void ImgFullSaveRewrites(TvBackend *backend, HANDLE source, ImgFileRange **ranges, ULONG *count) {
    *ranges = nullptr;
    *count = 0;
    // Read again from the file itself: the copy must keep whatever the file holds outside them.
    VdContext *disk = nullptr;
    if (!NT_SUCCESS(OpenMatchingDisk(backend, source, &disk))) {
        return;
    }
    const VdDisk *d = disk->Disk;
    ULONGLONG first = disk->Partition.Offset;
    ULONGLONG last = first + disk->Partition.Length;
    last = last < d->VirtualSize ? last : d->VirtualSize;
    // A fixed VHD has no block table: its disk offsets are its file offsets.
    ULONG blocks = d->BlockTable != nullptr ? d->BlockCount : 1;
    auto *list =
        static_cast<ImgFileRange *>(PxAllocHook((SIZE_T)blocks * sizeof(ImgFileRange), PX_TAG_COPY, PagedPool));
    ULONG n = 0;
    if (list != nullptr && d->BlockTable == nullptr && first < last) {
        list[n++] = {first, last};
    }
    for (ULONG b = 0; list != nullptr && d->BlockTable != nullptr && b < blocks; b++) {
        ULONGLONG start = (ULONGLONG)b * d->BlockSize;
        ULONGLONG from = start > first ? start : first;
        ULONGLONG to = start + d->BlockSize < last ? start + d->BlockSize : last;
        if (d->BlockTable[b] != 0 && from < to) {
            list[n++] = {d->BlockTable[b] + (from - start), d->BlockTable[b] + (to - start)};
        }
    }
    VdClose(&disk);
    if (list == nullptr) {
        return;
    }
    VdHeapSort(list, n, [](const ImgFileRange &a, const ImgFileRange &b) { return a.Start < b.Start; });
    ULONG merged = 0;
    for (ULONG i = 0; i < n; i++) {
        if (merged > 0 && list[merged - 1].End >= list[i].Start) {
            list[merged - 1].End = list[merged - 1].End > list[i].End ? list[merged - 1].End : list[i].End;
        } else {
            list[merged++] = list[i];
        }
    }
    *ranges = list;
    *count = merged;
}

NTSTATUS ImgWriteNewVhdx(TvBackend *backend, HANDLE file) {
    NTSTATUS status = ImgCheckVhdSize(backend);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PUCHAR buffer = AllocateCopyBuffer();
    if (buffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The partition type follows the file system in the volume's first sector.
    status = ImgHoldStore(backend);
    if (NT_SUCCESS(status)) {
        ULONG bytes = 0;
        status = StoreReadHeld(backend->store, buffer, 0, kSector, &bytes);
        StoreEndExclusive(backend->store);
    }
    VdContext *disk = nullptr;
    if (NT_SUCCESS(status)) {
        status = VdResultToStatus(VdCreateOnFile(file, StoreGetSize(backend->store), buffer, &disk));
    }
    if (NT_SUCCESS(status)) {
        status = ImgWriteVirtualDisk(backend, disk, buffer, 0, 0, 0);
    }
    VdClose(&disk);
    PxFree(buffer);
    return status;
}

NTSTATUS ImgCreateVirtualDiskFile(PCUNICODE_STRING path, TvBackend *backend, UCHAR *created) {
    if (created == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *created = 0;
    if (path == nullptr || backend == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    HANDLE file = nullptr;
    NTSTATUS status =
        ImgOpenImageFile(path, IMG_OPEN_CREATE | IMG_OPEN_BUFFERED | IMG_OPEN_CHECK_ACCESS, &file, nullptr);
    if (NT_SUCCESS(status)) {
        *created = 1;
        status = ImgWriteNewVhdx(backend, file);
        if (NT_SUCCESS(status)) {
            status = ImgFileFlush(file);
        }
        ZwClose(file);
    }
    return status;
}

NTSTATUS ImgCheckVirtualDiskGrowth(TvBackend *backend, ULONGLONG newSize) {
    if (backend == nullptr || !(ImgBackendFlags(backend) & (IMG_BACKEND_FROM_VHD | IMG_BACKEND_FROM_VHDX))) {
        return STATUS_SUCCESS;
    }
    KeWaitForSingleObject(&backend->imageMutex, Executive, KernelMode, FALSE, nullptr);
    auto *disk = static_cast<VdContext *>(backend->virtualDisk);
    VdContext *opened = nullptr;
    HANDLE file = nullptr;
    NTSTATUS status = STATUS_SUCCESS;
    if (disk == nullptr) {
        ULONG problem = 0;
        status = backend->imagePath != nullptr ? PxOpenFileForRead(backend->imagePath, &file, 0) : STATUS_FILE_INVALID;
        if (NT_SUCCESS(status)) {
            status = VdOpen(file, &opened, &problem);
        }
        status = NT_SUCCESS(status) ? STATUS_SUCCESS : STATUS_FILE_INVALID;
        disk = opened;
    }
    if (NT_SUCCESS(status)) {
        status = VdCheckGrow(disk, newSize);
    }
    // The memory store takes on whole 2 MiB: that is the size the next save writes.
    ULONGLONG stored = (newSize + kStoreGrain - 1) & ~(kStoreGrain - 1);
    if (NT_SUCCESS(status) && stored != newSize) {
        status = VdCheckGrow(disk, stored);
    }
    VdClose(&opened);
    if (file != nullptr) {
        ZwClose(file);
    }
    KeReleaseMutex(&backend->imageMutex, FALSE);
    return status;
}
