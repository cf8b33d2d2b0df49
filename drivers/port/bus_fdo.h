// The bus device: tvport's function device on the root device "Root\TVBUS", the parent of
// every disk.
#pragma once

#include "bus_records.h"

// AddDevice (through the support library's relay): one bus, on a root-enumerated device.
NTSTATUS BusAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice);
// IRP_MJ_PNP on the bus device.
NTSTATUS BusFdoPnp(BusRecord *bus, PIRP irp);
// Sends irp down from the bus and waits for it; its status. The IRP stays the caller's.
NTSTATUS BusForwardAndWait(PDEVICE_OBJECT lower, PIRP irp);
// Unload: every disk device and the bus device go (the machine unloads drivers before
// the kernel stops).
VOID BusDeleteBus();
