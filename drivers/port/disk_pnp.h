// A disk's answers to the PnP manager: its identity, capabilities and state machine.
#pragma once

#include "bus_records.h"

NTSTATUS BusPdoPnp(BusDiskRecord *disk, PIRP irp);
// Bounded formatting of one value into a buffer of byteSize bytes.
NTSTATUS BusFormatId(PWCHAR buffer, SIZE_T byteSize, PCWSTR format, ULONG value);
