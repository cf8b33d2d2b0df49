// A volume's references. Most are counted in TvVolume::refCount; those of reads and writes,
// taken and dropped by every transfer from several processors at once, are counted on a slot
// per processor (a line of its own each), so that transfers on different processors share no
// written line. Only the total means anything: a reference taken on one slot may be dropped on
// another.
//
// While the slots are open refCount holds one reference more, the slots' own, so it never
// reaches 0 while a transfer may hold the volume. The release that leaves refCount at that
// one alone (the last reference outside the slots is gone: the volume is on its way out)
// closes the slots: each is exchanged for a closed mark and its count moved to refCount, and
// then the slots' reference is dropped. From then on every reference is counted in refCount
// and its 0 is exact. A transfer that meets a closed slot counts in refCount instead.
#pragma once

#include <ntddk.h>

struct TvVolume;

#define VOLUME_SLOTS_TAG PxTag("TVvr")

struct alignas(64) VolReferenceSlot {
    LONG64 volatile count;
};
static_assert(sizeof(VolReferenceSlot) == 64);

// Gives a new volume its slots and its first reference (refCount 1 plus the slots' one).
NTSTATUS VolReferencesCreate(TvVolume *volume);
// Frees the slots, with the volume object.
void VolReferencesFree(TvVolume *volume);

// One more reference unless the volume is already released. For a transfer: counted on this
// processor's slot while the slots are open. Balanced by VolReleaseTransfer.
BOOLEAN VolTryTransferReference(TvVolume *volume);
// Drops a reference VolTryTransferReference took, on whichever processor this runs.
void VolReleaseTransfer(TvVolume *volume);

// Drops one reference of refCount; true when it was the volume's last. The release that
// leaves only the slots' reference closes them (above).
bool VolDropReference(TvVolume *volume);

// The references held now, on the slots and off them: a reading for checks, stale at once.
LONG64 VolReferences(const TvVolume *volume);
