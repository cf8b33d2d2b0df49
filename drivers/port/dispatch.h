// tvport's dispatch routines, routing each request by the kind of device it reached: the
// control device, the bus device or a disk.
#pragma once

#include <ntddk.h>

NTSTATUS BusDispatchCreate(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS BusDispatchClose(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS BusDispatchRead(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS BusDispatchWrite(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS BusDispatchFlush(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS BusDispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp);
// The engine's requests on the control device; SCSI requests on a disk.
NTSTATUS BusDispatchInternalIoctl(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS BusDispatchPnp(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS BusDispatchPower(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS BusDispatchShutdown(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS BusDispatchSystemControl(PDEVICE_OBJECT device, PIRP irp);

// Completes irp with status and information; returns status.
NTSTATUS BusCompleteIrp(PIRP irp, NTSTATUS status, ULONG_PTR information = 0);
