// Creating, mounting and unmounting volumes.
#include <cstring>

#include "tvapi_internal.h"

namespace tvapi {
namespace {

// Sends a creation-like request and caches the volume when the engine reports it clean. The
// reply says all the cache needs: the handle of a new volume, which has no letters yet.
BOOL8 SendCreation(ULONG code, const void *request, ULONG length, ULONGLONG size, TvCreateResult *result) {
    TvCreateResult reply{};
    // The engine call runs without the cache lock; the lock is taken below only for adding the new
    // handle.
    if (!SendRequest(code, request, length, &reply, sizeof(reply)))
        return FALSE;
    if (reply.Status == 0 && reply.Problem == 0) {
        LockScope lock;
        if (!CacheAddCreated(reply.Handle, size))
            return FALSE;
    }
    // The result is written only on the way to TRUE, so a caller that gets FALSE must not read it.
    // TRUE means that the engine answered: Status or Problem may still be nonzero, and then
    // nothing was cached.
    std::memcpy(result, &reply, sizeof(reply));
    return TRUE;
}

BOOL8 DevCreateVolume(ULONGLONG size, PCWSTR imagePath, ULONG mountFlags, ULONG numaNode, ULONG formatSpec,
                      ULONG formatOptions, PCSTR label, TvCreateResult *result) {
    if (!result)
        return Fail(ERROR_INVALID_PARAMETER);
    RecordPath path;
    if (imagePath && !path.Make(imagePath))
        return FALSE;
    ULONG labelBytes = AnsiLength(label);
    // A length cut to 16 bits would name another label.
    if (labelBytes > MaxRecordString)
        return Fail(ERROR_INVALID_PARAMETER);
    // The block holds the header, the path, the label and two more bytes that nothing is copied
    // into. With 20 path bytes and a 4-byte label, the label starts at sizeof(head) + 20 and the
    // length is sizeof(head) + 26.
    ULONG length = (ULONG)sizeof(TvCreateMemoryVolumeRequest) + path.Bytes() + labelBytes + 2;
    auto *block = static_cast<BYTE *>(HeapZeroAlloc(length));
    if (!block)
        return FALSE;
    TvCreateMemoryVolumeRequest head{};
    head.VolumeSize = size;
    // The memory flag is forced on here, so callers need not pass it; the image mounts below
    // refuse it instead.
    head.MountFlags = mountFlags | TV_MOUNT_MEMORY;
    head.NumaNode = numaNode;
    head.FormatSpec = formatSpec;
    head.FormatOptions = formatOptions;
    head.LabelLength = (USHORT)labelBytes;
    head.PathLength = (USHORT)path.Bytes();
    std::memcpy(block, &head, sizeof(head));
    if (path.Bytes())
        std::memcpy(block + sizeof(head), path.Data(), path.Bytes());
    // memcpy must not be given a null pointer even for zero bytes, and TvapiCreateMemoryVolume
    // passes a null label.
    if (label != nullptr && labelBytes != 0)
        std::memcpy(block + sizeof(head) + path.Bytes(), label, labelBytes);
    BOOL8 ok = SendCreation(IOCTL_TV_CREATE_MEMORY_VOLUME, block, length, size, result);
    HeapRelease(block);
    return ok;
}

BOOL8 DevMountImage(PCWSTR imagePath, ULONG mountFlags, TvCreateResult *result) {
    if (!imagePath || !result || (mountFlags & TV_MOUNT_MEMORY))
        return Fail(ERROR_INVALID_PARAMETER);
    RecordPath path;
    if (!path.Make(imagePath))
        return FALSE;
    ULONG length = path.Bytes() + 8;
    auto *block = static_cast<BYTE *>(HeapZeroAlloc(length));
    if (!block)
        return FALSE;
    TvMountImageRequest head{mountFlags, (USHORT)path.Bytes()};
    std::memcpy(block, &head, sizeof(head));
    std::memcpy(block + sizeof(head), path.Data(), path.Bytes());
    // The caller gives no size for an image, so a clean mount is cached with size 0.
    BOOL8 ok = SendCreation(IOCTL_TV_MOUNT_IMAGE, block, length, 0, result);
    HeapRelease(block);
    return ok;
}

// Unmounts in two steps under one lock: the engine's unmount first, then the letters, so a refused
// unmount leaves the letters alone. FALSE can also come from the letter step, after the engine has
// accepted the unmount.
BOOL8 DevUnmountVolume(TvVolumeHandle handle, UCHAR force) {
    if (!handle)
        return Fail(ERROR_INVALID_PARAMETER);
    LockScope lock;
    if (!CacheCurrent(handle))
        return FALSE;
    TvUnmountRequest request{handle, force};
    if (!SendRequest(IOCTL_TV_UNMOUNT, &request, sizeof(request), nullptr, 0))
        return FALSE;
    // The engine keeps an unmounted volume that still has letters until they are removed.
    return LinkRemoveLetter(handle, TV_ALL_PARTITIONS);
}

} // namespace
} // namespace tvapi

using namespace tvapi;

extern "C" BOOL8 TvapiCreateMemoryVolumeEx(ULONGLONG size, PCWSTR imagePath, ULONG mountFlags, ULONG numaNode,
                                           ULONG formatSpec, ULONG formatOptions, PCSTR label, TvCreateResult *result) {
    return DevCreateVolume(size, imagePath, mountFlags, numaNode, formatSpec, formatOptions, label, result);
}

extern "C" BOOL8 TvapiCreateMemoryVolume(ULONGLONG size, PCWSTR imagePath, ULONG mountFlags, TvCreateResult *result) {
    return DevCreateVolume(size, imagePath, mountFlags, 0, 0, 0, nullptr, result);
}

extern "C" BOOL8 TvapiMountImage(PCWSTR path, ULONG mountFlags, TvCreateResult *result) {
    // Raw mounting has its own entry point, which adds the flag itself, so the flag is refused
    // here rather than silently changing how the image is read.
    if (mountFlags & (TV_MOUNT_MEMORY | TV_MOUNT_RAW_IMAGE))
        return Fail(ERROR_INVALID_PARAMETER);
    return DevMountImage(path, mountFlags, result);
}

extern "C" BOOL8 TvapiMountRawImage(PCWSTR path, ULONG mountFlags, TvCreateResult *result) {
    if (mountFlags & TV_MOUNT_MEMORY)
        return Fail(ERROR_INVALID_PARAMETER);
    return DevMountImage(path, mountFlags | TV_MOUNT_RAW_IMAGE, result);
}

extern "C" BOOL8 TvapiUnmount(TvVolumeHandle handle, UCHAR force) {
    return DevUnmountVolume(handle, force);
}

extern "C" BOOL8 TvapiUnmountEx(TvVolumeHandle handle, UCHAR force) {
    return DevUnmountVolume(handle, force);
}

// Stops at the first failure: if the second of three handles fails, the first is already
// unmounted, the third is untouched and failedHandle gets the second. A failed CacheFill leaves
// failedHandle unwritten, so callers should preset it. With no volumes the result is TRUE.
extern "C" BOOL8 TvapiUnmountAll(UCHAR force, TvVolumeHandle *failedHandle) {
    std::vector<TvVolumeHandle> handles;
    {
        // The engine's list as it is now, with each volume's letters.
        LockScope lock;
        if (!CacheFill())
            return FALSE;
        // The handles are copied out because the lock ends with this block and DevUnmountVolume
        // takes it again for each volume. Volumes added after this point are not unmounted.
        handles = CacheHandles();
    }
    for (TvVolumeHandle handle : handles) {
        if (!DevUnmountVolume(handle, force)) {
            if (failedHandle)
                *failedHandle = handle;
            return FALSE;
        }
    }
    return TRUE;
}
