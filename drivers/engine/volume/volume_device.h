// The engine-owned volume device: open admission (a volume with a per-session letter is
// visible only to that logon session), closes, requests queued for the volume thread,
// and the answers to the disk, storage, mount-device and volume control codes.
#pragma once

#include <ntddk.h>

struct TvVolume;

// Create, close and every request the dispatch routines do not serve themselves.
// STATUS_PENDING when the IRP was queued for the volume thread; otherwise the caller
// completes it with the result.
NTSTATUS VolDispatchIrp(PDEVICE_OBJECT device, PIRP irp);

// Serves one IRP taken from the volume's queue and completes it (volume thread).
void VolServeIrp(TvVolume *volume, PIRP irp);

// The answer to one device-control code (disk_codes.cpp: a handler per code, found in a
// table); 0 after filling the status block.
NTSTATUS VolHandleDeviceIoctl(TvVolume *volume, ULONG code, KPROCESSOR_MODE mode, PVOID buffer, ULONG inputLength,
                              ULONG outputLength, PIO_STATUS_BLOCK status);

// Read-only volumes refuse every write, whichever path it takes.
BOOLEAN VolIsReadOnly(const TvVolume *volume);
