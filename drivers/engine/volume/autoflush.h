// Autoflush: a memory volume bound to an image file is saved back to it every period
// seconds with the given save flags. The timer is one-shot; the volume thread's work item
// re-arms it after each save.
#pragma once

#include <ntddk.h>

struct TvVolume;

// Period 0 stops autoflush. STATUS_INVALID_PARAMETER without a volume or backend;
// STATUS_INVALID_DEVICE_STATE for a volume that is not a memory volume or is bound to no
// image. A period whose milliseconds do not fit a positive 32-bit value is kept but never
// fires.
NTSTATUS VolSetAutoflush(TvVolume *volume, ULONG period, ULONG flags);
