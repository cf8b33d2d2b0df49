// Synchronous device-control requests sent by the drivers themselves.
#pragma once

#include <ntddk.h>

#define PX_IOCTL_INTERNAL 0x1u

// Sends the control to the top of device's stack (an internal one to device itself) and
// waits for it; the request's final status. *returned (optional) gets the information of
// a request that succeeded or ended with a warning such as STATUS_BUFFER_OVERFLOW. A non-zero
// length without its buffer is STATUS_INVALID_PARAMETER.
NTSTATUS PxSendIoctl(PDEVICE_OBJECT device, ULONG flags, ULONG code, PVOID input, ULONG inputLength, PVOID output,
                     ULONG outputLength, ULONG_PTR *returned);

// Completion routine of requests the library waits for (context: a KEVENT). Keeps the IRP
// (STATUS_MORE_PROCESSING_REQUIRED): the sender reads it, then completes it again so that
// the I/O manager releases it.
NTSTATUS PxSignalCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID event);

// Calls the driver with PxSignalCompletion as the next location's completion routine,
// waits when pending, reads the final status, then releases the IRP; *information (optional)
// as PxSendIoctl's *returned.
NTSTATUS PxCallAndWait(PDEVICE_OBJECT target, PIRP irp, ULONG_PTR *information);
