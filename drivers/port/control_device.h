// tvport's control device "\Device\TellvaneDisk": the engine's only door into the driver.
// It has no symbolic link; kernel code opens it by name.
#pragma once

#include <ntddk.h>

// Null until driver entry has made it.
extern PDEVICE_OBJECT BusControlDevice;

// The device, its extension the PxDeviceHeader alone, marked as the control device.
NTSTATUS BusCreateControlDevice();
VOID BusDeleteControlDevice();

// Whether device's header marks it as the control device.
BOOLEAN BusIsControlDevice(PDEVICE_OBJECT device);
