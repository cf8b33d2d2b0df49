// The engine driver's dispatch routines for create, close, read, write, plug-and-play and
// shutdown, shared by the control device and the engine-owned volume devices; the
// synchronous transfer into the store; the saves at shutdown and sleep.
#pragma once

#include <ntddk.h>

struct TvBackend;
struct TvVolume;

// The control device (driver entry sets it); requests to any other device are a volume's.
extern PDEVICE_OBJECT VolDispControlDevice;

NTSTATUS VolDispCreate(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS VolDispClose(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS VolDispRead(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS VolDispWrite(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS VolDispPnp(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS VolDispShutdown(PDEVICE_OBJECT device, PIRP irp);

// Gives the driver object the routines above, and deviceControl for its device controls.
void VolDispSetRoutines(PDRIVER_OBJECT driver, PDRIVER_DISPATCH deviceControl);

// One read or write straight into the store; completes the request (IO_DISK_INCREMENT)
// and returns its status.
NTSTATUS VolDispReadBuffer(TvBackend *backend, PIRP irp, PIO_STACK_LOCATION stack);
NTSTATUS VolDispWriteBuffer(TvBackend *backend, PIRP irp, PIO_STACK_LOCATION stack);
// The worker pool's transfer routine: kind 1 read, 2 write.
NTSTATUS VolDispTransfer(TvBackend *backend, PIRP irp, PIO_STACK_LOCATION stack, ULONG kind);

// Starts the worker pool with the engine's routines ("MaxWorkerThreads" from the options
// key when there is one). A failed start is retried by the next creation.
void VolDispStartWorkers();
// VolCreate with the worker pool started first, so that the volume's large transfers
// find their workers; a failed start does not fail the creation.
NTSTATUS VolDispCreateVolume(TvBackend *backend, ULONG mountFlags, TvVolume **out);

// "\Callback\PowerState": before the system leaves the working state, saves the volumes
// whose properties hold both 0x1 and 0x2.
VOID VolSaveAllOnPower(PVOID context, PVOID argument1, PVOID argument2);
