/*
 * Keeps a table of volumes and a table of client threads under one mutex, and runs the monitor
 * thread that clears out both. Clients know a volume by its address mixed with a random cookie,
 * and events reach their threads as user APCs. On each pass the monitor gathers, under the mutex,
 * the volumes ready to be freed and those whose creator went away, and releases them only after
 * leaving it. VolHandlesStart must come before any other call; VolHandlesStop ends the monitor
 * before it destroys the tables the monitor walks.
 */
#include "volume/volume_handles.h"

#include "apc.h"
#include "store/system_thread.h"
#include "volume/irp_queue.h"
#include "protocol/client_events.h"
#include "random.h"
#include "reference.h"
#include "volume/volume.h"
#include "volume/volume_thread.h"

VolEngineGlobals VolGlobals;

namespace {

// Not in the platform's status list yet.
constexpr NTSTATUS kStatusInvalidThread = (NTSTATUS)0xC000071CL;

// The monitor takes at most this many volumes per pass; the rest wait for the next one.
constexpr ULONG kReapBatch = 16;

struct ClientOfProcess {
    PEPROCESS process;
    BOOLEAN found;
};

// Table visitors return 1 to go on and 0 to stop. The entry's key is the thread's address, and a
// thread that is ending no longer counts as a client.
LONG FindClientOfProcess(PVOID context, PxTableEntry *entry) {
    auto *search = static_cast<ClientOfProcess *>(context);
    auto *thread = reinterpret_cast<PETHREAD>(entry->key);
    if (thread != nullptr && !PsIsThreadTerminating(thread) && IoThreadToProcess(thread) == search->process) {
        search->found = TRUE;
        return 0;
    }
    return 1;
}

struct EventContext {
    ULONG code;
    TvVolumeHandle handle;
};

// The client table owns one reference on each thread it lists, and removal of the entry gives it
// back. Clearing the key keeps a repeated removal from dropping it twice.
void VolClientTableCallback(PVOID, ULONG event, PxTable *, PxTableEntry *entry, ULONG64) {
    // On replace the entry keeps its thread and the one reference it holds.
    if (event != PX_TABLE_EVENT_REMOVE || entry->key == 0) {
        return;
    }
    PxDereferenceObject(reinterpret_cast<PVOID>(entry->key));
    entry->key = 0;
}

LONG VolQueueClientApc(PVOID context, PxTableEntry *entry) {
    auto *event = static_cast<EventContext *>(context);
    auto *thread = reinterpret_cast<PETHREAD>(entry->key);
    // Exchanging 0 for 0 changes nothing and serves as an atomic read of the full 64-bit value.
    auto routine = reinterpret_cast<PKNORMAL_ROUTINE>(InterlockedCompareExchange64(&entry->value, 0, 0));
    if (routine == nullptr || thread == nullptr || PsIsThreadTerminating(thread)) {
        return 1;
    }
    // A failure skips this client; the others still get the event.
    PxQueueUserApc(thread, routine, nullptr, reinterpret_cast<PVOID>(event->handle),
                   reinterpret_cast<PVOID>((ULONG_PTR)event->code));
    return 1;
}

void VisitTable(PxTable *table, PX_TABLE_VISIT_ROUTINE routine, PVOID context) {
    PxTableVisitContext visit = {routine, context};
    PxTableEnumerate(table->list, PxTableVisitCallback, &visit, nullptr);
}

struct PointerMatch {
    ULONG64 key;
    ULONG64 address;
    TvVolume *found;
    BOOLEAN remove;
};

// The key is only a 32-bit hash, which two addresses can share, so the full address is compared as
// well. The address is compared and never followed, which lets a caller look up a number that may
// not be a volume at all.
LONG MatchPointerCallback(PVOID context, PxList *, PxListNode *node, PVOID payload, ULONG, PULONG) {
    auto *match = static_cast<PointerMatch *>(context);
    auto *entry = static_cast<PxTableEntry *>(payload);
    if (entry->key != match->key || (ULONG64)entry->value != match->address) {
        return 1;
    }
    match->found = reinterpret_cast<TvVolume *>(match->address);
    if (match->remove) {
        PxListNode *slot = node;
        PxListDeleteNode(&slot, TRUE);
    }
    return 0;
}

// The caller holds the list mutex. The pointer returned carries no reference, so it must be
// referenced before the mutex is released if it is to be used later.
TvVolume *FindPointer(ULONG64 address, BOOLEAN remove) {
    PointerMatch match = {VolHashPointer(reinterpret_cast<const void *>(address)), address, nullptr, remove};
    PxTableEnumerate(VolGlobals.handleTable->list, MatchPointerCallback, &match, nullptr);
    return match.found;
}

struct ReapBatch {
    TvVolume *volumes[kReapBatch];
    ULONG count;
};

// Under the list mutex: marks the creation reference as dropped and keeps a reference of
// the monitor's own, so that the releases (which may wait for the volume thread) run after
// the mutex is released.
LONG VolReapCallback(PVOID context, PxTableEntry *entry) {
    auto *batch = static_cast<ReapBatch *>(context);
    auto *volume = reinterpret_cast<TvVolume *>(entry->value);
    if (volume == nullptr || !VolIsReapable(volume)) {
        return 1;
    }
    KIRQL irql;
    KeAcquireSpinLock(&volume->lock, &irql);
    // The test above ran without the lock, so the dropped bit is checked again under it. The bit
    // is set only together with a reference gained, which keeps the creation reference from being
    // released twice.
    bool take = (VolState(volume) & VOL_STATE_REFERENCE_DROPPED) == 0 && VolTryReference(volume);
    if (take) {
        VolSetState(volume, VOL_STATE_REFERENCE_DROPPED);
    }
    KeReleaseSpinLock(&volume->lock, irql);
    if (take) {
        batch->volumes[batch->count++] = volume;
    }
    // Stopping at 16 also keeps the next entry from being written past the end of the array.
    return batch->count < kReapBatch ? 1 : 0;
}

LONG VolReapClientCallback(PVOID, PxList *, PxListNode *node, PVOID payload, ULONG, PULONG) {
    auto *entry = static_cast<PxTableEntry *>(payload);
    auto *thread = reinterpret_cast<PETHREAD>(entry->key);
    // An ending thread will not unregister itself, so its entry is dropped here. The visit always
    // goes on, because several clients may have ended since the last pass.
    if (thread != nullptr && PsIsThreadTerminating(thread)) {
        PxListNode *slot = node;
        PxListDeleteNode(&slot, TRUE);
    }
    return 1;
}

// Under the list mutex: whether process has a registered client thread still alive.
BOOLEAN ProcessHasClient(PEPROCESS process) {
    ClientOfProcess search = {process, FALSE};
    VisitTable(VolGlobals.clientTable, FindClientOfProcess, &search);
    return search.found;
}

// Under the list mutex, after the dead clients went: the volumes whose creator has no
// client left, each with a reference of the monitor's own.
LONG CollectOrphanCallback(PVOID context, PxTableEntry *entry) {
    auto *batch = static_cast<ReapBatch *>(context);
    auto *volume = reinterpret_cast<TvVolume *>(entry->value);
    if (volume == nullptr) {
        return 1;
    }
    auto *creator = static_cast<PEPROCESS>(ReadPointerAcquire(&volume->letterPending));
    // The reference is tried last, so it is taken only for a volume that does go into the batch;
    // the monitor's loop gives it back.
    if (creator == nullptr || ProcessHasClient(creator) || !VolTryReference(volume)) {
        return 1;
    }
    batch->volumes[batch->count++] = volume;
    return batch->count < kReapBatch ? 1 : 0;
}

// Removes a volume whose creator went before giving it its letter, as a forced unmount
// would; one that got a letter meanwhile stays.
void RemoveOrphan(TvVolume *volume) {
    // The exchange lets just one party take the pointer, this routine or VolFirstLetterGiven, so
    // the single reference on the process is dropped once.
    PVOID creator = InterlockedExchangePointer(&volume->letterPending, nullptr);
    if (creator == nullptr) {
        return;
    }
    ObDereferenceObject(creator);
    KIRQL irql;
    KeAcquireSpinLock(&volume->lock, &irql);
    bool letterless = (VolState(volume) & TV_STATE_HAS_LETTERS) == 0;
    if (letterless) {
        // A volume that is still listed is never reapable, so without this step the removal below
        // would not lead to its being freed.
        VolClearState(volume, TV_STATE_LISTED);
    }
    KeReleaseSpinLock(&volume->lock, irql);
    if (letterless) {
        // The request goes out after the spin lock is released, because no thread may wait while
        // it holds one.
        VolRequestRemoval(volume, TRUE);
    }
}

VOID VolMonitorThread(PVOID) {
    for (;;) {
        LARGE_INTEGER period;
        period.QuadPart = -1000000; // 100 ms
        // With no volumes the monitor sleeps until it is signalled. With some it also looks every
        // 100 ms, since a volume can become reapable without anyone setting the event.
        KeWaitForSingleObject(&VolGlobals.monitorEvent, Executive, KernelMode, FALSE,
                              VolCount() != 0 ? &period : nullptr);
        if (InterlockedCompareExchange(&VolGlobals.monitorStop, 0, 0) != 0) {
            break;
        }
        ReapBatch batch = {};
        ReapBatch orphans = {};
        VolLockList();
        VisitTable(VolGlobals.handleTable, VolReapCallback, &batch);
        // Ended clients go before the search for orphans, which judges a creator by the client
        // threads still registered.
        PxTableEnumerate(VolGlobals.clientTable->list, VolReapClientCallback, nullptr, nullptr);
        VisitTable(VolGlobals.handleTable, CollectOrphanCallback, &orphans);
        VolUnlockList();
        for (ULONG i = 0; i < batch.count; ++i) {
            VolRelease(batch.volumes[i]); // the creation reference
            VolRelease(batch.volumes[i]); // the monitor's own; the last one tears down
        }
        for (ULONG i = 0; i < orphans.count; ++i) {
            // This only starts the removal; the volume itself is reaped by a later pass, once its
            // device is deleted and nothing has it open.
            RemoveOrphan(orphans.volumes[i]);
            VolRelease(orphans.volumes[i]);
        }
    }
    PsTerminateSystemThread(STATUS_SUCCESS);
}

} // namespace

// This is the common reflected CRC-32 over the eight bytes of the address, lowest byte first.
ULONG VolHashPointer(const void *address) {
    ULONG64 value = (ULONG64)(ULONG_PTR)address;
    ULONG crc = 0xFFFFFFFFu;
    for (int i = 0; i < 8; ++i) {
        crc ^= (UCHAR)(value >> (8 * i));
        for (int bit = 0; bit < 8; ++bit) {
            // The subtraction turns the low bit into a mask of all ones or all zeros, so the
            // polynomial is applied without a branch: crc 1 becomes 0xEDB88320, crc 2 becomes 1.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

NTSTATUS VolHandlesStart() {
    // Zeroed pointers let the clean-up paths tell what has been created so far, and the stop flag
    // starts at 0.
    RtlZeroMemory(&VolGlobals, sizeof(VolGlobals));
    ULONG words[2] = {};
    NTSTATUS status = PxFillRandom(2, words);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The first word fills the low half and the second the high half: 0x11111111 and 0x22222222
    // give 0x2222222211111111.
    VolGlobals.cookie = (ULONGLONG)words[0] | ((ULONGLONG)words[1] << 32);
    KeInitializeMutex(&VolGlobals.listMutex, 0);
    // This event type resets itself when a wait is satisfied, so several signals that arrive
    // before the monitor wakes lead to a single pass.
    KeInitializeEvent(&VolGlobals.monitorEvent, SynchronizationEvent, FALSE);
    status = PxTableCreate(&VolGlobals.handleTable, 0, 0, nullptr);
    if (NT_SUCCESS(status)) {
        status = PxTableCreate(&VolGlobals.clientTable, 1, 0, VolClientTableCallback);
    }
    if (NT_SUCCESS(status)) {
        status =
            StoreStartSystemThread(VolMonitorThread, nullptr, &VolGlobals.monitorHandle, &VolGlobals.monitorThread);
        // A handle left behind by a failed start has to be joined and not just forgotten, so the
        // full stop runs; without one, destroying the tables is enough.
        if (!NT_SUCCESS(status) && VolGlobals.monitorHandle != nullptr) {
            VolHandlesStop();
            return status;
        }
    }
    if (!NT_SUCCESS(status)) {
        if (VolGlobals.clientTable != nullptr) {
            PxTableDestroy(&VolGlobals.clientTable);
        }
        if (VolGlobals.handleTable != nullptr) {
            PxTableDestroy(&VolGlobals.handleTable);
        }
    }
    return status;
}

void VolHandlesStop() {
    // The flag is set before the event, so the monitor finds it when it wakes. The join comes
    // before the tables are destroyed, because a last pass may still be walking them.
    InterlockedExchange(&VolGlobals.monitorStop, 1);
    KeSetEvent(&VolGlobals.monitorEvent, IO_NO_INCREMENT, FALSE);
    if (VolGlobals.monitorHandle != nullptr) {
        StoreJoinSystemThread(&VolGlobals.monitorHandle, &VolGlobals.monitorThread);
    }
    if (VolGlobals.clientTable != nullptr) {
        PxTableDestroy(&VolGlobals.clientTable);
    }
    if (VolGlobals.handleTable != nullptr) {
        PxTableDestroy(&VolGlobals.handleTable);
    }
}

void VolLockList() {
    // The wait has no time-out, so callers must run below DISPATCH_LEVEL. The owning thread may
    // take a kernel mutex again, but it must then release it as many times.
    KeWaitForSingleObject(&VolGlobals.listMutex, Executive, KernelMode, FALSE, nullptr);
}

void VolUnlockList() {
    KeReleaseMutex(&VolGlobals.listMutex, FALSE);
}

TvVolumeHandle VolToHandle(const TvVolume *volume) {
    // Exclusive-or undoes itself, so applying the same cookie to the handle gives the address
    // back. With a cookie of 0xFF, an address ending in 1000 becomes a handle ending in 10FF.
    return (ULONGLONG)(ULONG_PTR)volume ^ VolGlobals.cookie;
}

NTSTATUS VolRegisterPointer(TvVolume *volume) {
    VolLockList();
    // The entry stores the bare pointer and takes no reference, so the volume must be unregistered
    // before its memory is freed.
    NTSTATUS status = PxTableInsert(VolGlobals.handleTable, VolHashPointer(volume), (ULONG64)(ULONG_PTR)volume);
    VolUnlockList();
    // The monitor may be waiting without time-out for the first volume.
    VolWakeMonitor();
    return status;
}

void VolUnregisterPointer(TvVolume *volume) {
    if (volume == nullptr) {
        return;
    }
    VolLockList();
    FindPointer((ULONG64)(ULONG_PTR)volume, TRUE);
    VolUnlockList();
}

BOOLEAN VolValidateHandle(ULONGLONG address) {
    // Expects the plain address and not the value made by VolToHandle. TRUE also means that the
    // caller now holds a reference, to be given back with VolRelease.
    return address != 0 && VolLookupPointer(address, FALSE);
}

BOOLEAN VolLookupPointer(ULONGLONG address, BOOLEAN defaultResult) {
    VolLockList();
    TvVolume *volume = FindPointer(address, FALSE);
    BOOLEAN result = defaultResult;
    if (volume != nullptr) {
        // Referencing under the mutex keeps the volume from being unregistered and freed between
        // the search and its use. An address not in the table yields defaultResult with no
        // reference taken, so TRUE proves a reference only when that argument is FALSE.
        result = VolTryReference(volume);
    }
    VolUnlockList();
    return result;
}

ULONG64 VolCount() {
    return PxListCount(VolGlobals.handleTable->list);
}

namespace {
struct ForEachContext {
    VOL_VISIT_ROUTINE visit;
    PVOID context;
};
LONG ForEachCallback(PVOID context, PxTableEntry *entry) {
    auto *each = static_cast<ForEachContext *>(context);
    auto *volume = reinterpret_cast<TvVolume *>(entry->value);
    return volume == nullptr ? 1 : each->visit(each->context, volume);
}
struct DeviceMatch {
    PDEVICE_OBJECT device;
    TvVolume *found;
};
LONG VolFindByDiskCallback(PVOID context, TvVolume *volume) {
    auto *match = static_cast<DeviceMatch *>(context);
    if (volume->device != match->device) {
        return 1;
    }
    match->found = volume;
    return 0;
}
} // namespace

// The visitor runs with the list mutex held and gets each volume without an extra reference; it
// returns 0 to end the walk early.
void VolForEach(VOL_VISIT_ROUTINE visit, PVOID context) {
    ForEachContext each = {visit, context};
    VolLockList();
    VisitTable(VolGlobals.handleTable, ForEachCallback, &each);
    VolUnlockList();
}

TvVolume *VolFindByDevice(PDEVICE_OBJECT device) {
    DeviceMatch match = {device, nullptr};
    // A null device is never searched for, because it would match any volume whose device is not
    // set. The volume found comes back without a reference.
    if (device != nullptr) {
        VolForEach(VolFindByDiskCallback, &match);
    }
    return match.found;
}

void VolNotifyClients(const TvVolume *volume, ULONG code, BOOLEAN takeMutex) {
    VolNotifyHandle(VolToHandle(volume), code, takeMutex);
}

// Works from the handle value alone, so the event can be sent without touching the volume. With
// takeMutex FALSE the caller must already hold the list mutex, since the client table is walked
// either way.
void VolNotifyHandle(TvVolumeHandle handle, ULONG code, BOOLEAN takeMutex) {
    EventContext event = {code, handle};
    if (takeMutex) {
        VolLockList();
    }
    VisitTable(VolGlobals.clientTable, VolQueueClientApc, &event);
    if (takeMutex) {
        VolUnlockList();
    }
}

NTSTATUS VolRegisterClient(const void *buffer, ULONG inputLength, KPROCESSOR_MODE mode) {
    if (inputLength != sizeof(TvRegisterClientRequest)) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    if (buffer == nullptr) {
        return STATUS_INVALID_USER_BUFFER;
    }
    TvRegisterClientRequest request;
    RtlCopyMemory(&request, buffer, sizeof(request));
    if (request.Thread == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    PVOID object = nullptr;
    NTSTATUS status =
        ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(request.Thread), 0, *PsThreadType, mode, &object, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (object == nullptr) {
        return kStatusInvalidThread;
    }
    // Events run code in the thread's process: only the caller's own threads qualify.
    if (IoThreadToProcess(static_cast<PETHREAD>(object)) != PsGetCurrentProcess()) {
        ObDereferenceObject(object);
        return STATUS_ACCESS_DENIED;
    }
    bool tableTookReference = false;
    VolLockList();
    if (request.ApcRoutine == 0) {
        status = PxTableRemove(VolGlobals.clientTable, (ULONG64)(ULONG_PTR)object);
    } else {
        // Looked up before the insert, after which the thread would be found in any case.
        BOOLEAN known = PxTableFind(VolGlobals.clientTable, (ULONG64)(ULONG_PTR)object);
        status = PxTableInsert(VolGlobals.clientTable, (ULONG64)(ULONG_PTR)object, request.ApcRoutine);
        // The reference from the handle passes to the table only with a new entry. When a known
        // thread registers another routine the entry already holds one, so this one is dropped
        // below, as it is after a removal or a failure.
        tableTookReference = NT_SUCCESS(status) && !known;
        KeSetEvent(&VolGlobals.monitorEvent, IO_NO_INCREMENT, FALSE);
    }
    VolUnlockList();
    if (!tableTookReference) {
        ObDereferenceObject(object);
    }
    return status;
}

void VolAwaitFirstLetter(TvVolume *volume, PEPROCESS process) {
    VolLockList();
    // A process without a live client is not recorded, because the monitor would take its volume
    // for an orphan on the next pass.
    if (ProcessHasClient(process)) {
        // The reference is taken before the pointer is published, since another thread may take
        // the pointer and drop that reference straight away.
        ObReferenceObject(process);
        if (InterlockedCompareExchangePointer(&volume->letterPending, process, nullptr) != nullptr) {
            ObDereferenceObject(process);
        }
    }
    VolUnlockList();
}

// TRUE goes to the one caller that took the pointer; later calls, and calls for a volume that
// awaited no letter, get FALSE.
BOOLEAN VolFirstLetterGiven(TvVolume *volume) {
    PVOID creator = InterlockedExchangePointer(&volume->letterPending, nullptr);
    if (creator == nullptr) {
        return FALSE;
    }
    ObDereferenceObject(creator);
    return TRUE;
}

BOOLEAN VolVisibleTo(const TvVolume *volume, PEPROCESS process) {
    PVOID creator = ReadPointerAcquire(&volume->letterPending);
    // The pointer is only compared and never followed, so no reference on the process is needed.
    return creator == nullptr || creator == process;
}

ULONG64 VolClientCount() {
    return PxListCount(VolGlobals.clientTable->list);
}

NTSTATUS VolRequestRemoval(TvVolume *volume, BOOLEAN force) {
    return volume == nullptr ? STATUS_INVALID_PARAMETER : VolMarkForRemoval(volume, force);
}

// The conditions are read one after another without the volume's lock, so the answer is a
// snapshot, and the monitor checks the dropped bit again before it acts. Open handles and queued
// IRPs both hold the volume back because they still lead to it.
BOOLEAN VolIsReapable(TvVolume *volume) {
    ULONG state = VolState(volume);
    return (state & TV_STATE_LISTED) == 0 && (state & VOL_STATE_DEVICE_DELETED) != 0 &&
           (state & VOL_STATE_REFERENCE_DROPPED) == 0 && InterlockedCompareExchange(&volume->openCount, 0, 0) == 0 &&
           VolCsqPendingCount(volume->irpQueue) == 0;
}

NTSTATUS VolMarkForRemoval(TvVolume *volume, BOOLEAN force) {
    // Stored before the request is sent, so the value is in place by the time the volume thread
    // serves it.
    volume->forcedRemoval = force ? 1 : 0;
    NTSTATUS status = VolSendRequest(volume, VOL_REQUEST_REMOVE);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (force || VolIsReapable(volume)) {
        VolWakeMonitor();
    }
    return status;
}

NTSTATUS VolMarkEjectRequested(TvVolume *volume) {
    if (volume == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The bit is set before the event goes out, so a client that asks for the state on receiving
    // it already sees the request.
    VolSetState(volume, TV_STATE_EJECT_REQUESTED);
    VolNotifyClients(volume, TV_EVENT_EJECT_REQUESTED, TRUE);
    return STATUS_SUCCESS;
}

void VolWakeMonitor() {
    KeSetEvent(&VolGlobals.monitorEvent, IO_NO_INCREMENT, FALSE);
}
