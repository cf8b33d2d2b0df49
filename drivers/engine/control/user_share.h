// What one ordinary user may hold of the machine: a number of volumes and an amount of
// memory, so that no user's volumes starve the others'. Administrators and the kernel hold
// what they ask for.
#pragma once

#include <ntddk.h>

struct TvBackend;

// The limits' settings ("MaxVolumesPerUser", "MaxMemoryPerUserMB" under the service's
// "Options"), read once at driver entry; absent, 64 volumes and half the physical memory.
void CtlReadUserShareSettings(HANDLE optionsKey);

// STATUS_QUOTA_EXCEEDED when the caller, an ordinary user, would hold more volumes than one
// user may with newVolumes more, or more memory with memoryBytes more.
NTSTATUS CtlCheckUserShare(KPROCESSOR_MODE mode, ULONG newVolumes, ULONGLONG memoryBytes);

// The memory a full memory volume's store would take more at newSize; a dynamic volume's
// or an image file's growth takes none until it is written.
ULONGLONG CtlGrowthHeld(TvBackend *backend, ULONGLONG newSize);
