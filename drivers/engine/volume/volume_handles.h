// Volume handles, clients and the monitor. A TvVolumeHandle is the volume's address XOR a
// per-boot cookie; every live volume is in the handle table, every client thread that wants
// events in the client table; both, and every event walk, are serialised by the volume-list
// mutex. The monitor reaps removed volumes once idle and drops clients whose threads ended.
#pragma once

#include <ntddk.h>

#include "protocol/records.h"
#include "table.h"

struct TvVolume;

// Engine globals, created once at driver entry (VolHandlesStart) and stopped only at
// shutdown or an in-process reboot (VolHandlesStop).
struct VolEngineGlobals {
    ULONGLONG cookie;
    KMUTEX listMutex;
    PxTable *handleTable; // key CRC-32 of the address, value the volume; not unique
    PxTable *clientTable; // key a referenced thread, value its APC routine; unique
    KEVENT monitorEvent;
    HANDLE monitorHandle;
    PVOID monitorThread;
    LONG volatile monitorStop;
};
extern VolEngineGlobals VolGlobals;

// Cookie, tables, mutex and event; then the monitor thread.
NTSTATUS VolHandlesStart();
// Ends the monitor, drops every client; the handle table must be empty by then.
void VolHandlesStop();

void VolLockList();
void VolUnlockList();

ULONG VolHashPointer(const void *address);
TvVolumeHandle VolToHandle(const TvVolume *volume);
inline ULONGLONG VolDecodeHandle(TvVolumeHandle handle) {
    return handle ^ VolGlobals.cookie;
}

NTSTATUS VolRegisterPointer(TvVolume *volume);
void VolUnregisterPointer(TvVolume *volume);
// TRUE with a reference taken (balance with VolReleaseHandle) when the decoded address is
// a registered volume not yet released.
BOOLEAN VolValidateHandle(ULONGLONG address);
BOOLEAN VolLookupPointer(ULONGLONG address, BOOLEAN defaultResult);
ULONG64 VolCount();

// Calls visit(context, volume) for every registered volume under the list mutex until it
// returns 0. The visitor must not wait for a volume thread.
typedef LONG (*VOL_VISIT_ROUTINE)(PVOID context, TvVolume *volume);
void VolForEach(VOL_VISIT_ROUTINE visit, PVOID context);
// The registered volume whose device is device (not referenced), or null.
TvVolume *VolFindByDevice(PDEVICE_OBJECT device);

// Posts event code with the volume's handle to every live client by user APC.
void VolNotifyClients(const TvVolume *volume, ULONG code, BOOLEAN takeMutex);
// The same with the handle alone (the volume may be gone).
void VolNotifyHandle(TvVolumeHandle handle, ULONG code, BOOLEAN takeMutex);

// IOCTL_TV_REGISTER_CLIENT: input is a TvRegisterClientRequest. The thread must belong to
// the caller's process. Routine 0 unregisters.
NTSTATUS VolRegisterClient(const void *buffer, ULONG inputLength, KPROCESSOR_MODE mode);
ULONG64 VolClientCount();

// Ties a volume made at process's request to that process until its first letter, when
// process has a registered client thread that is alive (a client whose going away the
// monitor notices); otherwise nothing changes.
void VolAwaitFirstLetter(TvVolume *volume, PEPROCESS process);
// The volume got its letter (or goes): it no longer waits for its creator. TRUE when it
// was waiting, and so is still to be announced with event 4.
BOOLEAN VolFirstLetterGiven(TvVolume *volume);
// Whether an enumeration made by process lists the volume: not while the volume still
// waits for another process to give it its first letter.
BOOLEAN VolVisibleTo(const TvVolume *volume, PEPROCESS process);

NTSTATUS VolRequestRemoval(TvVolume *volume, BOOLEAN force);
NTSTATUS VolMarkForRemoval(TvVolume *volume, BOOLEAN force);
NTSTATUS VolMarkEjectRequested(TvVolume *volume);

// Wakes the monitor (a removed volume may have become idle).
void VolWakeMonitor();
// Whether the monitor may drop the creation reference of this volume now.
BOOLEAN VolIsReapable(TvVolume *volume);
