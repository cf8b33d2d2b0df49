// A volume presented as a disk of the port driver: asking tvport for the disk, waiting until
// the system has made its partition volume usable, resizing it, and removing it again.
#pragma once

#include <ntddk.h>

struct TvVolume;

// tvport's control device, referenced: driver entry binds it (VolPortRegisterWithPort) for the
// engine's life. Null while the engine is not bound to the port driver.
extern PDEVICE_OBJECT VolPortControlDevice;

// The port disk of a new volume (mount flag 0x80), before it is registered: takes the port
// driver's reference on the volume, asks tvport for the disk, writes a fresh layout when
// mount flag 0x80000 asks for it, waits for the partition volume unless the disk has no
// partitions (or dynamic ones), and turns the caches on for a memory volume. On failure no
// disk is left and the port driver's reference is gone again.
NTSTATUS VolPortCreateDisk(TvVolume *volume, ULONG mountFlags);

// IOCTL_TVPORT_REMOVE_DISK for the volume's disk. Its success means no call of tvport for
// the disk is running any more, nor will start.
NTSTATUS VolPortRemoveDisk(TvVolume *volume);

// Waits up to 60 s for a volume interface of the disk to arrive, then up to 600 polls
// 100 ms apart until that volume is ready for I/O. STATUS_DEVICE_NOT_READY when it is not.
NTSTATUS VolPortWaitDiskArrival(PDEVICE_OBJECT disk);

// IOCTL_TVPORT_RESIZE_DISK: the disk reports the volume's new size and geometry from its
// next capacity read on.
NTSTATUS VolPortResizeDisk(TvVolume *volume, ULONGLONG size);
