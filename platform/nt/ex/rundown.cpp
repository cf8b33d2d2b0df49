// Rundown protection. References are counted by the reference's address on slots of the
// taking thread (ex/address_counts.h), so that requests on several processors share no
// written line; a reference whose slot has no room is counted in the word itself. The word
// holds bit 0, set once rundown has begun, and that overflow count times two (signed: a
// reference taken on a slot may be dropped here, and the other way round).
//
// Taking a reference counts it first and then reads the word: a reference that finds the
// bit set is counted out again and refused. The waiter sets the bit and then sums, so
// every reference it misses was refused, and every release after the bit sees it and
// wakes the waiter, which sums again. Waiters are listed by address under one lock, so
// a releaser never signals a waiter that has already gone.
#include <mutex>
#include <vector>

#include "ex/address_counts.h"
#include "internal/ke.h"
#include "nt/ex.h"

namespace {

using tvnt::internal::AddressCountAdd;
using tvnt::internal::AddressCountForget;
using tvnt::internal::AddressCountSum;

constexpr ULONG_PTR RundownActive = 1;
constexpr ULONG_PTR CountIncrement = 2;

struct Waiter {
    PEX_RUNDOWN_REF RunRef;
    KEVENT *Event;
};

std::mutex WaitersLock;
std::vector<Waiter> &Waiters() {
    static auto *waiters = new std::vector<Waiter>;
    return *waiters;
}

ULONG_PTR Word(PEX_RUNDOWN_REF RunRef) {
    return __atomic_load_n(&RunRef->Count, __ATOMIC_SEQ_CST);
}

LONG64 OverflowCount(ULONG_PTR word) {
    return (LONG64)(word & ~RundownActive) / (LONG64)CountIncrement;
}

// Counts delta references, on this thread's slot when it has room.
void Add(PEX_RUNDOWN_REF RunRef, LONG64 delta) {
    if (!AddressCountAdd(RunRef, delta))
        __atomic_fetch_add(&RunRef->Count, (ULONG_PTR)(delta * (LONG64)CountIncrement), __ATOMIC_SEQ_CST);
}

void WakeWaiter(PEX_RUNDOWN_REF RunRef) {
    std::lock_guard guard(WaitersLock);
    for (const Waiter &waiter : Waiters())
        if (waiter.RunRef == RunRef)
            KeSetEvent(waiter.Event, IO_NO_INCREMENT, FALSE);
}

void Release(PEX_RUNDOWN_REF RunRef, ULONG Count) {
    Add(RunRef, -(LONG64)Count);
    if (Word(RunRef) & RundownActive)
        WakeWaiter(RunRef);
}

LONG64 References(PEX_RUNDOWN_REF RunRef) {
    return AddressCountSum(RunRef) + OverflowCount(Word(RunRef));
}

} // namespace

extern "C" {

VOID ExInitializeRundownProtection(PEX_RUNDOWN_REF RunRef) {
    AddressCountForget(RunRef);
    __atomic_store_n(&RunRef->Count, 0, __ATOMIC_SEQ_CST);
}

// Once rundown has completed the slots and the overflow count add up to nothing, though
// each alone may not: both stay, and only the bit changes.
VOID ExReInitializeRundownProtection(PEX_RUNDOWN_REF RunRef) {
    __atomic_fetch_and(&RunRef->Count, ~RundownActive, __ATOMIC_SEQ_CST);
}

VOID ExRundownCompleted(PEX_RUNDOWN_REF RunRef) {
    __atomic_fetch_or(&RunRef->Count, RundownActive, __ATOMIC_SEQ_CST);
}

BOOLEAN ExAcquireRundownProtectionEx(PEX_RUNDOWN_REF RunRef, ULONG Count) {
    if (Word(RunRef) & RundownActive)
        return FALSE;
    Add(RunRef, Count);
    if (Word(RunRef) & RundownActive) {
        Release(RunRef, Count);
        return FALSE;
    }
    return TRUE;
}

BOOLEAN ExAcquireRundownProtection(PEX_RUNDOWN_REF RunRef) {
    return ExAcquireRundownProtectionEx(RunRef, 1);
}

VOID ExReleaseRundownProtectionEx(PEX_RUNDOWN_REF RunRef, ULONG Count) {
    Release(RunRef, Count);
}

VOID ExReleaseRundownProtection(PEX_RUNDOWN_REF RunRef) {
    Release(RunRef, 1);
}

VOID ExWaitForRundownProtectionRelease(PEX_RUNDOWN_REF RunRef) {
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    {
        std::lock_guard guard(WaitersLock);
        if (__atomic_fetch_or(&RunRef->Count, RundownActive, __ATOMIC_SEQ_CST) & RundownActive)
            return; // already run down, or another waiter waits for it
        Waiters().push_back({RunRef, &event});
    }
    while (References(RunRef) != 0)
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    {
        std::lock_guard guard(WaitersLock);
        std::vector<Waiter> &waiters = Waiters();
        for (auto it = waiters.begin(); it != waiters.end(); ++it)
            if (it->Event == &event) {
                waiters.erase(it);
                break;
            }
    }
}

} // extern "C"
