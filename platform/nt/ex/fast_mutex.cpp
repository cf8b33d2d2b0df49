// Fast mutexes: a count and a synchronization event for the contended case. Not
// recursive: acquiring one the caller already owns is a bug check rather than a hang.
#include "internal/ke.h"
#include "nt/ex.h"

using namespace tvnt::internal;

namespace {

// Owner is read without the mutex by the recursion check, so every access is atomic.
PKTHREAD OwnerOf(PFAST_MUTEX m) {
    return __atomic_load_n(&m->Owner, __ATOMIC_RELAXED);
}
// Relaxed order is enough: a thread only compares Owner with itself, and no other thread stores
// that pointer. Count and the event order the protected data.
void SetOwner(PFAST_MUTEX m, PKTHREAD owner) {
    __atomic_store_n(&m->Owner, owner, __ATOMIC_RELAXED);
}

// A contended acquire blocks, hence the limit at APC_LEVEL.
void CheckIrql(const char *why) {
    if (KeGetCurrentIrql() > APC_LEVEL)
        KiBugCheck(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), 0, 0, 0, why);
}

void Acquire(PFAST_MUTEX FastMutex) {
    PKTHREAD thread = KiCurrentThread();
    if (OwnerOf(FastMutex) == thread)
        KiBugCheck(MUTEX_ALREADY_OWNED, (ULONG_PTR)FastMutex, (ULONG_PTR)thread, 0, 0,
                   "a fast mutex acquired again by its owner");
    // Count is 1 when free, 0 when held, and lower by one for each waiter. A second thread takes
    // it from 0 to -1 and waits; the release brings it back to 0 and sets the event, handing the
    // mutex over without another decrement.
    if (InterlockedDecrement(&FastMutex->Count) != 0) {
        InterlockedIncrement((LONG volatile *)&FastMutex->Contention);
        KeWaitForSingleObject(&FastMutex->Event, WrExecutive, KernelMode, FALSE, nullptr);
    }
    SetOwner(FastMutex, thread);
}

void Release(PFAST_MUTEX FastMutex) {
    if (OwnerOf(FastMutex) != KiCurrentThread())
        KiBugCheck(MUTEX_ALREADY_OWNED, (ULONG_PTR)FastMutex, (ULONG_PTR)OwnerOf(FastMutex), 0, 0,
                   "a fast mutex released by a thread that does not own it");
    // Cleared before Count rises, since afterwards a new owner may already have stored itself.
    SetOwner(FastMutex, nullptr);
    if (InterlockedIncrement(&FastMutex->Count) != 1)
        KeSetEvent(&FastMutex->Event, IO_NO_INCREMENT, FALSE);
}

} // namespace

extern "C" {

VOID ExInitializeFastMutex(PFAST_MUTEX FastMutex) {
    FastMutex->Count = 1;
    FastMutex->Owner = nullptr;
    FastMutex->Contention = 0;
    KeInitializeEvent(&FastMutex->Event, SynchronizationEvent, FALSE);
}

VOID ExAcquireFastMutex(PFAST_MUTEX FastMutex) {
    CheckIrql("ExAcquireFastMutex above APC_LEVEL");
    KIRQL old = KfRaiseIrql(APC_LEVEL);
    Acquire(FastMutex);
    // Stored only once the mutex is owned; earlier, it would overwrite the holder's saved level.
    // Release reads it before letting go for the same reason.
    FastMutex->OldIrql = old;
}

VOID ExReleaseFastMutex(PFAST_MUTEX FastMutex) {
    KIRQL old = (KIRQL)FastMutex->OldIrql;
    Release(FastMutex);
    KeLowerIrql(old);
}

BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX FastMutex) {
    CheckIrql("ExTryToAcquireFastMutex above APC_LEVEL");
    KIRQL old = KfRaiseIrql(APC_LEVEL);
    // Swaps only 1 for 0, so a failed try is not counted as a waiter.
    if (InterlockedCompareExchange(&FastMutex->Count, 0, 1) != 1) {
        KeLowerIrql(old);
        return FALSE;
    }
    SetOwner(FastMutex, KiCurrentThread());
    FastMutex->OldIrql = old;
    return TRUE;
}

// Leaves the IRQL and OldIrql alone, so it pairs with the Unsafe release.
VOID ExAcquireFastMutexUnsafe(PFAST_MUTEX FastMutex) {
    CheckIrql("ExAcquireFastMutexUnsafe above APC_LEVEL");
    Acquire(FastMutex);
}

VOID ExReleaseFastMutexUnsafe(PFAST_MUTEX FastMutex) {
    Release(FastMutex);
}

} // extern "C"
