// IOCTL_TV_CREATE_IMAGE_FILE: a new image file holding a formatted volume.
#include "control/control_handlers.h"
#include "file_delete.h"
#include "formatting/format_store.h"
#include "image/backend.h"
#include "image/image_file.h"
#include "image/image_vdisk_save.h"
#include "pool.h"
#include "protocol/bit_words.h"
#include "symlinks.h"
#include "vd_write.h"

namespace {

// STATUS_OBJECT_NAME_COLLISION when path names a file as the caller sees it, success when it
// names none. Asked with the caller's rights: under a folder the caller may not search the
// answer is access denied, whether a file is there or not.
NTSTATUS CheckNameFree(PCUNICODE_STRING path) {
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, const_cast<PUNICODE_STRING>(path),
                               OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE | OBJ_FORCE_ACCESS_CHECK, nullptr, nullptr);
    FILE_NETWORK_OPEN_INFORMATION info;
    NTSTATUS status = ZwQueryFullAttributesFile(&attributes, &info);
    if (PxIsNotFoundStatus(status)) {
        return STATUS_SUCCESS;
    }
    return NT_SUCCESS(status) ? STATUS_OBJECT_NAME_COLLISION : status;
}

// A native image of kind 1, or of kind 2 with a partition table, formatted as asked.
NTSTATUS CreateNativeImage(PCUNICODE_STRING path, const TvCreateImageFileRequest &head, PCSTR label) {
    TvBackend *backend = nullptr;
    NTSTATUS status = ImgCreateImageFile(path, head.Kind, head.VolumeSize, &backend);
    if (!NT_SUCCESS(status)) {
        return status; // a file that did not exist before is gone again
    }
    ULONGLONG offset = 0;
    if (head.Kind == TV_IMAGE_FILE_NATIVE_PARTITIONED) {
        status = ImgWritePartitionTable(backend);
        offset = StoreGetSectorSize(backend->store);
    }
    if (NT_SUCCESS(status)) {
        status = FormattingFormatStore(backend->store, 0, head.FormatSpec, label, offset, 0);
    }
    ImgReleaseBackend(&backend);
    if (!NT_SUCCESS(status)) {
        // The file was made or overwritten here: it goes, through an open checked against
        // the caller like the one that made it.
        PxDeleteFile(path);
    }
    return status;
}

// A VHDX holding the formatted volume (its size rounded up to 4096) behind one partition,
// made from a temporary memory volume; a file it made or overwrote goes again when it fails.
NTSTATUS CreateVirtualDisk(PCUNICODE_STRING path, const TvCreateImageFileRequest &head, PCSTR label) {
    if (head.VolumeSize == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONGLONG size = (head.VolumeSize + 4095) / 4096 * 4096;
    if (size > VD_MAX_SAVED_VOLUME) {
        return STATUS_FILE_TOO_LARGE;
    }
    TvBackend *backend = nullptr;
    ULONG problem = 0;
    NTSTATUS status = ImgCreateBackend(TV_MOUNT_MEMORY | TV_MOUNT_DYNAMIC, 0, size, nullptr, &backend, &problem);
    if (NT_SUCCESS(status)) {
        status = FormattingFormatStore(backend->store, 0, head.FormatSpec, label, 0, 0);
    }
    UCHAR created = 0;
    if (NT_SUCCESS(status)) {
        status = ImgCreateVirtualDiskFile(path, backend, &created);
    }
    ImgReleaseBackend(&backend);
    if (!NT_SUCCESS(status) && created) {
        PxDeleteFile(path);
    }
    return status;
}

} // namespace

NTSTATUS CtlCreateImageFile(CtlRequest &request, ULONG_PTR *) {
    auto head = CtlRead<TvCreateImageFileRequest>(request);
    UNICODE_STRING view;
    PCUNICODE_STRING path = CtlPathView(request, sizeof(head), head.PathLength, &view);
    NTSTATUS status = head.Overwrite == 0 ? CheckNameFree(path) : STATUS_SUCCESS;
    if (NT_SUCCESS(status)) {
        PCHAR label = nullptr;
        status = CtlCopyLabel(request, sizeof(head) + head.PathLength, head.LabelLength, &label);
        if (NT_SUCCESS(status)) {
            status = head.Kind == TV_IMAGE_FILE_VHDX ? CreateVirtualDisk(path, head, label)
                                                     : CreateNativeImage(path, head, label);
            PxFree(label);
        }
    }
    // The request is not echoed back.
    RtlZeroMemory(request.buffer, request.inputLength);
    return status;
}
