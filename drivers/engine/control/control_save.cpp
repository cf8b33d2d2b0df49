// IOCTL_TV_SAVE_IMAGE: the volume is written to its own image file or to the one named.
#include "control/control_handlers.h"
#include "protocol/bit_words.h"
#include "volume/volume.h"
#include "volume/volume_save.h"

NTSTATUS CtlSaveImage(CtlRequest &request, ULONG_PTR *) {
    auto record = CtlRead<TvSaveImageRequest>(request);
    UNICODE_STRING view;
    PCUNICODE_STRING path = CtlPathView(request, sizeof(TvSaveImageRequest), record.PathLength, &view);
    // Bits 30 and 31 are the engine's own: a caller can neither claim an automatic save
    // nor open a path it names without its own access checked.
    ULONG flags = record.SaveFlags & ~(ULONG)(TV_SAVE_AUTOMATIC | TV_SAVE_PATH_GIVEN);
    if (path != nullptr) {
        flags |= TV_SAVE_PATH_GIVEN;
    }
    // A new VHDX holds one partition of its own: a disk presented through the port driver has its
    // partitions already.
    if ((flags & TV_SAVE_NEW_VHDX) && (VolState(request.volume) & TV_STATE_PORT_DISK) != 0) {
        return STATUS_NOT_SUPPORTED;
    }
    NTSTATUS status = VolSaveToImage(request.volume, flags, path);
    return NT_SUCCESS(status) ? STATUS_SUCCESS : status;
}
