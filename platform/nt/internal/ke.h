// Thread and process layouts and the dispatcher core, shared by ke/, ps/ and ex/.
// Private to the kernel library.
//
// Dispatcher design: one dispatcher lock guards the state of every dispatcher object and
// every wait. A waiting thread links one wait block per object into the object's wait
// list and sleeps on its own condition variable. Whoever changes an object's state, under
// the lock, walks its wait list and satisfies the waits it can: it consumes the object
// (a synchronization event resets, a semaphore counts down, a mutex gets its owner), sets
// the waiter's status, unlinks all of the waiter's blocks and wakes it. A waiter never
// re-checks objects after waking, so an auto-reset event wakes exactly one thread.
//
// The wake itself is deferred until the dispatcher lock is released (DispatcherGuard),
// so the woken thread does not run straight into the lock its waker still holds. The
// waiter does not leave its wait before that wake has arrived, which keeps its thread
// and wait blocks alive for the waker.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "nt/ps.h"
#include "nt/rtl.h"

namespace tvnt::internal {
class HandleTable;
}

struct _KPROCESS {
    DISPATCHER_HEADER Header;
    HANDLE UniqueProcessId;
    tvnt::internal::HandleTable *Handles;
    PVOID Token; // primary token, referenced; se/ fills it (System's on first use)
    // The file-creation mask of the client the process serves, or -1 for the machine's own.
    LONG CreationMask = -1;
};

// Wait blocks of a KeRemoveQueue wait carry this type.
constexpr UCHAR WaitDequeue = 2;

struct _KTHREAD {
    DISPATCHER_HEADER Header; // signaled when the thread has ended

    // Wait state, under the dispatcher lock.
    KWAIT_BLOCK WaitBlock[THREAD_WAIT_OBJECTS];
    PKWAIT_BLOCK WaitBlockList;
    ULONG WaitCount;
    bool Waiting;
    bool WaitSatisfied;
    BOOLEAN Alertable;
    KPROCESSOR_MODE WaitMode;
    NTSTATUS WaitStatus;
    PKTHREAD NextWake;               // in the dispatcher's deferred wake list
    std::atomic<uint32_t> WakeState; // futex word, see ke/thread_wake.cpp

    // Queue association (KeRemoveQueue), under the dispatcher lock.
    PKQUEUE Queue;
    LIST_ENTRY QueueListEntry;
    PLIST_ENTRY QueueEntry; // handed over by KeInsertQueue

    // User APCs, under the dispatcher lock.
    LIST_ENTRY UserApcList;
    bool ApcQueueable;
    SHORT KernelApcDisable;
    SHORT SpecialApcDisable;

    // The mutexes the thread owns (KMUTANT::MutantListEntry), under the dispatcher lock.
    LIST_ENTRY MutantListHead;

    PKPROCESS Process; // owner

    HANDLE UniqueThread;
    pid_t Tid;   // Linux thread id once running
    bool System; // created by PsCreateSystemThread (may call PsTerminateSystemThread)
    bool User;   // a thread of a user process (tvnt::BecomeUserThread)
    KPROCESSOR_MODE PreviousMode;
    std::atomic<bool> Terminating;
    NTSTATUS ExitStatus;

    KPRIORITY Priority;
    GROUP_AFFINITY Affinity;

    // Impersonation (se/subject_context.cpp), under se's token lock.
    PVOID ImpersonationToken; // referenced, or NULL
    UCHAR ImpersonationLevel;
    bool ImpersonationCopyOnOpen;
    bool ImpersonationEffectiveOnly;

    PKSTART_ROUTINE StartRoutine;
    PVOID StartContext;

    // A stand-in thread (ps/stand_in_thread.cpp): where its user APCs' normal routines go
    // instead of being called. Set before anyone can name the thread.
    struct StandInState *StandIn = nullptr;
};

namespace tvnt::internal {

std::mutex &KiDispatcherLock();

// Holds the dispatcher lock; releasing it wakes the threads whose waits were satisfied
// while it was held.
class DispatcherGuard {
public:
    explicit DispatcherGuard(std::mutex &lock) : Lock(lock) {}
    DispatcherGuard(const DispatcherGuard &) = delete;
    DispatcherGuard &operator=(const DispatcherGuard &) = delete;
    ~DispatcherGuard() {
        if (Lock.owns_lock())
            unlock();
    }
    void lock() { Lock.lock(); }
    void unlock();

private:
    std::unique_lock<std::mutex> Lock;
};

// Initialises a dispatcher header (type, state, empty wait list).
void KiInitializeHeader(DISPATCHER_HEADER *header, UCHAR type, LONG signalState);
// Whether the object would satisfy a wait of this thread now, and taking it for the
// thread (resetting, counting down, owning). Lock held.
bool KiIsSignaledFor(DISPATCHER_HEADER *header, PKTHREAD thread);
void KiConsume(DISPATCHER_HEADER *header, PKTHREAD thread);
// Satisfies what waits the object's state allows. Lock held.
void KiSignalWaiters(DISPATCHER_HEADER *header);
// Ends a thread's wait with a status: unlinks its blocks and wakes it once the lock is
// released. Lock held.
void KiUnwaitThread(PKTHREAD thread, NTSTATUS status);
// Sleeps until the wait is satisfied or the deadline passes (interrupt time, or
// ~0 for none). Returns the wait status, or STATUS_TIMEOUT after unlinking the blocks.
// The blocks are already linked. Lock held on entry and return, released while asleep.
// A spin budget first spins that long for the wake before sleeping.
NTSTATUS KiBlock(DispatcherGuard &lock, PKTHREAD thread, ULONGLONG deadline,
                 std::chrono::nanoseconds spin = std::chrono::nanoseconds(0));
// The wake of a satisfied waiter (ke/thread_wake.cpp). KiDeferWake queues it under the
// lock; KiArmWake readies the thread's word before it blocks; KiWoken tells whether the
// wake came (a spinning waiter's test); KiSleepUntilWoken returns
// true once woken, false when the real-time deadline (if any) passed first.
void KiDeferWake(PKTHREAD thread);
void KiArmWake(PKTHREAD thread);
bool KiWoken(PKTHREAD thread);
bool KiSleepUntilWoken(PKTHREAD thread, const std::chrono::steady_clock::time_point *deadline);
// Spins up to the budget until done(context) holds (ke/spin_wait.cpp); false when it
// did not, or when enough threads spin already. For waits whose end is usually near.
bool KiSpinBriefly(std::chrono::nanoseconds budget, bool (*done)(void *), void *context);
// How long the sender of a transfer of `bytes` that another thread serves (a memory disk's
// workers, the port's) spins for its end before it sleeps: the hand-off and a small copy, and
// every KiB at a pessimistic 1 GB/s (a busy, shared machine), up to 4 ms, so a 1 MiB sender
// spins about 1.1 ms. Sleeping and being woken costs more than a short copy, and the spinners'
// limit keeps the senders off the copying threads' processors.
std::chrono::nanoseconds KiTransferSpin(ULONG bytes);
// Hands queued entries to threads waiting in KeRemoveQueue, within the concurrency limit.
void KiActivateQueueWaiters(PKQUEUE queue);
// Forgets which thread served which inserter last: a new boot's threads, made at the old
// ones' addresses, inherit no order from them.
void KiResetQueueHints();
// Checks the IRQL rule for a wait with this timeout.
void KiCheckWaitIrql(const char *routine, PLARGE_INTEGER timeout);
// Converts a timeout (NULL, negative relative, positive absolute) to an interrupt-time
// deadline; ~0 means none.
ULONGLONG KiTimeoutToDeadline(PLARGE_INTEGER timeout);

// Runs the thread's queued user APCs (called by the waiter, lock not held).
void KiDeliverUserApcs(PKTHREAD thread);
// A stand-in thread's user APC, its kernel routine done (ps/stand_in_thread.cpp).
void KiForwardStandInApc(PKTHREAD thread, PKNORMAL_ROUTINE routine, PVOID context, PVOID argument1, PVOID argument2);
// Hands never-run user APCs to their rundown routines; the thread takes no more.
void KiRundownUserApcs(PKTHREAD thread);
// Ends a thread as a kernel thread: runs down its APCs, leaves its queue, signals it and
// drops its running reference.
void KiThreadExit(PKTHREAD thread);
// The current thread's KTHREAD, adopting a thread the kernel did not create.
PKTHREAD KiCurrentThread();
PKPROCESS KiSystemProcess();
// Applies the recorded priority and affinity to the running Linux thread.
void KiApplyThreadPriority(PKTHREAD thread);
void KiApplyThreadAffinity(PKTHREAD thread);

// Creates a system thread without a handle; *thread holds a reference.
NTSTATUS PsCreateKernelThread(PKSTART_ROUTINE routine, PVOID context, PKTHREAD *thread);

// Clock (kernel time, 100 ns units).
void KiSetClockRate(double rate);
ULONGLONG KiInterruptTime();
LONGLONG KiSystemTime();
std::chrono::steady_clock::time_point KiRealTimeOf(ULONGLONG interruptTime);

// Timer and DPC machinery, started by KeStart.
void KiStartTimers();
void KiStopTimers();
void KiStartDpcs();
void KiStopDpcs();

// Bug check with a line that says what went wrong.
[[noreturn]] void KiBugCheck(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4, const char *why);

} // namespace tvnt::internal
