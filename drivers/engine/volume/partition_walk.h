// The partition volumes of a port disk, visited one by one in the order the system lists
// its volumes, for letters, flushes and dismounts.
#pragma once

#include <ntddk.h>

#include "disks/disk_queries.h"

struct TvVolume;

// One partition volume of the disk: the disk's number, the dynamic volume's number (0 for
// a basic one), its device and NT name, its first mount-point link (or null), and where it
// lies. A negative result ends the walk with that result.
typedef NTSTATUS (*VolPartitionCallback)(TvVolume *volume, PVOID context, ULONG diskNumber, ULONG volumeNumber,
                                         PDEVICE_OBJECT partition, PCUNICODE_STRING name, PCUNICODE_STRING link,
                                         const DiskPartitionSummary *summary);

// Calls callback for every present volume that lies on the volume's port disk; the first
// failure, or 0.
NTSTATUS VolForEachDiskVolume(TvVolume *volume, VolPartitionCallback callback, PVOID context);
