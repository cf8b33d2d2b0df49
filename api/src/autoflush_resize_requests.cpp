// Changes to a live volume: the autoflush timer of an image-bound memory volume, and
// growing a volume.
#include "tvapi_internal.h"

using namespace tvapi;

extern "C" BOOL8 TvapiSetFlushState(TvVolumeHandle handle, ULONG period, ULONG flags) {
    if (!handle)
        return Fail(ERROR_INVALID_PARAMETER);
    TvFlushStateRequest request{handle, period, flags};
    return SendRequest(IOCTL_TV_SET_FLUSH_STATE, &request, sizeof(request), nullptr, 0);
}

extern "C" BOOL8 TvapiResizeVolume(TvVolumeHandle handle, ULONGLONG newSize, ULONGLONG *resultingSize) {
    if (!handle)
        return Fail(ERROR_INVALID_PARAMETER);
    TvResizeRequest request{handle, newSize};
    TvResizeResult reply{};
    if (!SendRequest(IOCTL_TV_RESIZE_VOLUME, &request, sizeof(request), &reply, sizeof(reply)))
        return FALSE;
    // The status is the resize's or, when the store grew, the file-system extension's.
    if (!NT_SUCCESS(reply.Status))
        return FailWithStatus(reply.Status);
    if (resultingSize)
        *resultingSize = reply.Size;
    SetLastError(ERROR_ALREADY_ASSIGNED);
    return TRUE;
}
