// The engine's side of the port driver seam: the four routines tvport calls for every
// transfer, question and event on a port disk, and the engine's registration with
// tvport's control device at start.
#pragma once

#include <ntddk.h>

#include "protocol/port_interface.h"

struct TvVolume;

// What puts a port disk's letters back on its partitions when tvport reports that its links
// changed, run on a system worker while the volume is referenced: the letters room's routine,
// which driver entry installs. Null puts nothing back.
typedef void (*VOL_PORT_LINKS_CHANGED_ROUTINE)(TvVolume *volume);
extern VOL_PORT_LINKS_CHANGED_ROUTINE VolPortLinksChangedHook;

// Binds to "\Device\TellvaneDisk" (up to 60 tries, 500 ms apart while the name is not
// there yet) and registers the four routines below with it. On success *portDevice is the
// port driver's control device, referenced (the caller keeps it for the engine's life);
// on failure *portDevice is null and no reference is kept.
NTSTATUS VolPortRegisterWithPort(PDEVICE_OBJECT *portDevice);

NTSTATUS VolPortNotifyCallback(ULONG type, TvPortEvent *event);
NTSTATUS VolPortReadCallback(TvPortVolumeContext context, ULONGLONG offset, ULONG length, PVOID buffer,
                             PIO_STATUS_BLOCK status, TvPortCopyRoutine copy);
NTSTATUS VolPortWriteCallback(TvPortVolumeContext context, ULONGLONG offset, ULONG length, PVOID buffer,
                              PIO_STATUS_BLOCK status, TvPortCopyRoutine copy);
NTSTATUS VolPortQueryCallback(TvPortVolumeContext context, ULONG type, PVOID answer);
