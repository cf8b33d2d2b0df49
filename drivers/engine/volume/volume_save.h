// The volume half of a save into an image file: the file system mounted on the volume is
// flushed first when the flags ask for it, then the backend writes the image.
#pragma once

#include <ntddk.h>

struct TvVolume;

// Flushes the file system mounted on device; nothing (success) when none is mounted.
NTSTATUS VolFlushFileSystem(PDEVICE_OBJECT device);

// Flushes every file system on the volume: its own device's, or those of a port disk's
// partitions. Driver entry installs it as the exFAT reclaim's StoreReclaimFlushHook.
NTSTATUS VolFlushFileSystems(PVOID volume);

// STATUS_INVALID_DEVICE_STATE for a volume without a backend. Save flag 0x1 flushes the
// volume's file system first, unless the volume is read-only. The rest is
// ImgSaveImage's (path null: the volume's own image). A failure is logged, and for a
// volume with a letter recorded as the letter's last failed save (settings/save_failures.h),
// which a later success into the same target removes.
NTSTATUS VolSaveToImage(TvVolume *volume, ULONG saveFlags, PCUNICODE_STRING path);

// The automatic saves (autoflush, shutdown, sleep): VolSaveToImage into the volume's own
// image. Driver entry installs it as VolSaveImageHook.
NTSTATUS VolSaveOwnImage(TvVolume *volume, ULONG saveFlags);
