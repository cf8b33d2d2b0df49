// Whether a volume's own image file can take the saves that run without a caller: the
// autoflush timer's and the one at shutdown. Requests that would arm them are refused up
// front with the status such a save would fail with.
#pragma once

#include <ntddk.h>

struct TvVolume;

// STATUS_SUCCESS when the volume is bound to an image it can write back (native, raw, VHD or
// VHDX); STATUS_INVALID_DEVICE_STATE when it has no image.
NTSTATUS CtlOwnImageWritable(const TvVolume *volume);
