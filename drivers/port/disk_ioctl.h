// A disk's answers to the device controls of the disk class driver and the volume and
// mount managers above it.
#pragma once

#include "bus_records.h"

NTSTATUS BusPdoDeviceControl(BusDiskRecord *disk, PIRP irp);
