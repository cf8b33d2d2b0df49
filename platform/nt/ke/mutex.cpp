// Mutexes: owned by one thread, recursive for their owner. Releasing a mutex the caller
// does not own raises STATUS_MUTANT_NOT_OWNED, which in kernel mode is a bug check. While
// a thread owns a mutex its kernel APCs are disabled (KeAreApcsDisabled is TRUE), and a
// thread that ends owning one is a bug check (the dispatcher and thread exit keep the
// owned list).
#include "internal/ke.h"

using namespace tvnt::internal;

extern "C" {

VOID KeInitializeMutex(PRKMUTEX Mutex, ULONG Level) {
    KiInitializeHeader(&Mutex->Header, MutantObject, 1);
    InitializeListHead(&Mutex->MutantListEntry);
    Mutex->OwnerThread = nullptr;
    Mutex->Abandoned = FALSE;
    Mutex->ApcDisable = 1;
}

LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN Wait) {
    PKTHREAD thread = KiCurrentThread();
    DispatcherGuard lock(KiDispatcherLock());
    if (Mutex->OwnerThread != thread || Mutex->Header.SignalState > 0)
        KiBugCheck(THREAD_NOT_MUTEX_OWNER, (ULONG_PTR)Mutex, (ULONG_PTR)thread, (ULONG_PTR)Mutex->OwnerThread,
                   (ULONG)STATUS_MUTANT_NOT_OWNED,
                   "KeReleaseMutex by a thread that does not own the mutex (STATUS_MUTANT_NOT_OWNED)");
    LONG previous = Mutex->Header.SignalState;
    Mutex->Header.SignalState++;
    if (Mutex->Header.SignalState == 1) {
        RemoveEntryList(&Mutex->MutantListEntry);
        thread->KernelApcDisable += Mutex->ApcDisable;
        Mutex->OwnerThread = nullptr;
        KiSignalWaiters(&Mutex->Header);
    }
    return previous;
}

LONG KeReadStateMutex(PRKMUTEX Mutex) {
    DispatcherGuard lock(KiDispatcherLock());
    return Mutex->Header.SignalState;
}

} // extern "C"
