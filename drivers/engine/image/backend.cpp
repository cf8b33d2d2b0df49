// A backend's life: allocation, creation of a memory volume without an image, release and
// statistics. Loading from and binding to image files is image_load.cpp's.
#include "image/backend.h"

#include "image/image_file.h"
#include "image/image_header.h"
#include "image/image_load.h"
#include "image/image_vdisk.h"
#include "pool_string.h"
#include "protocol/bit_words.h"
#include "protocol/image_problem.h"
#include "protocol/records.h"

namespace {

// A native save writes the grown size and the time of the growth into its header.
void UpdateHeader(PVOID context, ULONGLONG size) {
    auto *header = static_cast<TvImageHeader *>(static_cast<TvBackend *>(context)->header);
    if (header == nullptr) {
        return;
    }
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    header->volumeSize = size;
    header->resizeTime = (ULONGLONG)now.QuadPart;
}

} // namespace

NTSTATUS ImgMakeStore(TvBackend *backend, ULONG mountFlags, ULONG numaNode, ULONGLONG size) {
    if (size > TV_MAX_VOLUME_SIZE) {
        return STATUS_INVALID_PARAMETER; // past what the store addresses
    }
    NTSTATUS status = StoreCreateMemory(mountFlags, numaNode, size, backend->dataOffset, &backend->store);
    if (NT_SUCCESS(status)) {
        StoreOnResize(backend->store, UpdateHeader, backend);
    }
    return status;
}

NTSTATUS ImgAllocateBackend(BOOLEAN memory, BOOLEAN raw, PCUNICODE_STRING imagePath, HANDLE imageHandle,
                            ULONGLONG rawSize, TvBackend **out) {
    if (out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *out = nullptr;
    auto *backend = static_cast<TvBackend *>(PxAllocHook(sizeof(TvBackend), IMG_BACKEND_TAG, NonPagedPoolNx));
    if (backend == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    backend->fileSectorSize = IMG_SECTOR_SIZE;
    KeInitializeMutex(&backend->imageMutex, 0);
    KeInitializeSpinLock(&backend->bindingLock);
    backend->flags = (raw ? IMG_BACKEND_RAW : 0) | (memory ? IMG_BACKEND_MEMORY : 0);
    NTSTATUS status = STATUS_SUCCESS;
    if (imageHandle != nullptr) {
        PFILE_OBJECT file = nullptr;
        status = ObReferenceObjectByHandle(imageHandle, 0, nullptr, KernelMode, (PVOID *)&file, nullptr);
        if (NT_SUCCESS(status)) {
            backend->imageFile = file;
            PDEVICE_OBJECT device = file->DeviceObject;
            ULONG sector = device != nullptr && device->SectorSize != 0 ? device->SectorSize : IMG_SECTOR_SIZE;
            if (sector % IMG_SECTOR_SIZE != 0 || sector > 0xFFFF) {
                status = (NTSTATUS)0xC03A001DL;
            } else if (raw && rawSize % IMG_SECTOR_SIZE != 0) {
                status = (NTSTATUS)0xC038001DL;
            }
            backend->fileSectorSize = (USHORT)sector;
        }
    }
    if (NT_SUCCESS(status) && imagePath != nullptr) {
        status = PxDupUnicodeString(&backend->imagePath, imagePath);
    }
    if (!NT_SUCCESS(status)) {
        ImgReleaseBackend(&backend);
        return status;
    }
    // Set last: a half-made backend never closes its caller's handle.
    backend->imageHandle = imageHandle;
    *out = backend;
    return STATUS_SUCCESS;
}

NTSTATUS ImgCreateBackend(ULONG mountFlags, ULONG numaNode, ULONGLONG size, PCUNICODE_STRING imagePath, TvBackend **out,
                          ULONG *problem) {
    if (out == nullptr || problem == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *out = nullptr;
    *problem = TV_PROBLEM_EARLY;
    if (imagePath != nullptr) {
        return ImgLoadImage(mountFlags, numaNode, imagePath, out, problem);
    }
    if (size == 0 || !(mountFlags & TV_MOUNT_MEMORY)) {
        return STATUS_INVALID_PARAMETER;
    }
    BOOLEAN raw = (mountFlags & TV_MOUNT_RAW_IMAGE) != 0;
    TvBackend *backend = nullptr;
    NTSTATUS status = ImgAllocateBackend(TRUE, raw, nullptr, nullptr, size, &backend);
    if (!NT_SUCCESS(status)) {
        *problem = TV_PROBLEM_NO_BACKEND;
        return status;
    }
    // The header block ahead of the data, for saving into a native image; none when raw.
    backend->dataOffset = raw ? 0 : IMG_HEADER_BLOCK;
    status = ImgMakeStore(backend, mountFlags, numaNode, size);
    if (NT_SUCCESS(status)) {
        // The header a native save writes ahead of the data.
        TvImageHeader *header = nullptr;
        status = ImgNewHeader(size, &header);
        backend->header = header;
    }
    if (!NT_SUCCESS(status)) {
        ImgReleaseBackend(&backend);
        return status;
    }
    *problem = TV_PROBLEM_NONE;
    *out = backend;
    return STATUS_SUCCESS;
}

void ImgReleaseBackend(TvBackend **pointer) {
    if (pointer == nullptr || *pointer == nullptr) {
        return;
    }
    TvBackend *backend = *pointer;
    // The store first: it waits until nothing is inside it, so no transfer reaches the
    // image after this.
    StoreDestroy(&backend->store);
    if (backend->header != nullptr) {
        PxFreeHook(&backend->header);
    }
    ImgCloseVirtualDisk(backend);
    ImgCloseImage(backend);
    ImgCloseImageFolder(backend);
    PxFreeString(&backend->imagePath);
    PxFree(*pointer);
}

BOOLEAN ImgGetStatistics(TvBackend *backend, ULONGLONG *chunkCapacity, ULONGLONG *allocatedChunks,
                         ULONGLONG *allocatedBytes, ULONGLONG *emptyChunks, ULONGLONG *releasedChunks,
                         ULONGLONG *releasedBytes, ULONGLONG *releasePasses, ULONG *lastPassMs) {
    return backend != nullptr &&
           StoreGetStatistics(backend->store, chunkCapacity, allocatedChunks, allocatedBytes, emptyChunks,
                              releasedChunks, releasedBytes, releasePasses, lastPassMs);
}
