// The dispatcher core: signaled-state tests, consuming an object for a waiter, walking an
// object's wait list, and a thread's sleep. See internal/ke.h for the design.
#include <pthread.h>

#include <cstdio>

#include "internal/ke.h"
#include "ke/spin_wait.h"

namespace tvnt::internal {
namespace {

std::mutex DispatcherLockStorage;

// Every wait, signal and queue hand-off of the process takes this lock and holds it for well
// under a microsecond, while a thread that sleeps on it taken loses several (its wake, and
// the holder's futex call). A thread that finds it taken spins for a while first, as glibc's
// adaptive mutexes do. Made before any thread can lock it: the boot runs in main.
struct AdaptiveDispatcherLock {
    AdaptiveDispatcherLock() {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(DispatcherLockStorage.native_handle(), &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
} MakeDispatcherLockAdaptive;

PKWAIT_BLOCK BlockOf(PLIST_ENTRY entry) {
    return CONTAINING_RECORD(entry, KWAIT_BLOCK, WaitListEntry);
}

// A WaitAll is satisfied only when every object is signaled for the waiter at once.
bool AllSignaled(PKTHREAD thread) {
    for (ULONG i = 0; i < thread->WaitCount; i++)
        if (!KiIsSignaledFor(static_cast<DISPATCHER_HEADER *>(thread->WaitBlockList[i].Object), thread))
            return false;
    return true;
}

} // namespace

std::mutex &KiDispatcherLock() {
    return DispatcherLockStorage;
}

bool KiIsSignaledFor(DISPATCHER_HEADER *header, PKTHREAD thread) {
    if (header->Type == MutantObject)
        return header->SignalState > 0 || reinterpret_cast<PKMUTANT>(header)->OwnerThread == thread;
    return header->SignalState > 0;
}

void KiConsume(DISPATCHER_HEADER *header, PKTHREAD thread) {
    switch (header->Type) {
    case EventSynchronizationObject:
    case TimerSynchronizationObject:
        header->SignalState = 0;
        break;
    case SemaphoreObject:
        header->SignalState--;
        break;
    case MutantObject:
        // The first acquisition makes the thread the owner: it holds the mutex on its list
        // and kernel APCs stay off until it gives the mutex back.
        if (header->SignalState-- == 1) {
            auto *mutant = reinterpret_cast<PKMUTANT>(header);
            mutant->OwnerThread = thread;
            InsertTailList(&thread->MutantListHead, &mutant->MutantListEntry);
            thread->KernelApcDisable -= mutant->ApcDisable;
        }
        break;
    default: // notification events and timers, threads, processes, queues stay as they are
        break;
    }
}

void KiInitializeHeader(DISPATCHER_HEADER *header, UCHAR type, LONG signalState) {
    header->Type = type;
    header->Absolute = 0;
    header->Size = 0;
    header->Inserted = 0;
    header->SignalState = signalState;
    InitializeListHead(&header->WaitListHead);
}

void KiUnwaitThread(PKTHREAD thread, NTSTATUS status) {
    for (ULONG i = 0; i < thread->WaitCount; i++)
        RemoveEntryList(&thread->WaitBlockList[i].WaitListEntry);
    thread->WaitCount = 0;
    thread->WaitStatus = status;
    thread->WaitSatisfied = true;
    KiDeferWake(thread);
}

void KiSignalWaiters(DISPATCHER_HEADER *header) {
    if (header->Type == QueueObject)
        KiActivateQueueWaiters(reinterpret_cast<PKQUEUE>(header));
    PLIST_ENTRY head = &header->WaitListHead;
    PLIST_ENTRY entry = head->Flink;
    while (entry != head && header->SignalState > 0) {
        PKWAIT_BLOCK block = BlockOf(entry);
        PKTHREAD thread = block->Thread;
        PLIST_ENTRY next = entry->Flink;
        if (block->WaitType == WaitDequeue || !KiIsSignaledFor(header, thread)) {
            entry = next;
            continue;
        }
        NTSTATUS status;
        if (block->WaitType == WaitAny) {
            KiConsume(header, thread);
            status = STATUS_WAIT_0 + block->WaitKey;
        } else {
            if (!AllSignaled(thread)) {
                entry = next;
                continue;
            }
            for (ULONG i = 0; i < thread->WaitCount; i++)
                KiConsume(static_cast<DISPATCHER_HEADER *>(thread->WaitBlockList[i].Object), thread);
            status = STATUS_WAIT_0;
        }
        // The waiter's other blocks leave the lists with it; step past any of them here.
        while (next != head && BlockOf(next)->Thread == thread)
            next = next->Flink;
        KiUnwaitThread(thread, status);
        entry = next;
    }
}

NTSTATUS KiBlock(DispatcherGuard &lock, PKTHREAD thread, ULONGLONG deadline, std::chrono::nanoseconds spin) {
    thread->Waiting = true;
    thread->WaitSatisfied = false;
    KiArmWake(thread);
    std::chrono::steady_clock::time_point realDeadline;
    bool timed = deadline != ~0ULL;
    if (timed)
        realDeadline = KiRealTimeOf(deadline);
    lock.unlock();
    if (spin.count() > 0) {
        auto woken = [](void *t) { return KiWoken(static_cast<PKTHREAD>(t)); };
        if (thread->WaitBlockList[0].WaitType == WaitDequeue)
            KiSpinBrieflyForEntry(spin, woken, thread);
        else
            KiSpinBriefly(spin, woken, thread);
    }
    while (!KiSleepUntilWoken(thread, timed ? &realDeadline : nullptr)) {
        lock.lock();
        if (!thread->WaitSatisfied) {
            for (ULONG i = 0; i < thread->WaitCount; i++)
                RemoveEntryList(&thread->WaitBlockList[i].WaitListEntry);
            thread->WaitCount = 0;
            thread->WaitStatus = STATUS_TIMEOUT;
            thread->Waiting = false;
            return STATUS_TIMEOUT;
        }
        // Satisfied just as the deadline passed: its waker is about to wake it.
        lock.unlock();
        timed = false;
    }
    lock.lock();
    thread->Waiting = false;
    return thread->WaitStatus;
}

void KiCheckWaitIrql(const char *routine, PLARGE_INTEGER timeout) {
    KIRQL irql = KeGetCurrentIrql();
    if (irql < DISPATCH_LEVEL)
        return;
    if (irql == DISPATCH_LEVEL && timeout != nullptr && timeout->QuadPart == 0)
        return;
    static thread_local char why[160];
    std::snprintf(why, sizeof why, "%s at IRQL %u with a %s timeout: a wait may only block below DISPATCH_LEVEL",
                  routine, irql, timeout == nullptr ? "missing (infinite)" : "non-zero");
    KiBugCheck(IRQL_NOT_LESS_OR_EQUAL, irql, (ULONG_PTR)timeout, 0, 0, why);
}

} // namespace tvnt::internal
