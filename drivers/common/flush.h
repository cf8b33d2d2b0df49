// Flushing open files and mounted volumes.
#pragma once

#include <ntddk.h>

// IRP_MJ_FLUSH_BUFFERS on the file of handle, sent by hand to its related device.
NTSTATUS PxFlushFile(HANDLE handle);
// Flushes the volume a file system has mounted, through a handle to its disk device
// (ZwFlushBuffersFile when the kernel has it, else a hand-built flush request).
NTSTATUS PxFlushVolume(PDEVICE_OBJECT fileSystemDevice);
