// Image files the engine makes: a new, empty, formatted image, and a volume saved to its
// own image or to a named file.
#include <cstring>

#include "tvapi_internal.h"

namespace tvapi {
namespace {

// Both requests are built the same way: the path is converted by RecordPath, the lengths go into a
// fixed head, and head and variable parts are copied into one zeroed block that is released after
// sending. The engine finds the parts by the lengths alone, so their order in the block must match
// the request's layout. Creating an image also reads a status back, while saving relies on the
// result of the request itself.
BOOL8 DevCreateImage(PCWSTR path, UCHAR overwrite, UCHAR kind, ULONGLONG size, ULONG formatSpec, PCSTR label) {
    if (!path)
        return Fail(ERROR_INVALID_PARAMETER);
    RecordPath ntPath;
    if (!ntPath.Make(path))
        return FALSE;
    ULONG pathBytes = ntPath.Bytes();
    ULONG labelBytes = AnsiLength(label);
    if (labelBytes > MaxRecordString)
        return Fail(ERROR_INVALID_PARAMETER);
    // With a 40-byte path and a 5-byte label the block is the head plus 45 bytes, and the label
    // starts 40 bytes after the head. Neither part has a terminator.
    ULONG length = (ULONG)sizeof(TvCreateImageFileRequest) + pathBytes + labelBytes;
    auto *block = static_cast<BYTE *>(HeapZeroAlloc(length));
    if (!block)
        return FALSE;
    TvCreateImageFileRequest head{};
    head.Kind = kind;
    head.VolumeSize = size;
    head.Overwrite = overwrite;
    head.FormatSpec = formatSpec;
    head.LabelLength = (USHORT)labelBytes;
    head.PathLength = (USHORT)pathBytes;
    std::memcpy(block, &head, sizeof(head));
    std::memcpy(block + sizeof(head), ntPath.Data(), pathBytes);
    if (labelBytes)
        std::memcpy(block + sizeof(head) + pathBytes, label, labelBytes);

    NTSTATUS replyStatus = 0;
    ULONG returned = 0;
    // A request that went through can still carry a failure. A full status decides the result, an
    // empty reply leaves the success standing, and a reply of any other size is refused as invalid
    // data.
    BOOL8 ok = SendRequest(IOCTL_TV_CREATE_IMAGE_FILE, block, length, &replyStatus, sizeof(replyStatus), &returned);
    if (ok && returned == sizeof(replyStatus))
        ok = NT_SUCCESS(replyStatus) ? TRUE : FailWithStatus(replyStatus);
    else if (ok && returned != 0)
        ok = Fail(ERROR_INVALID_DATA);
    HeapRelease(block);
    return ok;
}

// A null path saves to the volume's own image file.
BOOL8 DevSaveImage(TvVolumeHandle handle, ULONG saveFlags, PCWSTR path) {
    if (!handle)
        return Fail(ERROR_INVALID_PARAMETER);
    RecordPath ntPath;
    // Without a path nothing is converted, and the copy below is skipped when the path has no
    // bytes.
    if (path && !ntPath.Make(path))
        return FALSE;
    ULONG pathBytes = ntPath.Bytes();
    // The head, the path, then two zero bytes.
    ULONG length = (ULONG)sizeof(TvSaveImageRequest) + pathBytes + (ULONG)sizeof(WCHAR);
    // The zeroed allocation supplies the two closing bytes; they are not counted in the path
    // length.
    auto *block = static_cast<BYTE *>(HeapZeroAlloc(length));
    if (!block)
        return FALSE;
    TvSaveImageRequest head{handle, saveFlags, (USHORT)pathBytes};
    std::memcpy(block, &head, sizeof(head));
    if (pathBytes)
        std::memcpy(block + sizeof(head), ntPath.Data(), pathBytes);
    BOOL8 ok = SendRequest(IOCTL_TV_SAVE_IMAGE, block, length, nullptr, 0);
    HeapRelease(block);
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
