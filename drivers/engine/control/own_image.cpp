/*
 * Accepts a volume whose backend has an image handle, a file object or a stored path; any one of
 * them is enough.
 */
#include "control/own_image.h"

#include "image/backend.h"
#include "protocol/bit_words.h"
#include "volume/volume.h"

NTSTATUS CtlOwnImageWritable(const TvVolume *volume) {
    const TvBackend *backend = volume->backend;
    if (backend == nullptr ||
        (backend->imageHandle == nullptr && backend->imageFile == nullptr && backend->imagePath == nullptr)) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    return STATUS_SUCCESS;
}
