// Semaphores: a count between 0 and a limit; each satisfied wait takes one.
#include "internal/ke.h"
#include "nt/ex.h"

using namespace tvnt::internal;

extern "C" {

VOID KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit) {
    KiInitializeHeader(&Semaphore->Header, SemaphoreObject, Count);
    Semaphore->Limit = Limit;
}

LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY Increment, LONG Adjustment, BOOLEAN Wait) {
    DispatcherGuard lock(KiDispatcherLock());
    LONG previous = Semaphore->Header.SignalState;
    // Comparing with Limit - Adjustment avoids a sum that could overflow. With Limit 10, previous
    // 8 and Adjustment 3, 8 > 7 raises and the count stays 8.
    if (Adjustment <= 0 || previous > Semaphore->Limit - Adjustment) {
        // Given up first, so that the raise does not leave with the dispatcher lock held.
        lock.unlock();
        ExRaiseStatus(STATUS_SEMAPHORE_LIMIT_EXCEEDED);
    }
    Semaphore->Header.SignalState = previous + Adjustment;
    // Only a rise from 0 can satisfy waits that the count was holding back.
    if (previous == 0)
        KiSignalWaiters(&Semaphore->Header);
    return previous;
}

LONG KeReadStateSemaphore(PRKSEMAPHORE Semaphore) {
    DispatcherGuard lock(KiDispatcherLock());
    return Semaphore->Header.SignalState;
}

} // extern "C"
