// Image files the engine makes: a new, empty, formatted image, and a volume saved to its
// own image or to a named file.
#include <cstring>

#include "tvapi_internal.h"

namespace tvapi {
namespace {

BOOL8 DevCreateImage(PCWSTR path, UCHAR overwrite, UCHAR kind, ULONGLONG size, ULONG formatSpec,
                     PCSTR label) {
    if (!path)
        return Fail(ERROR_INVALID_PARAMETER);
    PWSTR ntPath = MakeNtPath(path);
    if (!ntPath)
        return Fail(ERROR_INVALID_NAME);
    ULONG pathBytes = WideLength(ntPath) * (ULONG)sizeof(WCHAR);
    ULONG labelBytes = AnsiLength(label);
    if (pathBytes > MaxRecordString || labelBytes > MaxRecordString) {
        HeapRelease(ntPath);
        return Fail(pathBytes > MaxRecordString ? ERROR_INVALID_NAME : ERROR_INVALID_PARAMETER);
    }
    ULONG length = (ULONG)sizeof(TvCreateImageFileRequest) + pathBytes + labelBytes;
    auto *block = static_cast<BYTE *>(HeapZeroAlloc(length));
    if (!block) {
        HeapRelease(ntPath);
        return FALSE;
    }
    TvCreateImageFileRequest head{};
    head.Kind = kind;
    head.VolumeSize = size;
    head.Overwrite = overwrite;
    head.FormatSpec = formatSpec;
    head.LabelLength = (USHORT)labelBytes;
    head.PathLength = (USHORT)pathBytes;
    std::memcpy(block, &head, sizeof(head));
    std::memcpy(block + sizeof(head), ntPath, pathBytes);
    if (labelBytes)
        std::memcpy(block + sizeof(head) + pathBytes, label, labelBytes);

    NTSTATUS replyStatus = 0;
    ULONG returned = 0;
    BOOL8 ok =
        SendRequest(IOCTL_TV_CREATE_IMAGE_FILE, block, length, &replyStatus, sizeof(replyStatus), &returned);
    if (ok && returned == sizeof(replyStatus))
        ok = NT_SUCCESS(replyStatus) ? TRUE : FailWithStatus(replyStatus);
    else if (ok && returned != 0)
        ok = Fail(ERROR_INVALID_DATA);
    HeapRelease(block);
    HeapRelease(ntPath);
    return ok;
}

// A null path saves to the volume's own image file.
BOOL8 DevSaveImage(TvVolumeHandle handle, ULONG saveFlags, PCWSTR path) {
    if (!handle)
        return Fail(ERROR_INVALID_PARAMETER);
    PWSTR ntPath = nullptr;
    ULONG pathBytes = 0;
    if (path) {
        ntPath = MakeNtPath(path);
        if (!ntPath)
            return Fail(ERROR_INVALID_NAME);
        pathBytes = WideLength(ntPath) * (ULONG)sizeof(WCHAR);
        if (pathBytes > MaxRecordString) {
            HeapRelease(ntPath);
            return Fail(ERROR_INVALID_NAME);
        }
    }
    // The head, the path, then two zero bytes.
    ULONG length = (ULONG)sizeof(TvSaveImageRequest) + pathBytes + (ULONG)sizeof(WCHAR);
    auto *block = static_cast<BYTE *>(HeapZeroAlloc(length));
    if (!block) {
        HeapRelease(ntPath);
        return FALSE;
    }
    TvSaveImageRequest head{handle, saveFlags, (USHORT)pathBytes};
    std::memcpy(block, &head, sizeof(head));
    if (pathBytes)
        std::memcpy(block + sizeof(head), ntPath, pathBytes);
    BOOL8 ok = SendRequest(IOCTL_TV_SAVE_IMAGE, block, length, nullptr, 0);
    HeapRelease(block);
    HeapRelease(ntPath);
    return ok;
}

} // namespace
} // namespace tvapi

using namespace tvapi;

extern "C" BOOL8 TvapiCreateImage(PCWSTR path, UCHAR overwrite, UCHAR kind, ULONGLONG size, ULONG formatSpec,
                                  PCSTR label) {
    return DevCreateImage(path, overwrite, kind, size, formatSpec, label);
}

extern "C" BOOL8 TvapiSaveImage(TvVolumeHandle handle, ULONG saveFlags) {
    return DevSaveImage(handle, saveFlags, nullptr);
}

extern "C" BOOL8 TvapiSaveImageEx(TvVolumeHandle handle, ULONG saveFlags, PCWSTR path) {
    return DevSaveImage(handle, saveFlags, path);
}
