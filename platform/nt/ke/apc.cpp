// APCs. User APCs wait on their thread's queue until the thread waits alertably in
// UserMode; the wait then ends with STATUS_USER_APC and the thread runs them: the kernel
// routine first at APC_LEVEL (it may change or cancel the normal routine), then the
// normal routine.
// Kernel-mode APCs are not delivered by this kernel: inserting one fails. A stand-in
// thread hands its normal routines on instead of calling them (ps/stand_in_thread.cpp).
#include "internal/ke.h"
#include "nt/ex.h"

namespace tvnt::internal {
namespace {

PKAPC ApcOf(PLIST_ENTRY entry) {
    return CONTAINING_RECORD(entry, KAPC, ApcListEntry);
}

} // namespace

void KiDeliverUserApcs(PKTHREAD thread) {
    while (true) {
        PKAPC apc;
        PKNORMAL_ROUTINE normal;
        PVOID context, a1, a2;
        {
            DispatcherGuard lock(KiDispatcherLock());
            if (IsListEmpty(&thread->UserApcList))
                return;
            apc = ApcOf(RemoveHeadList(&thread->UserApcList));
            apc->Inserted = FALSE;
            normal = apc->NormalRoutine;
            context = apc->NormalContext;
            a1 = apc->SystemArgument1;
            a2 = apc->SystemArgument2;
        }
        // The kernel routine commonly frees the APC: nothing reads it afterwards. It runs
        // at APC_LEVEL, as Windows runs it; the normal routine at PASSIVE_LEVEL.
        KIRQL irql = KfRaiseIrql(APC_LEVEL);
        apc->KernelRoutine(apc, &normal, &context, &a1, &a2);
        KeLowerIrql(irql);
        if (normal != nullptr && thread->StandIn != nullptr)
            KiForwardStandInApc(thread, normal, context, a1, a2);
        else if (normal != nullptr)
            normal(context, a1, a2);
    }
}

// At thread exit: the APCs that never ran go to their rundown routine, or back to pool.
void KiRundownUserApcs(PKTHREAD thread) {
    LIST_ENTRY pending;
    {
        DispatcherGuard lock(KiDispatcherLock());
        thread->ApcQueueable = false;
        if (IsListEmpty(&thread->UserApcList))
            return;
        pending = thread->UserApcList;
        pending.Flink->Blink = &pending;
        pending.Blink->Flink = &pending;
        InitializeListHead(&thread->UserApcList);
    }
    while (!IsListEmpty(&pending)) {
        PKAPC apc = ApcOf(RemoveHeadList(&pending));
        apc->Inserted = FALSE;
        if (apc->RundownRoutine != nullptr)
            apc->RundownRoutine(apc);
        else
            ExFreePool(apc);
    }
}

} // namespace tvnt::internal

using namespace tvnt::internal;

extern "C" {

VOID KeInitializeApc(PRKAPC Apc, PRKTHREAD Thread, KAPC_ENVIRONMENT Environment, PKKERNEL_ROUTINE KernelRoutine,
                     PKRUNDOWN_ROUTINE RundownRoutine, PKNORMAL_ROUTINE NormalRoutine, KPROCESSOR_MODE ApcMode,
                     PVOID NormalContext) {
    Apc->Type = ApcObject;
    Apc->Size = sizeof(KAPC);
    Apc->Thread = Thread;
    Apc->ApcStateIndex = (CCHAR)Environment;
    Apc->KernelRoutine = KernelRoutine;
    Apc->RundownRoutine = RundownRoutine;
    Apc->NormalRoutine = NormalRoutine;
    // Without a normal routine it is a special kernel APC, whatever mode was asked.
    Apc->ApcMode = NormalRoutine != nullptr ? ApcMode : (KPROCESSOR_MODE)KernelMode;
    Apc->NormalContext = NormalRoutine != nullptr ? NormalContext : nullptr;
    Apc->SystemArgument1 = Apc->SystemArgument2 = nullptr;
    Apc->Inserted = FALSE;
}

BOOLEAN KeInsertQueueApc(PRKAPC Apc, PVOID SystemArgument1, PVOID SystemArgument2, KPRIORITY Increment) {
    if (Apc->ApcMode != UserMode)
        return FALSE;
    PKTHREAD thread = Apc->Thread;
    DispatcherGuard lock(KiDispatcherLock());
    if (Apc->Inserted || !thread->ApcQueueable)
        return FALSE;
    Apc->SystemArgument1 = SystemArgument1;
    Apc->SystemArgument2 = SystemArgument2;
    Apc->Inserted = TRUE;
    InsertTailList(&thread->UserApcList, &Apc->ApcListEntry);
    if (thread->Waiting && !thread->WaitSatisfied && thread->Alertable && thread->WaitMode == UserMode)
        KiUnwaitThread(thread, STATUS_USER_APC);
    return TRUE;
}

BOOLEAN KeAreApcsDisabled() {
    PKTHREAD thread = KiCurrentThread();
    return KeGetCurrentIrql() >= APC_LEVEL || thread->KernelApcDisable != 0 || thread->SpecialApcDisable != 0;
}

BOOLEAN KeAreAllApcsDisabled() {
    return KeGetCurrentIrql() >= APC_LEVEL || KiCurrentThread()->SpecialApcDisable != 0;
}

VOID KeEnterCriticalRegion() {
    KiCurrentThread()->KernelApcDisable--;
}

VOID KeLeaveCriticalRegion() {
    PKTHREAD thread = KiCurrentThread();
    if (thread->KernelApcDisable >= 0)
        KiBugCheck(APC_INDEX_MISMATCH, (ULONG_PTR)thread, 0, 0, 0,
                   "KeLeaveCriticalRegion without KeEnterCriticalRegion");
    thread->KernelApcDisable++;
}

VOID KeEnterGuardedRegion() {
    KiCurrentThread()->SpecialApcDisable--;
}

VOID KeLeaveGuardedRegion() {
    PKTHREAD thread = KiCurrentThread();
    if (thread->SpecialApcDisable >= 0)
        KiBugCheck(APC_INDEX_MISMATCH, (ULONG_PTR)thread, 0, 0, 0, "KeLeaveGuardedRegion without KeEnterGuardedRegion");
    thread->SpecialApcDisable++;
}

} // extern "C"
