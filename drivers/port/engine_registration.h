// The engine's four routines, as its IOCTL_TVPORT_REGISTER_ENGINE handed them over. Empty
// until then; a later registration replaces the table. Disks exist only after the engine
// registered and created them, so nothing calls an empty entry.
#pragma once

#include <ntddk.h>

#include "protocol/port_interface.h"

// Written without a lock: the engine registers before it creates any disk.
extern TvPortCallbackTable BusEngine;

// IOCTL_TVPORT_REGISTER_ENGINE on a 40-byte table whose length the caller has checked.
// A table missing any routine is refused and the registered one stays.
NTSTATUS BusRegisterEngine(const VOID *buffer);

// The table is empty again (driver entry and unload).
VOID BusForgetEngine();
