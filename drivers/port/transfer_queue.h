// The transfer queue: SCSI reads and writes end in BusQueueTransfer, which checks the
// range and either calls the engine on the caller's thread or hands large transfers of
// disks that ask for it to a small pool of high-priority worker threads shared by all
// disks. The pool starts with the first disk and stops at system shutdown.
#pragma once

#include "bus_records.h"

// SRB status the transfer path produces for an engine out of resources; BusCompleteSrb
// turns it into the retryable busy answer.
constexpr UCHAR BusSrbBusy = 0x05;

constexpr ULONG BusTransferRead = 0x4;

// Range check, then queued (STATUS_PENDING: the IRP is marked pending and a worker
// completes it and releases the disk's remove lock) or served here (its status, SRB status
// and byte count filled in).
NTSTATUS BusQueueTransfer(BusDiskRecord *disk, PIRP irp, ULONG flags, ULONGLONG offset, ULONG length, PVOID buffer,
                          UCHAR *srbStatus, ULONG *bytes);
// Completes an SRB request: SRB status BusSrbBusy becomes SrbStatus error with SCSI status
// BUSY and STATUS_DEVICE_BUSY; any other is stored with the byte count.
NTSTATUS BusCompleteSrb(PIRP irp, NTSTATUS status, UCHAR srbStatus, ULONG bytes, CCHAR boost = IO_NO_INCREMENT);

// Starting the pool (once; concurrent creators); a failure is silent.
VOID BusStartWorkers();
// Stops the pool: queued transfers fail with STATUS_DEVICE_REMOVED.
VOID BusStopWorkers();
// Workers running (0 while stopped).
ULONG BusWorkerCount();

// The service key path the driver entry was given (for MaxWorkerThreads).
NTSTATUS BusKeepServiceKey(PCUNICODE_STRING path);
VOID BusForgetServiceKey();
// One REG_DWORD of exactly 4 bytes under keyPath.
NTSTATUS BusReadMaxWorkerThreads(PCUNICODE_STRING keyPath, PCWSTR valueName, ULONG *value);
