// The kernel proper: IRQL, dispatcher objects (events, mutexes, semaphores, timers,
// queues, threads) and waits on them, DPCs, APCs, spin locks, interlocked operations,
// bug checks and the clock.
#pragma once

#include "nt/types.h"
#include "nt/status.h"
#include "nt/sysinfo.h"

// --- IRQL -------------------------------------------------------------------------------

#define PASSIVE_LEVEL 0
#define LOW_LEVEL 0
#define APC_LEVEL 1
// Ordinary spin locks are held at this level. Code running here must not block, so waits on
// dispatcher objects belong below it, apart from polls with a zero timeout.
#define DISPATCH_LEVEL 2
#define CLOCK_LEVEL 13
#define HIGH_LEVEL 15

// --- object and thread types ------------------------------------------------------------

typedef struct _KTHREAD KTHREAD, *PKTHREAD, *PRKTHREAD, ETHREAD, *PETHREAD;
typedef struct _KPROCESS KPROCESS, *PKPROCESS, *PRKPROCESS, EPROCESS, *PEPROCESS;

// These values go into the one-byte Type field of a dispatcher header. The two event kinds have
// the same numbers as EVENT_TYPE, and the two timer kinds are TIMER_TYPE plus 8, so
// SynchronizationTimer (1) corresponds to TimerSynchronizationObject (9).
typedef enum _KOBJECTS : int {
    EventNotificationObject = 0,
    EventSynchronizationObject = 1,
    MutantObject = 2,
    ProcessObject = 3,
    QueueObject = 4,
    SemaphoreObject = 5,
    ThreadObject = 6,
    TimerNotificationObject = 8,
    TimerSynchronizationObject = 9,
    ApcObject = 18,
    DpcObject = 19,
} KOBJECTS;

// A notification event stays signaled until it is reset and lets every waiter through. A
// synchronization event releases a single waiter and then clears itself. The same split applies to
// the timer types below.
typedef enum _EVENT_TYPE : int { NotificationEvent, SynchronizationEvent } EVENT_TYPE;
typedef enum _TIMER_TYPE : int { NotificationTimer, SynchronizationTimer } TIMER_TYPE;
// WaitAll is 0, so a zeroed variable asks for all objects, not for the first one signaled.
typedef enum _WAIT_TYPE : int { WaitAll, WaitAny } WAIT_TYPE;

// The first seven reasons repeat with a Wr prefix, offset by 7: Executive is 0 and WrExecutive 7,
// UserRequest is 6 and WrUserRequest 13. Inserting a value in either run breaks that pairing and
// shifts what follows.
typedef enum _KWAIT_REASON : int {
    Executive,
    FreePage,
    PageIn,
    PoolAllocation,
    DelayExecution,
    Suspended,
    UserRequest,
    WrExecutive,
    WrFreePage,
    WrPageIn,
    WrPoolAllocation,
    WrDelayExecution,
    WrSuspended,
    WrUserRequest,
    WrSpare0,
    WrQueue,
    WrLpcReceive,
    WrLpcReply,
    WrVirtualMemory,
    WrPageOut,
    WrRendezvous,
    // An upper bound, not a reason. The named values end at WrRendezvous, which is 20, so 21 to 39
    // have no name here.
    MaximumWaitReason = 40
} KWAIT_REASON;

// Every waitable object starts with this header. SignalState > 0 means signaled (for a
// mutex: free); waiters hang on WaitListHead through their wait blocks.
typedef struct _DISPATCHER_HEADER {
    UCHAR Type;     // KOBJECTS
    UCHAR Absolute; // timers: the due time was absolute
    UCHAR Size;
    UCHAR Inserted; // timers: in the timer queue
    // The meaning depends on the object: set or clear for an event, the remaining count for a
    // semaphore, the number of entries for a queue, and a downward count of acquisitions for a
    // mutex.
    LONG SignalState;
    LIST_ENTRY WaitListHead;
} DISPATCHER_HEADER, *PDISPATCHER_HEADER;

#define THREAD_WAIT_OBJECTS 3
#define MAXIMUM_WAIT_OBJECTS 64

// Joins one thread to one object for one wait. WaitListEntry hangs on the object's WaitListHead,
// while NextWaitBlock chains the blocks belonging to the same wait, so a wait on three objects
// uses three blocks. A block has to stay valid until the wait has ended.
typedef struct _KWAIT_BLOCK {
    LIST_ENTRY WaitListEntry;
    PKTHREAD Thread;
    PVOID Object;
    struct _KWAIT_BLOCK *NextWaitBlock;
    USHORT WaitKey;
    UCHAR WaitType;
    UCHAR BlockState;
} KWAIT_BLOCK, *PKWAIT_BLOCK, *PRKWAIT_BLOCK;

// The header is the first member here and in the other waitable types, so a pointer to the object
// is also a pointer to its header. That is what lets the wait routines take a plain PVOID and tell
// the kinds apart by Type.
typedef struct _KEVENT {
    DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;

typedef struct _KMUTANT {
    // Free is 1. The first acquisition makes it 0 (depth 1 - 0 = 1), and a second by the same
    // thread makes it -1 (depth 2). It takes as many releases to get back to 1.
    DISPATCHER_HEADER Header; // SignalState 1 free, <= 0 owned (recursion depth 1 - state)
    LIST_ENTRY MutantListEntry;
    PKTHREAD OwnerThread;
    // Marks a mutex whose owner ended without releasing it. The next thread to acquire it does own
    // it, but the data it guards may be half updated.
    BOOLEAN Abandoned;
    UCHAR ApcDisable;
} KMUTANT, *PKMUTANT, *PRKMUTANT, KMUTEX, *PKMUTEX, *PRKMUTEX;

typedef struct _KSEMAPHORE {
    DISPATCHER_HEADER Header;
    // Ceiling for the count in Header.SignalState.
    LONG Limit;
} KSEMAPHORE, *PKSEMAPHORE, *PRKSEMAPHORE;

struct _KDPC;
// This is a function type, not a pointer, so a driver can declare its routine with it
// (KDEFERRED_ROUTINE MyDpc;) and have the compiler check the signature. The APC routine types work
// the same way.
typedef VOID KDEFERRED_ROUTINE(struct _KDPC *Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2);
typedef KDEFERRED_ROUTINE *PKDEFERRED_ROUTINE;

typedef struct _KDPC {
    UCHAR Type;
    UCHAR Importance;
    volatile USHORT Number;
    // The link is inside the object, so a DPC can be in only one queue at a time, and its memory
    // must not be freed while it is queued.
    LIST_ENTRY DpcListEntry;
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    // Supplied with each insertion, whereas DeferredContext is fixed when the DPC is initialized.
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    volatile PVOID DpcData; // non-null while queued
} KDPC, *PKDPC, *PRKDPC;

typedef struct _KTIMER {
    DISPATCHER_HEADER Header;
    // Unlike the signed due time passed to KeSetTimer, this is an absolute point on the interrupt
    // clock. A relative -10,000,000 (one second) set at interrupt time 50,000,000 falls due at
    // 60,000,000.
    ULARGE_INTEGER DueTime;    // interrupt time, 100 ns units
    LIST_ENTRY TimerListEntry; // in the timer queue, ordered by DueTime
    PKDPC Dpc;
    // The unit differs from DueTime: one millisecond is 10,000 units, so a period of 250
    // corresponds to 2,500,000.
    LONG Period; // milliseconds, 0 for one-shot
} KTIMER, *PKTIMER, *PRKTIMER;

typedef struct _KQUEUE {
    DISPATCHER_HEADER Header; // SignalState = number of entries
    LIST_ENTRY EntryListHead;
    ULONG CurrentCount; // associated threads running now
    // The concurrency limit: CurrentCount is held against it, so that entries may wait in the
    // queue even though threads are blocked on it.
    ULONG MaximumCount;
    LIST_ENTRY ThreadListHead;
} KQUEUE, *PKQUEUE, *PRKQUEUE;

// --- APCs -------------------------------------------------------------------------------

typedef enum _KAPC_ENVIRONMENT : int {
    OriginalApcEnvironment,
    AttachedApcEnvironment,
    CurrentApcEnvironment,
    // Leaves the choice of process environment until the APC is inserted, while
    // CurrentApcEnvironment settles it when the APC is initialized.
    InsertApcEnvironment
} KAPC_ENVIRONMENT;

struct _KAPC;
typedef VOID KNORMAL_ROUTINE(PVOID NormalContext, PVOID SystemArgument1, PVOID SystemArgument2);
typedef KNORMAL_ROUTINE *PKNORMAL_ROUTINE;
// The arguments arrive by address so that this routine can change them before the normal routine
// runs. Setting *NormalRoutine to NULL suppresses the normal routine.
typedef VOID KKERNEL_ROUTINE(struct _KAPC *Apc, PKNORMAL_ROUTINE *NormalRoutine, PVOID *NormalContext,
                             PVOID *SystemArgument1, PVOID *SystemArgument2);
typedef KKERNEL_ROUTINE *PKKERNEL_ROUTINE;
// Runs in place of the other routines when the thread ends with the APC still queued, giving the
// owner a chance to free it.
typedef VOID KRUNDOWN_ROUTINE(struct _KAPC *Apc);
typedef KRUNDOWN_ROUTINE *PKRUNDOWN_ROUTINE;

typedef struct _KAPC {
    UCHAR Type;
    UCHAR SpareByte0;
    UCHAR Size;
    UCHAR SpareByte1;
    ULONG SpareLong0;
    PKTHREAD Thread;
    LIST_ENTRY ApcListEntry;
    PKKERNEL_ROUTINE KernelRoutine;
    PKRUNDOWN_ROUTINE RundownRoutine;
    // NULL makes this a special kernel APC, which has only its kernel routine and is not held back
    // by a critical region.
    PKNORMAL_ROUTINE NormalRoutine;
    PVOID NormalContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    CCHAR ApcStateIndex;
    KPROCESSOR_MODE ApcMode;
    BOOLEAN Inserted;
} KAPC, *PKAPC, *PRKAPC;

typedef struct _KAPC_STATE {
    // One list for each processor mode, indexed by KPROCESSOR_MODE, so kernel and user APCs queue
    // separately.
    LIST_ENTRY ApcListHead[MaximumMode];
    PKPROCESS Process;
    BOOLEAN InProgressFlags;
    BOOLEAN KernelApcPending;
    BOOLEAN UserApcPending;
} KAPC_STATE, *PKAPC_STATE, *PRKAPC_STATE;

// --- spin locks -------------------------------------------------------------------------

typedef ULONG_PTR KSPIN_LOCK, *PKSPIN_LOCK;

typedef struct _KSPIN_LOCK_QUEUE {
    // The volatile applies to the pointer itself, not to what it points at, because another
    // processor may store it while this one spins.
    struct _KSPIN_LOCK_QUEUE *volatile Next;
    PKSPIN_LOCK volatile Lock;
} KSPIN_LOCK_QUEUE, *PKSPIN_LOCK_QUEUE;

// Supplied by the caller, usually on its stack. It is the caller's place in the line of waiters,
// so each acquisition needs its own handle, which must stay in place until the matching release.
typedef struct _KLOCK_QUEUE_HANDLE {
    KSPIN_LOCK_QUEUE LockQueue;
    KIRQL OldIrql;
} KLOCK_QUEUE_HANDLE, *PKLOCK_QUEUE_HANDLE;

// --- priorities -------------------------------------------------------------------------

#define LOW_PRIORITY 0
#define LOW_REALTIME_PRIORITY 16
#define HIGH_PRIORITY 31
// A count, one above HIGH_PRIORITY, suited to sizing tables; the highest usable priority is 31.
#define MAXIMUM_PRIORITY 32

#define IO_NO_INCREMENT 0
#define EVENT_INCREMENT 1
#define SEMAPHORE_INCREMENT 1
#define MUTANT_INCREMENT 1

// --- bug check codes --------------------------------------------------------------------

#define MAXIMUM_WAIT_OBJECTS_EXCEEDED 0x0000000CU
#define IRQL_NOT_GREATER_OR_EQUAL 0x00000009U
#define IRQL_NOT_LESS_OR_EQUAL 0x0000000AU
#define NO_EXCEPTION_HANDLING_SUPPORT 0x0000000BU
#define THREAD_NOT_MUTEX_OWNER 0x00000011U
#define THREAD_TERMINATE_HELD_MUTEX 0x00000046U
#define DRIVER_VERIFIER_DETECTED_VIOLATION 0x000000C4U
#define INVALID_DATA_ACCESS_TRAP 0x00000004U
#define APC_INDEX_MISMATCH 0x00000001U
#define SPIN_LOCK_ALREADY_OWNED 0x0000000FU
#define SPIN_LOCK_NOT_OWNED 0x00000010U
#define BAD_POOL_CALLER 0x000000C2U
#define BAD_POOL_HEADER 0x00000019U
#define DRIVER_CORRUPTED_EXPOOL 0x000000C5U
#define WORKER_THREAD_RETURNED_AT_BAD_IRQL 0x000000E1U
#define ATTEMPTED_SWITCH_FROM_DPC 0x000000B8U
#define IRQL_UNEXPECTED_VALUE 0x000000C8U
#define KERNEL_SECURITY_CHECK_FAILURE 0x00000139U
#define KMODE_EXCEPTION_NOT_HANDLED 0x0000001EU
#define INVALID_PROCESS_ATTACH_ATTEMPT 0x00000005U
#define INVALID_PROCESS_DETACH_ATTEMPT 0x00000006U
#define OBJECT_INITIALIZATION_FAILED 0x0000005FU
#define REFERENCE_BY_POINTER 0x00000018U
#define INVALID_KERNEL_HANDLE 0x00000093U
#define DPC_WATCHDOG_VIOLATION 0x00000133U
#define MUTEX_ALREADY_OWNED 0x000000BFU

// --- shared user data -------------------------------------------------------------------

typedef struct _KSYSTEM_TIME {
    ULONG LowPart;
    // The high half is stored twice so a reader can detect an update in progress: read High1Time,
    // LowPart, then High2Time, and retry if the two highs differ. Without this, a carry from
    // 0xFFFFFFFF to 0x1_00000000 could be read as 0 or as 0x1_FFFFFFFF.
    LONG High1Time;
    LONG High2Time;
} KSYSTEM_TIME, *PKSYSTEM_TIME;

// The fields of the shared page the drivers read. Each access through SharedUserData
// refreshes the calling thread's copy from the kernel clock.
typedef struct _KUSER_SHARED_DATA {
    ULONG TickCountLowDeprecated;
    ULONG TickCountMultiplier;
    volatile KSYSTEM_TIME InterruptTime;
    volatile KSYSTEM_TIME SystemTime;
    volatile KSYSTEM_TIME TimeZoneBias;
    ULONG NtMajorVersion;
    ULONG NtMinorVersion;
    ULONG NtBuildNumber;
    ULONG ActiveProcessorCount;
    volatile KSYSTEM_TIME TickCount;
} KUSER_SHARED_DATA, *PKUSER_SHARED_DATA;

extern "C" {

// --- routines ---------------------------------------------------------------------------

[[noreturn]] VOID KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR BugCheckParameter1, ULONG_PTR BugCheckParameter2,
                               ULONG_PTR BugCheckParameter3, ULONG_PTR BugCheckParameter4);
[[noreturn]] VOID KeBugCheck(ULONG BugCheckCode);

KIRQL KeGetCurrentIrql();
// Returns the level in force before the raise. Keep it for KeLowerIrql, and undo nested raises in
// reverse order.
KIRQL KfRaiseIrql(KIRQL NewIrql);
VOID KeLowerIrql(KIRQL NewIrql);
KIRQL KeRaiseIrqlToDpcLevel();
#define KeRaiseIrql(NewIrql, OldIrql) (*(OldIrql) = KfRaiseIrql(NewIrql))

VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
// Returns the previous state. Passing TRUE for Wait promises that the caller's very next call is a
// kernel wait, so it must not be used on its own.
LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
LONG KeResetEvent(PRKEVENT Event);
// Clears the event like KeResetEvent but doesn't report the earlier state.
VOID KeClearEvent(PRKEVENT Event);
LONG KeReadStateEvent(PRKEVENT Event);
// Releases only threads already waiting, then leaves the event clear. A thread that starts its
// wait a moment later misses the pulse.
LONG KePulseEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);

VOID KeInitializeMutex(PRKMUTEX Mutex, ULONG Level);
// Only the owning thread may call this. It returns the previous state, so 0 means the mutex has
// now become free, while -1 means one more release is due.
LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN Wait);
LONG KeReadStateMutex(PRKMUTEX Mutex);

VOID KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit);
// The count may not pass Limit: with Limit 4 and a count of 3, an Adjustment of 2 is an error and
// raises an exception instead of stopping at 4.
LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY Increment, LONG Adjustment, BOOLEAN Wait);
LONG KeReadStateSemaphore(PRKSEMAPHORE Semaphore);

// Due times: negative is relative, positive is absolute system time, both in 100 ns.
VOID KeInitializeTimer(PKTIMER Timer);
VOID KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type);
BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc);
// TRUE means the timer was already in the queue; setting it again replaces the earlier due time.
// Period applies after the first expiry, and 0 gives the behavior of KeSetTimer.
BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc);
// TRUE means the timer was still queued. On FALSE its DPC may already be queued or running, so the
// result alone doesn't permit freeing the timer's memory.
BOOLEAN KeCancelTimer(PKTIMER Timer);
BOOLEAN KeReadStateTimer(PKTIMER Timer);

VOID KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext);
// Returns FALSE if the DPC is already queued, and the new arguments are then dropped. Several
// requests can therefore lead to one run, so the routine should look for all pending work.
BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2);
// Takes back only a DPC that hasn't started and doesn't wait for one that is running;
// KeFlushQueuedDpcs covers that case.
BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc);
VOID KeFlushQueuedDpcs();

VOID KeInitializeQueue(PRKQUEUE Queue, ULONG Count);
LONG KeInsertQueue(PRKQUEUE Queue, PLIST_ENTRY Entry);
LONG KeInsertHeadQueue(PRKQUEUE Queue, PLIST_ENTRY Entry);
// Returns an entry, or (PLIST_ENTRY)STATUS_TIMEOUT / STATUS_USER_APC / STATUS_ABANDONED.
PLIST_ENTRY KeRemoveQueue(PRKQUEUE Queue, KPROCESSOR_MODE WaitMode, PLARGE_INTEGER Timeout);
// Returns the remaining entries, still linked to one another, or NULL.
PLIST_ENTRY KeRundownQueue(PRKQUEUE Queue);
LONG KeReadStateQueue(PRKQUEUE Queue);

// A NULL Timeout waits without limit, and a pointer to zero only tests the object. STATUS_TIMEOUT
// passes NT_SUCCESS, so compare it explicitly before assuming the object was acquired.
NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                               PLARGE_INTEGER Timeout);
// With WaitAny the status gives the index of the object that ended the wait. WaitBlockArray may be
// NULL for up to THREAD_WAIT_OBJECTS objects; beyond that the caller supplies one block for each
// object, up to MAXIMUM_WAIT_OBJECTS.
NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON WaitReason,
                                  KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Timeout,
                                  PKWAIT_BLOCK WaitBlockArray);
#define KeWaitForMutexObject KeWaitForSingleObject
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Interval);

VOID KeInitializeApc(PRKAPC Apc, PRKTHREAD Thread, KAPC_ENVIRONMENT Environment, PKKERNEL_ROUTINE KernelRoutine,
                     PKRUNDOWN_ROUTINE RundownRoutine, PKNORMAL_ROUTINE NormalRoutine, KPROCESSOR_MODE ApcMode,
                     PVOID NormalContext);
// Returns FALSE if the APC is already inserted or the thread no longer accepts APCs. The caller
// then still owns the APC and must dispose of it.
BOOLEAN KeInsertQueueApc(PRKAPC Apc, PVOID SystemArgument1, PVOID SystemArgument2, KPRIORITY Increment);
BOOLEAN KeAreApcsDisabled();
BOOLEAN KeAreAllApcsDisabled();
// Holds back normal kernel APCs, though not special ones, until the matching leave. Calls nest, so
// each enter needs its own leave; a guarded region holds back both kinds.
VOID KeEnterCriticalRegion();
VOID KeLeaveCriticalRegion();
VOID KeEnterGuardedRegion();
VOID KeLeaveGuardedRegion();

// ApcState receives what the detach needs, so pass the same structure to KeUnstackDetachProcess
// and detach in reverse order. While attached, user addresses refer to the target process.
VOID KeStackAttachProcess(PRKPROCESS Process, PRKAPC_STATE ApcState);
VOID KeUnstackDetachProcess(PRKAPC_STATE ApcState);

VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
// Returns the earlier IRQL, which must go to KeReleaseSpinLock. The lock isn't recursive: taking
// it twice on one processor deadlocks.
KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock);
#define KeAcquireSpinLock(SpinLock, OldIrql) (*(OldIrql) = KeAcquireSpinLockRaiseToDpc(SpinLock))
VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
// Leaves the IRQL alone, so the caller must already be at DISPATCH_LEVEL or above. Release with
// the FromDpcLevel form, as there is no saved level to restore.
VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);
BOOLEAN KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
BOOLEAN KeTestSpinLock(PKSPIN_LOCK SpinLock);
VOID KeAcquireInStackQueuedSpinLock(PKSPIN_LOCK SpinLock, PKLOCK_QUEUE_HANDLE LockHandle);
VOID KeReleaseInStackQueuedSpinLock(PKLOCK_QUEUE_HANDLE LockHandle);
VOID KeAcquireInStackQueuedSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock, PKLOCK_QUEUE_HANDLE LockHandle);
VOID KeReleaseInStackQueuedSpinLockFromDpcLevel(PKLOCK_QUEUE_HANDLE LockHandle);

PKTHREAD KeGetCurrentThread();
KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority);
KPRIORITY KeQueryPriorityThread(PKTHREAD Thread);
VOID KeSetSystemGroupAffinityThread(PGROUP_AFFINITY Affinity, PGROUP_AFFINITY PreviousAffinity);
VOID KeRevertToUserGroupAffinityThread(PGROUP_AFFINITY PreviousAffinity);
KAFFINITY KeSetSystemAffinityThreadEx(KAFFINITY Affinity);
VOID KeRevertToUserAffinityThreadEx(KAFFINITY Affinity);
KPROCESSOR_MODE KeGetPreviousMode();

// One kernel clock. System time is 100 ns units since 1601; interrupt time counts from
// boot; the performance counter runs at 10 MHz of kernel time.
VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
VOID KeQuerySystemTimePrecise(PLARGE_INTEGER CurrentTime);
ULONGLONG KeQueryInterruptTime();
ULONGLONG KeQueryInterruptTimePrecise(PULONG64 QpcTimeStamp);
ULONGLONG KeQueryUnbiasedInterruptTime();
// At 10 MHz one count lasts 100 ns, so 25,000 counts are 2.5 ms. Callers should still divide by
// the returned frequency.
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency);
VOID KeQueryTickCount(PLARGE_INTEGER CurrentCount);
// The length of a clock tick in 100 ns units; multiply a tick count by it to get elapsed time.
ULONG KeQueryTimeIncrement();
VOID KeStallExecutionProcessor(ULONG MicroSeconds);

PKUSER_SHARED_DATA KiRefreshSharedUserData();
// Each use is a call, so two fields read through two uses can come from different moments. Keep
// the pointer in a local to read several fields from one refresh.
#define SharedUserData (KiRefreshSharedUserData())

} // extern "C"

// --- interlocked operations -------------------------------------------------------------
// Full barriers, as on Windows.

inline LONG InterlockedIncrement(LONG volatile *Addend) {
    // The result is the new value, so a caller can act on the exact count it produced. For a
    // reference count, the thread whose decrement returns 0 is the last holder.
    return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile *Addend) {
    return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedIncrement64(LONG64 volatile *Addend) {
    return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedDecrement64(LONG64 volatile *Addend) {
    return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedAdd(LONG volatile *Addend, LONG Value) {
    return __atomic_add_fetch(Addend, Value, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedAdd64(LONG64 volatile *Addend, LONG64 Value) {
    return __atomic_add_fetch(Addend, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile *Addend, LONG Value) {
    // Returns the value before the addition, unlike InterlockedAdd: with 5 in memory and Value 3,
    // this gives 5 and InterlockedAdd gives 8.
    return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedExchangeAdd64(LONG64 volatile *Addend, LONG64 Value) {
    return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile *Target, LONG Value) {
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedExchange64(LONG64 volatile *Target, LONG64 Value) {
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedExchangePointer(PVOID volatile *Target, PVOID Value) {
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile *Destination, LONG Exchange, LONG Comparand) {
    // On failure the builtin writes the value it found into Comparand; on success Comparand
    // already equals the old value. Returning it gives the old value either way: with 7 in memory
    // and Comparand 4, nothing is stored and 7 comes back. The false argument asks for the strong
    // form, which doesn't fail spuriously.
    __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return Comparand;
}
inline LONG64 InterlockedCompareExchange64(LONG64 volatile *Destination, LONG64 Exchange, LONG64 Comparand) {
    __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return Comparand;
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile *Destination, PVOID Exchange, PVOID Comparand) {
    __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return Comparand;
}
inline LONG InterlockedOr(LONG volatile *Destination, LONG Value) {
    // The bitwise operations return the old value, not the result: 1 combined with 4 stores 5 and
    // returns 1.
    return __atomic_fetch_or(Destination, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedAnd(LONG volatile *Destination, LONG Value) {
    return __atomic_fetch_and(Destination, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedXor(LONG volatile *Destination, LONG Value) {
    return __atomic_fetch_xor(Destination, Value, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedOr64(LONG64 volatile *Destination, LONG64 Value) {
    return __atomic_fetch_or(Destination, Value, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedAnd64(LONG64 volatile *Destination, LONG64 Value) {
    return __atomic_fetch_and(Destination, Value, __ATOMIC_SEQ_CST);
}
inline SHORT InterlockedIncrement16(SHORT volatile *Addend) {
    // Wraps at the 16-bit limit, so 32767 becomes -32768.
    return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline SHORT InterlockedDecrement16(SHORT volatile *Addend) {
    return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG_PTR InterlockedIncrementSizeT(LONG_PTR volatile *Addend) {
    return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline BOOLEAN InterlockedBitTestAndSet(LONG volatile *Base, LONG Bit) {
    // Returns the bit as it was before the call, so of several racing callers only the one that
    // sees 0 has set it. With 0x05 in memory and Bit 3, 0x0D is stored and 0 returned. Bit must be
    // below the width of a LONG; the final mask removes the sign bits that shifting a negative
    // value brings in.
    return (__atomic_fetch_or(Base, (LONG)(1UL << Bit), __ATOMIC_SEQ_CST) >> Bit) & 1;
}
inline BOOLEAN InterlockedBitTestAndReset(LONG volatile *Base, LONG Bit) {
    // The mask keeps all bits but one: 0x0D with Bit 3 becomes 0x05, and 1 is returned because the
    // bit was set.
    return (__atomic_fetch_and(Base, (LONG) ~(1UL << Bit), __ATOMIC_SEQ_CST) >> Bit) & 1;
}
// Plain loads and stores with acquire and release order.
inline LONG ReadAcquire(const LONG volatile *Source) {
    return __atomic_load_n(Source, __ATOMIC_ACQUIRE);
}
inline VOID WriteRelease(LONG volatile *Destination, LONG Value) {
    // Pairs with ReadAcquire: a reader that sees this value also sees the writes made before it.
    __atomic_store_n(Destination, Value, __ATOMIC_RELEASE);
}
inline LONG ReadNoFence(const LONG volatile *Source) {
    // The load itself is atomic but orders nothing around it, so it suits statistics or a first
    // guess for a compare-exchange loop, not a flag that guards other data.
    return __atomic_load_n(Source, __ATOMIC_RELAXED);
}
inline LONG64 ReadNoFence64(const LONG64 volatile *Source) {
    return __atomic_load_n(Source, __ATOMIC_RELAXED);
}
inline VOID WriteNoFence(LONG volatile *Destination, LONG Value) {
    __atomic_store_n(Destination, Value, __ATOMIC_RELAXED);
}
inline PVOID ReadPointerAcquire(PVOID const volatile *Source) {
    return __atomic_load_n(Source, __ATOMIC_ACQUIRE);
}
inline VOID WritePointerRelease(PVOID volatile *Destination, PVOID Value) {
    // Used to publish an object: fill it in first, then store the pointer here, so that a thread
    // using ReadPointerAcquire finds the contents complete.
    __atomic_store_n(Destination, Value, __ATOMIC_RELEASE);
}
#define KeMemoryBarrier() __atomic_thread_fence(__ATOMIC_SEQ_CST)
#if defined(__x86_64__) || defined(__i386__)
// A hint to the processor inside a spin loop. It doesn't give up the thread's time slice, so it
// can't replace a wait.
#define YieldProcessor() __builtin_ia32_pause()
#else
#define YieldProcessor() __asm__ __volatile__("yield")
#endif
