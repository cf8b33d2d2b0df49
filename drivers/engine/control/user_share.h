// What one ordinary user may hold of the machine: a number of volumes and an amount of
// memory, so that no user's volumes starve the others'. Administrators and the kernel hold
// what they ask for.
#pragma once

#include <ntddk.h>

#include "store/store_api.h"

struct TvBackend;
struct TvVolume;

// The limits' settings ("MaxVolumesPerUser", "MaxMemoryPerUserMB" under the service's
// "Options"), read once at driver entry; absent, 64 volumes and half the physical memory.
// Also readies the lock the claims are taken under. CtlFreeUserShares, at the engine's end,
// lets the users' shares go.
void CtlReadUserShareSettings(HANDLE optionsKey);
void CtlFreeUserShares();

// A part of a user's share taken by a request at work: its volumes count with what the user
// holds until the request ends, and its memory is taken from the user's share of memory
// (StoreShare), which the user's memory volumes count in once made. So two requests at once
// never both take the last of the share, and a dynamic volume's chunks stop at it too.
struct CtlShareClaim {
    LIST_ENTRY link;
    PSID user;         // null: nothing claimed (the kernel, an administrator)
    StoreShare *share; // the user's share of memory
    ULONG volumes;
    ULONGLONG memory;
};

// Claims newVolumes more volumes and memoryBytes more memory for the caller, or answers
// STATUS_QUOTA_EXCEEDED when an ordinary user would then hold more than one user may, counting
// the volumes the user holds and every claim still open. The claim ends with
// CtlSettleUserShare or CtlReturnUserShare.
NTSTATUS CtlClaimUserShare(KPROCESSOR_MODE mode, ULONG newVolumes, ULONGLONG memoryBytes, CtlShareClaim *claim);
// Adds memoryBytes to an open claim (a loaded image's memory, known once it is loaded), or
// answers STATUS_QUOTA_EXCEEDED and leaves the claim as it was.
NTSTATUS CtlGrowUserShare(CtlShareClaim *claim, ULONGLONG memoryBytes);
// The new volume takes owner (as CtlGiveVolumeOwner), which counts it with its owner's
// volumes, its store starts counting in the owner's share of memory, and the claim ends, in
// one step: the volume is never counted twice nor missed.
void CtlSettleUserShare(CtlShareClaim *claim, TvVolume *volume, PSID owner);
// Ends a claim whose request failed, or whose growth the volume's store now counts.
void CtlReturnUserShare(CtlShareClaim *claim);
// A volume made without a request (an auto volume at start) for an ordinary user: it takes
// owner and counts in that user's share from now on, as a claimed one would.
void CtlGiveCountedOwner(TvVolume *volume, PSID owner);

// The memory a backend's store holds: all of a full memory volume, the chunks a dynamic one
// has made; an image-file volume holds its file, not memory.
ULONGLONG CtlMemoryHeld(TvBackend *backend);

// The memory a full memory volume's store would take more at newSize; a dynamic volume's
// or an image file's growth takes none until it is written.
ULONGLONG CtlGrowthHeld(TvBackend *backend, ULONGLONG newSize);
