// The SCSI target each disk is to the disk class driver: SRBs in IRP_MJ_SCSI, answered as
// a direct-access block device, except reads and writes, which go to the engine.
#pragma once

#include <nt/scsi.h>

#include "bus_records.h"

// IRP_MJ_SCSI on a disk device.
NTSTATUS BusDispatchScsi(BusDiskRecord *disk, PIRP irp);
// READ/WRITE(10/16), called directly or from a work item (fromWorkItem: it releases the
// remove lock itself unless the transfer was queued). STATUS_PENDING when queued.
NTSTATUS BusHandleSrbTransfer(PIRP irp, PDEVICE_OBJECT device, BusDiskRecord *disk, BOOLEAN fromWorkItem);
