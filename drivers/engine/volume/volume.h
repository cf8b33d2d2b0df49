// TvVolume: one disk the engine serves. Created by VolCreate from a backend that already
// holds the contents, presented by a device, registered in the handle table, served by a
// thread of its own, and freed by the last VolRelease after its removal.
#pragma once

#include <ntddk.h>

#include <nt/mountdev.h>
#include <nt/ntdddisk.h>
#include "protocol/bit_words.h"
#include "volume/volume_references.h"

struct TvBackend;
typedef struct _VolCsqQueue VolCsqQueue;

#define VOLUME_TAG PxTag("TVvb")

// State bits the protocol header does not name.
#define VOL_STATE_FORCED_REMOVAL 0x80000u
#define VOL_STATE_DEVICE_DELETED TV_STATE_REMOVAL_1    // 0x100000
#define VOL_STATE_REFERENCE_DROPPED TV_STATE_REMOVAL_2 // 0x200000: the creation reference is gone
#define VOL_STATE_RELEASED TV_STATE_DESTROYING         // 0x400000: never handed out again
#define VOL_STATE_KIND_SHIFT 21u                       // backend flags 0x20/0x40 -> state bits 26/27

// Engine-internal mount flag of VolCreate: the calling process gives the volume its first
// letter, and the volume is announced (event 4) only then (VolAwaitFirstLetter).
#define VOL_MOUNT_AWAIT_LETTER 0x40000000u

struct TvVolume {
    KEVENT wakeEvent;
    KMUTEX timerMutex;
    LONG volatile openCount;
    // References off the slots (volume_references.h); its 0 is final: VolTryReference
    // fails from then on.
    LONG64 volatile refCount;
    KSPIN_LOCK lock;
    LONG volatile state; // atomic OR and AND only
    // The transfers' references, a slot per processor, and whether they are closed.
    VolReferenceSlot *referenceSlots;
    ULONG referenceSlotCount;
    LONG volatile referenceSlotsClosed;
    PVOID referenceBlock; // the slots' allocation
    ULONG properties;
    ULONG requestCode;
    NTSTATUS requestResult;
    KMUTEX requestMutex;
    KEVENT requestDone;
    UCHAR forcedRemoval;
    PDEVICE_OBJECT device;
    VolCsqQueue *irpQueue;
    DISK_GEOMETRY geometry;
    UCHAR uniqueId[64];
    PUNICODE_STRING deviceName;
    PUNICODE_STRING linkName;
    PUNICODE_STRING globalLinkName;
    WCHAR letter;
    UCHAR sessionLocal;
    ULONG sessionId;
    LUID logonId;
    PVOID ownerSid;
    // The volume's owner: the user whose request made it ("Xsid" block, published once
    // by compare-exchange), or null when no user owns it.
    PVOID volatile creatorSid;
    // The user process whose request made the volume and that has yet to give it its
    // first letter (referenced), or null. Meanwhile only that process lists the volume,
    // and once no registered client thread of a process that had one is left, or a process
    // without one ended (its connection closed), the monitor removes it: a creator that
    // went away leaves no volume behind.
    PVOID volatile letterPending;
    UCHAR letterPendingOnClient; // the creator had a registered client thread

    UCHAR extraLetterCount;
    WCHAR extraLetters[26];
    KTIMER autoflushTimer;
    ULONG autoflushPeriod;
    ULONG saveFlags;
    TvBackend *backend;

    // The volume thread, referenced, so teardown can wait until it has really ended and
    // can tell when it runs on that thread itself.
    HANDLE threadHandle;
    PVOID thread;
    // Teardown handed to a system worker when the last release runs on the volume thread.
    WORK_QUEUE_ITEM teardownItem;
};

// The body behind the PxDeviceHeader of an engine-owned device's extension.
struct VolumeDeviceContext {
    TvVolume *volatile volume;
    EX_RUNDOWN_REF rundown;
    // Kept after the device is deleted, for the closes of handles still open then: the
    // volume is not freed before its open count is 0.
    TvVolume *owner;
};

// Makes a volume from backend. On success *out is the volume (1 reference), the backend
// belongs to it and event 4 has been posted (for a volume that awaits its first letter,
// when the letter comes); on failure *out is untouched and the backend
// is still the caller's. The engine-owned device is created on the driver object the
// library keeps (PxKeepDriverObject); a port disk (mount flag 0x80) is asked of tvport, and
// the volume then holds a second reference, the port driver's, until the disk is removed.
NTSTATUS VolCreate(TvBackend *backend, ULONG mountFlags, TvVolume **out);

// Drops one reference. The last one posts event 2, and when the volume is no longer
// listed tears it down (thread, handle-table entry, object, backend) and posts event 5.
// Safe on any thread, the volume's own included.
void VolRelease(TvVolume *volume);
// How many last releases are still under way: a volume leaves the handle table before its
// thread has ended and its backend (with the store's memory) is freed, on whichever thread
// dropped the last reference or on a system worker. The engine's unload waits for 0.
LONG VolReleasesRunning();
// VolRelease(*volume), then *volume = null.
void VolReleaseHandle(TvVolume **volume);

// One more reference unless the volume is already released; under its lock.
BOOLEAN VolTryReference(TvVolume *volume);

// The volume of an engine-owned device, referenced, or null (no context, device going
// away, volume released). Balanced by VolRelease.
TvVolume *VolFromDevice(PDEVICE_OBJECT device);
// The same for a read or write: the reference is a transfer's (VolTryTransferReference),
// balanced by VolReleaseTransfer.
TvVolume *VolFromDeviceForTransfer(PDEVICE_OBJECT device);
VolumeDeviceContext *VolDeviceContext(PDEVICE_OBJECT device);

inline ULONG VolState(const TvVolume *volume) {
    return (ULONG)ReadNoFence(&volume->state);
}
inline void VolSetState(TvVolume *volume, ULONG bits) {
    InterlockedOr(&volume->state, (LONG)bits);
}
inline void VolClearState(TvVolume *volume, ULONG bits) {
    InterlockedAnd(&volume->state, (LONG)~bits);
}

// Frees the IRP queue, owner SIDs and name strings.
void VolFreeLinkList(TvVolume *volume);
