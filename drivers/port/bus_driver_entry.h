// tvport's driver entry: the support library, the dispatch routines and the control
// device; and its undoing.
#pragma once

#include <ntddk.h>

NTSTATUS BusDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

// Undoes BusDriverEntry. Windows never unloads tvport; the machine unloads every driver
// at its shutdown, before the kernel accounts for the pool still held.
VOID BusUnload(PDRIVER_OBJECT driver);

// The driver's AddDevice: calls the AddDevice routine kept in the driver-object extension;
// STATUS_PROCEDURE_NOT_FOUND when none is kept.
NTSTATUS PxAddDeviceRelay(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice);
