// DPCs: one DPC thread runs queued deferred routines in order, at DISPATCH_LEVEL.
#include <condition_variable>
#include <thread>

#include "internal/ke.h"

namespace tvnt::internal {
namespace {

// Guards the queue, both flags and the DpcData of every DPC.
std::mutex DpcLock;
// Shared by the DPC thread, waiting for work, and KeFlushQueuedDpcs, waiting for idleness. Hence
// notify_all: waking just one waiter could pick the wrong kind.
std::condition_variable DpcChanged;
LIST_ENTRY DpcQueue = {&DpcQueue, &DpcQueue};
bool DpcsRunning = false;
bool DpcActive = false; // a routine is running now
std::thread DpcThread;

void DpcThreadMain() {
    KiCurrentThread(); // so the routines see a thread
    std::unique_lock lock(DpcLock);
    while (true) {
        // The stop flag is looked at only once the queue is empty, which is what drains it on
        // shutdown.
        if (IsListEmpty(&DpcQueue)) {
            if (!DpcsRunning)
                break;
            DpcChanged.wait(lock);
            continue;
        }
        PKDPC dpc = CONTAINING_RECORD(RemoveHeadList(&DpcQueue), KDPC, DpcListEntry);
        PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
        PVOID context = dpc->DeferredContext, a1 = dpc->SystemArgument1, a2 = dpc->SystemArgument2;
        // Marks the DPC as no longer queued before its routine runs, so the routine may queue it
        // again. Everything needed was copied above, and the DPC is not read after the routine
        // returns.
        dpc->DpcData = nullptr;
        DpcActive = true;
        // The routine may insert or remove DPCs, which takes this lock.
        lock.unlock();
        KIRQL old = KfRaiseIrql(DISPATCH_LEVEL);
        routine(dpc, context, a1, a2);
        if (KeGetCurrentIrql() != DISPATCH_LEVEL)
            KiBugCheck(IRQL_UNEXPECTED_VALUE, KeGetCurrentIrql(), (ULONG_PTR)routine, 0, 0,
                       "a DPC routine returned at an IRQL other than DISPATCH_LEVEL");
        KeLowerIrql(old);
        lock.lock();
        DpcActive = false;
        DpcChanged.notify_all();
    }
}

} // namespace

void KiStartDpcs() {
    std::lock_guard lock(DpcLock);
    // Set under the lock the new thread must take first. If it found the flag false and the queue
    // empty, it would exit at once.
    DpcsRunning = true;
    DpcThread = std::thread(DpcThreadMain);
}

// Queued DPCs still run before the thread ends: their owners may be waiting on them.
void KiStopDpcs() {
    {
        std::lock_guard lock(DpcLock);
        DpcsRunning = false;
        DpcChanged.notify_all();
    }
    // Joined without the lock, which the thread needs to finish the queue.
    if (DpcThread.joinable())
        DpcThread.join();
}

} // namespace tvnt::internal

using namespace tvnt::internal;

extern "C" {

VOID KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext) {
    Dpc->Type = DpcObject;
    Dpc->Importance = 1;
    Dpc->Number = 0;
    Dpc->DpcListEntry.Flink = Dpc->DpcListEntry.Blink = nullptr;
    Dpc->DeferredRoutine = DeferredRoutine;
    Dpc->DeferredContext = DeferredContext;
    Dpc->SystemArgument1 = Dpc->SystemArgument2 = nullptr;
    Dpc->DpcData = nullptr;
}

BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2) {
    std::lock_guard lock(DpcLock);
    if (!DpcsRunning)
        KiBugCheck(INVALID_DATA_ACCESS_TRAP, (ULONG_PTR)Dpc, 0, 0, 0, "KeInsertQueueDpc before the kernel was booted");
    // Already queued: the earlier arguments stay and the DPC runs once.
    if (Dpc->DpcData != nullptr)
        return FALSE;
    Dpc->SystemArgument1 = SystemArgument1;
    Dpc->SystemArgument2 = SystemArgument2;
    // Only tested against null, as the mark of a queued DPC.
    Dpc->DpcData = &DpcQueue;
    InsertTailList(&DpcQueue, &Dpc->DpcListEntry);
    DpcChanged.notify_all();
    return TRUE;
}

// Returns FALSE once the routine has been picked to run, and does not wait for it;
// KeFlushQueuedDpcs does.
BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc) {
    std::lock_guard lock(DpcLock);
    if (Dpc->DpcData == nullptr)
        return FALSE;
    RemoveEntryList(&Dpc->DpcListEntry);
    Dpc->DpcData = nullptr;
    return TRUE;
}

// Must not be called from a DPC routine: DpcActive stays true until that routine returns, so the
// wait would never end.
VOID KeFlushQueuedDpcs() {
    std::unique_lock lock(DpcLock);
    DpcChanged.wait(lock, [] { return IsListEmpty(&DpcQueue) && !DpcActive; });
}

} // extern "C"
