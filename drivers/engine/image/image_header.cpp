// The native image header: building, checking, probing a file, rewriting it after a resize.
#include "image/image_header.h"

#include "image/image_file.h"
#include "pool.h"

// Builds, checks and rewrites the header at the start of a native image. A new header passes from
// ImgNewHeader through ImgAllocHeader to ImgInitHeader, and the caller then owns the pool block.
// ImgOpenAndProbe takes the opposite path, reading a header from disk and letting ImgCheckHeader
// judge it. ImgUpdateHeaderSize puts a finished header back into an open file.
NTSTATUS ImgInitHeader(ULONGLONG volumeSize, TvImageHeader *header) {
    if (header == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    RtlZeroMemory(header, sizeof(*header));
    header->magic = IMG_MAGIC;
    header->version = IMG_VERSION;
    header->dataOffset = IMG_BLOCK_SIZE;
    // Rounds up to whole blocks: 5000 becomes 8192, while 8192 stays as it is.
    header->volumeSize = ImgRoundSize(volumeSize);
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    header->creationTime = (ULONGLONG)now.QuadPart;
    return STATUS_SUCCESS;
}

NTSTATUS ImgAllocHeader(ULONGLONG volumeSize, TvImageHeader **out) {
    *out = nullptr;
    auto *header = static_cast<TvImageHeader *>(PxAllocHook(sizeof(TvImageHeader), IMG_HEADER_TAG, NonPagedPoolNx));
    if (header == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = ImgInitHeader(volumeSize, header);
    if (!NT_SUCCESS(status)) {
        PxFree(header);
        return status;
    }
    *out = header;
    return STATUS_SUCCESS;
}

NTSTATUS ImgNewHeader(ULONGLONG volumeSize, TvImageHeader **out) {
    // Must come before ImgAllocHeader, which writes through out at once.
    if (out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return ImgAllocHeader(volumeSize, out);
}

BOOLEAN ImgCheckHeader(const TvImageHeader *header, ULONG *stage) {
    if (header->magic != IMG_MAGIC) {
        *stage = IMG_STAGE_NOT_NATIVE;
        return FALSE;
    }
    // The version field means something only once the magic has matched, hence the order.
    if (header->version != IMG_VERSION) {
        *stage = IMG_STAGE_OTHER_VERSION;
        return FALSE;
    }
    *stage = IMG_STAGE_VALID;
    return TRUE;
}

NTSTATUS ImgOpenAndProbe(PCUNICODE_STRING path, TvImageHeader *header, ULONG *stage) {
    if (stage == nullptr || path == nullptr || header == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // With the caller's rights: what a file the caller may not read holds, or how long it
    // is, is none of the caller's business.
    HANDLE file = nullptr;
    NTSTATUS status = ImgFileOpen(path, FILE_OPEN, FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0, TRUE, &file);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONGLONG size = 0;
    status = ImgFileGetSize(file, &size);
    // 4096 and 4608 pass, 4097 does not; the length is not compared with the header's volumeSize.
    if (NT_SUCCESS(status) && (size < IMG_BLOCK_SIZE || size % 512 != 0)) {
        status = STATUS_FILE_CORRUPT_ERROR;
    }
    // Read into a local so that a failed open, size check or read leaves the caller's header
    // unchanged.
    TvImageHeader read;
    if (NT_SUCCESS(status)) {
        status = ImgFileRead(file, 0, &read, sizeof(read));
        // Writers are not shut out, so the file can shrink after its size was checked.
        if (status == STATUS_END_OF_FILE) {
            status = STATUS_DATA_ERROR;
        }
    }
    ZwClose(file);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    *header = read;
    // A header that fails the check has still been copied out to the caller.
    return ImgCheckHeader(header, stage) ? STATUS_SUCCESS : STATUS_FILE_CORRUPT_ERROR;
}

// Changes no field itself: volumeSize and resizeTime must already hold their new values.
NTSTATUS ImgUpdateHeaderSize(HANDLE file, const TvImageHeader *header) {
    if (file == nullptr || header == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONGLONG size = 0;
    NTSTATUS status = ImgFileGetSize(file, &size);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (size < IMG_BLOCK_SIZE) {
        return STATUS_FILE_INVALID;
    }
    auto *block = static_cast<UCHAR *>(PxAllocHook(IMG_BLOCK_SIZE, PX_TAG_COPY, PagedPool));
    if (block == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The 3968 bytes after the header are written too, so they must not carry old pool contents.
    RtlZeroMemory(block, IMG_BLOCK_SIZE);
    RtlCopyMemory(block, header, sizeof(*header));
    status = ImgFileWrite(file, 0, block, IMG_BLOCK_SIZE);
    PxFree(block);
    return status;
}
