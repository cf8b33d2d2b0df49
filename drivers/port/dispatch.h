// tvport's dispatch routines. Every request is completed before its routine returns.
#pragma once

#include <ntddk.h>

// Opening and closing any of the driver's devices succeeds.
NTSTATUS BusDispatchCreate(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS BusDispatchClose(PDEVICE_OBJECT device, PIRP irp);
// Device controls from user mode: the control device takes none.
NTSTATUS BusDispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp);
// Internal device controls: the engine's requests on the control device.
NTSTATUS BusDispatchInternalIoctl(PDEVICE_OBJECT device, PIRP irp);

// Completes irp with status and information; returns status.
NTSTATUS BusCompleteIrp(PIRP irp, NTSTATUS status, ULONG_PTR information = 0);
