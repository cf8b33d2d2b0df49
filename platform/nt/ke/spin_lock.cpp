// Spin locks. A holder can be preempted here, so a contended lock spins briefly and then
// sleeps on a futex instead of burning a processor. The low 32 bits of the KSPIN_LOCK are
// the lock word (0 free, 1 held, 2 held with sleepers); the high 32 bits name the holder,
// which catches a thread acquiring a lock it already holds.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "internal/ke.h"

namespace tvnt::internal {
namespace {

std::atomic<ULONG> NextHolderId{1};
thread_local ULONG HolderId = 0;

ULONG MyHolderId() {
    if (HolderId == 0)
        HolderId = NextHolderId.fetch_add(1);
    return HolderId;
}

ULONG *Word(PKSPIN_LOCK lock) {
    return reinterpret_cast<ULONG *>(lock);
}
ULONG *Holder(PKSPIN_LOCK lock) {
    return reinterpret_cast<ULONG *>(lock) + 1;
}

void Futex(ULONG *word, int op, ULONG value) {
    syscall(SYS_futex, word, op | FUTEX_PRIVATE_FLAG, value, nullptr, nullptr, 0);
}

bool TryAcquire(PKSPIN_LOCK lock) {
    ULONG expected = 0;
    return __atomic_compare_exchange_n(Word(lock), &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

void Acquire(PKSPIN_LOCK lock) {
    ULONG me = MyHolderId();
    // The free lock is taken at once: reading the holder first would fetch the line
    // shared and then again to own it, twice the traffic when threads share the lock.
    bool held = TryAcquire(lock);
    if (!held && __atomic_load_n(Holder(lock), __ATOMIC_RELAXED) == me)
        KiBugCheck(SPIN_LOCK_ALREADY_OWNED, (ULONG_PTR)lock, 0, 0, 0, "a spin lock acquired again by its holder");
    // Spinning reads the word and tries again only once it is free, so waiters do not
    // take the line from the holder on every turn.
    for (int i = 0; i < 100 && !held; i++) {
        YieldProcessor();
        held = __atomic_load_n(Word(lock), __ATOMIC_RELAXED) == 0 && TryAcquire(lock);
    }
    if (!held)
        while (__atomic_exchange_n(Word(lock), 2, __ATOMIC_ACQUIRE) != 0)
            Futex(Word(lock), FUTEX_WAIT, 2);
    __atomic_store_n(Holder(lock), me, __ATOMIC_RELAXED);
}

void Release(PKSPIN_LOCK lock) {
    if (__atomic_load_n(Holder(lock), __ATOMIC_RELAXED) != MyHolderId())
        KiBugCheck(SPIN_LOCK_NOT_OWNED, (ULONG_PTR)lock, 0, 0, 0,
                   "a spin lock released by a thread that does not hold it");
    __atomic_store_n(Holder(lock), 0, __ATOMIC_RELAXED);
    if (__atomic_exchange_n(Word(lock), 0, __ATOMIC_RELEASE) == 2)
        Futex(Word(lock), FUTEX_WAKE, 1);
}

} // namespace
} // namespace tvnt::internal

using namespace tvnt::internal;

extern "C" {

VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock) {
    *SpinLock = 0;
}

KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock) {
    KIRQL old = KfRaiseIrql(DISPATCH_LEVEL);
    Acquire(SpinLock);
    return old;
}

VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
    Release(SpinLock);
    KeLowerIrql(NewIrql);
}

VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
    Acquire(SpinLock);
}
VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) {
    Release(SpinLock);
}

BOOLEAN KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
    if (!TryAcquire(SpinLock))
        return FALSE;
    __atomic_store_n(Holder(SpinLock), MyHolderId(), __ATOMIC_RELAXED);
    return TRUE;
}

BOOLEAN KeTestSpinLock(PKSPIN_LOCK SpinLock) {
    return __atomic_load_n(Word(SpinLock), __ATOMIC_RELAXED) == 0;
}

VOID KeAcquireInStackQueuedSpinLock(PKSPIN_LOCK SpinLock, PKLOCK_QUEUE_HANDLE LockHandle) {
    LockHandle->LockQueue.Next = nullptr;
    LockHandle->LockQueue.Lock = SpinLock;
    LockHandle->OldIrql = KeAcquireSpinLockRaiseToDpc(SpinLock);
}

VOID KeReleaseInStackQueuedSpinLock(PKLOCK_QUEUE_HANDLE LockHandle) {
    KeReleaseSpinLock(LockHandle->LockQueue.Lock, LockHandle->OldIrql);
}

VOID KeAcquireInStackQueuedSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock, PKLOCK_QUEUE_HANDLE LockHandle) {
    LockHandle->LockQueue.Next = nullptr;
    LockHandle->LockQueue.Lock = SpinLock;
    Acquire(SpinLock);
}

VOID KeReleaseInStackQueuedSpinLockFromDpcLevel(PKLOCK_QUEUE_HANDLE LockHandle) {
    Release(LockHandle->LockQueue.Lock);
}

} // extern "C"
