// Threads: system threads on pthreads, and adoption of threads the kernel did not
// create (a test's main thread, the host's threads) the first time they call in.
#include <pthread.h>
#include <unistd.h>

#include "internal/ke.h"
#include "internal/ob.h"
#include "nt/kernel.h"
#include "se/se_hooks.h"

using namespace tvnt::internal;

namespace {

// Gives each thread that runs kernel code a KTHREAD object, reachable through the thread-local
// Current. A system thread is built by CreateThread and then launched by StartThread, and
// ThreadMain runs its routine on a detached pthread. A thread that was not created here gets its
// object in KiCurrentThread on its first call. Both kinds end in KiThreadExit, which signals the
// object to its waiters and drops the reference the running thread held. The object can outlive
// the thread for as long as a handle or another reference remains.
void DeleteThread(PVOID object) {
    auto *thread = static_cast<PKTHREAD>(object);
    SeDeleteThreadSecurity(thread);
    thread->~_KTHREAD();
}

OBJECT_TYPE ThreadTypeObject{
    u"Thread", {tvnt::MakePoolTag("Thre"), DeleteThread, nullptr, {}, THREAD_ALL_ACCESS, true}, {0}};
POBJECT_TYPE ThreadType = &ThreadTypeObject;

// Created and adopted threads draw from one counter, so ids run 0x100, 0x104, 0x108 and are not
// reused when a thread ends.
std::atomic<ULONG_PTR> NextThreadId{0x100};

// Null until ThreadMain or KiCurrentThread sets it, and null again after KiThreadExit. It is a
// plain pointer without a destructor, so ~AdoptedThread can still read it while the thread is
// being torn down.
thread_local PKTHREAD Current = nullptr;

// Ends an adopted thread when its Linux thread ends.
struct AdoptedThread {
    PKTHREAD Thread = nullptr;
    ~AdoptedThread() {
        // KiThreadExit clears Current, so a thread that already went through it fails this test
        // and its reference is not dropped a second time.
        if (Thread != nullptr && Current == Thread)
            KiThreadExit(Thread);
    }
};
thread_local AdoptedThread Adopted;

// Constructs the KTHREAD in memory the object manager supplied. That is why DeleteThread calls the
// destructor by hand and does not free the memory.
PKTHREAD InitializeThread(PVOID body, bool system) {
    auto *thread = new (body) KTHREAD();
    KiInitializeHeader(&thread->Header, ThreadObject, 0);
    InitializeListHead(&thread->UserApcList);
    InitializeListHead(&thread->QueueListEntry);
    InitializeListHead(&thread->MutantListHead);
    thread->ApcQueueable = true;
    thread->Process = KiSystemProcess();
    thread->UniqueThread = (HANDLE)NextThreadId.fetch_add(4);
    thread->System = system;
    thread->PreviousMode = KernelMode;
    thread->Priority = 8;
    // STATUS_PENDING stands for "no exit status yet", and KiThreadExit replaces only this value.
    thread->ExitStatus = STATUS_PENDING;
    return thread;
}

void *ThreadMain(void *argument) {
    auto *thread = static_cast<PKTHREAD>(argument);
    // Must come before the start routine runs: with Current still null, the first KiCurrentThread
    // call would adopt this pthread and give it a second object.
    Current = thread;
    thread->Tid = gettid();
    KiApplyThreadPriority(thread);
    KiApplyThreadAffinity(thread);
    thread->StartRoutine(thread->StartContext);
    // Reached only when the routine returns. A routine that calls PsTerminateSystemThread leaves
    // through pthread_exit with its own status.
    thread->ExitStatus = STATUS_SUCCESS;
    KiThreadExit(thread);
    return nullptr;
}

// The new thread holds the creation reference and drops it as it ends.
NTSTATUS CreateThread(PKSTART_ROUTINE routine, PVOID context, PKTHREAD *created) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        KiBugCheck(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), 0, 0, 0, "PsCreateSystemThread above PASSIVE_LEVEL");
    PVOID body = nullptr;
    NTSTATUS status = ObCreateObject(ThreadType, sizeof(KTHREAD), 0, &body);
    if (!NT_SUCCESS(status))
        return status;
    // The object is complete before StartThread is called, so a failure up to that point leaves
    // nothing running to undo.
    PKTHREAD thread = InitializeThread(body, true);
    thread->StartRoutine = routine;
    thread->StartContext = context;
    *created = thread;
    return STATUS_SUCCESS;
}

NTSTATUS StartThread(PKTHREAD thread) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // No one joins the pthread. Waiters use the object's dispatcher header, which KiThreadExit
    // signals.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t id;
    int error = pthread_create(&id, &attributes, ThreadMain, thread);
    pthread_attr_destroy(&attributes);
    return error == 0 ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

} // namespace

extern "C" {
POBJECT_TYPE *PsThreadType = &ThreadType;
}

namespace tvnt::internal {

// Returns the calling thread's object, creating it on the first call. An adopted thread has System
// false, and storing it in Adopted is what makes KiThreadExit run when the Linux thread ends.
PKTHREAD KiCurrentThread() {
    if (Current != nullptr)
        return Current;
    PVOID body = nullptr;
    if (!NT_SUCCESS(ObCreateObjectUntracked(ThreadType, sizeof(KTHREAD), &body)))
        KiBugCheck(OBJECT_INITIALIZATION_FAILED, 0, 0, 0, 0, "cannot adopt a thread");
    PKTHREAD thread = InitializeThread(body, false);
    thread->Tid = gettid();
    Current = thread;
    Adopted.Thread = thread;
    return thread;
}

// Runs once as a thread ends. User APCs are run down before the dispatcher lock is taken; leaving
// the queue, signalling and dropping the reference then happen under one hold of the lock, so a
// waiter cannot see a half-ended thread.
void KiThreadExit(PKTHREAD thread) {
    thread->Terminating = true;
    // Covers adopted threads, which end without setting a status. A status of STATUS_PENDING
    // passed to PsTerminateSystemThread also becomes STATUS_SUCCESS here.
    if (thread->ExitStatus == STATUS_PENDING)
        thread->ExitStatus = STATUS_SUCCESS;
    KiRundownUserApcs(thread);
    {
        DispatcherGuard lock(KiDispatcherLock());
        // A mutex its owner never gives back would stop every waiter for good.
        if (!IsListEmpty(&thread->MutantListHead))
            KiBugCheck(THREAD_TERMINATE_HELD_MUTEX, (ULONG_PTR)thread,
                       (ULONG_PTR)CONTAINING_RECORD(thread->MutantListHead.Flink, KMUTANT, MutantListEntry), 0, 0,
                       "a thread ended while it owned a KMUTEX");
        // An ending thread no longer counts as active on its queue. Lowering CurrentCount may make
        // room for another thread, so the queue's waiters are looked at again.
        if (PKQUEUE queue = thread->Queue) {
            RemoveEntryList(&thread->QueueListEntry);
            thread->Queue = nullptr;
            queue->CurrentCount--;
            KiActivateQueueWaiters(queue);
        }
        // The signal state stays 1 from here on, and PsGetThreadExitStatus relies on it to tell an
        // ended thread from a running one.
        thread->Header.SignalState = 1;
        KiSignalWaiters(&thread->Header);
        if (Current == thread)
            Current = nullptr;
        // Still under the lock: whoever waited for the end sees the running reference gone.
        ObfDereferenceObject(thread);
    }
}

NTSTATUS PsCreateKernelThread(PKSTART_ROUTINE routine, PVOID context, PKTHREAD *thread) {
    PKTHREAD created = nullptr;
    NTSTATUS status = CreateThread(routine, context, &created);
    if (!NT_SUCCESS(status))
        return status;
    // The caller's own reference has to be taken before the start: the new thread may finish and
    // drop the creation reference before this function returns.
    ObfReferenceObject(created);
    status = StartThread(created);
    if (!NT_SUCCESS(status)) {
        // The thread never ran, so nobody else will drop the creation reference. Both it and the
        // caller's reference go here.
        ObfDereferenceObject(created);
        ObfDereferenceObject(created);
        return status;
    }
    *thread = created;
    return STATUS_SUCCESS;
}

} // namespace tvnt::internal

// Adopts the calling thread if necessary and marks it as user code, so PsIsSystemThread turns
// false and the previous mode reads UserMode.
void tvnt::BecomeUserThread() {
    PKTHREAD thread = KiCurrentThread();
    thread->User = true;
    thread->PreviousMode = UserMode;
}

extern "C" {

NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                              HANDLE ProcessHandle, PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                              PVOID StartContext) {
    if (ThreadHandle == nullptr || StartRoutine == nullptr)
        return STATUS_INVALID_PARAMETER;
    // Only the current process is accepted, given as null or as the NtCurrentProcess pseudo
    // handle.
    if (ProcessHandle != nullptr && ProcessHandle != NtCurrentProcess())
        return STATUS_INVALID_HANDLE;
    PKTHREAD thread = nullptr;
    NTSTATUS status = CreateThread(StartRoutine, StartContext, &thread);
    if (!NT_SUCCESS(status))
        return status;
    ULONG attributes = ObjectAttributes != nullptr ? ObjectAttributes->Attributes : 0;
    HANDLE handle = nullptr;
    // The handle is made before the thread starts, so a failed insertion never leaves a thread
    // running without one.
    status = ObInsertHandle(thread, DesiredAccess != 0 ? DesiredAccess : THREAD_ALL_ACCESS, attributes, &handle);
    if (NT_SUCCESS(status))
        status = StartThread(thread);
    if (!NT_SUCCESS(status)) {
        if (handle != nullptr)
            ZwClose(handle);
        // Drops the creation reference, which a started thread would have dropped in KiThreadExit.
        ObfDereferenceObject(thread);
        return status;
    }
    // The thread may already have ended by now. The handle still open on it keeps the object
    // readable.
    if (ClientId != nullptr) {
        ClientId->UniqueProcess = thread->Process->UniqueProcessId;
        ClientId->UniqueThread = thread->UniqueThread;
    }
    *ThreadHandle = handle;
    return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus) {
    // Reads Current directly so that an unknown thread is refused rather than adopted first.
    // Adopted threads are refused too, because their System flag is false.
    PKTHREAD thread = Current;
    if (thread == nullptr || !thread->System)
        return STATUS_INVALID_PARAMETER;
    thread->ExitStatus = ExitStatus;
    KiThreadExit(thread);
    pthread_exit(nullptr);
}

PETHREAD PsGetCurrentThread() {
    return KiCurrentThread();
}
PKTHREAD KeGetCurrentThread() {
    return KiCurrentThread();
}
HANDLE PsGetCurrentThreadId() {
    return KiCurrentThread()->UniqueThread;
}
HANDLE PsGetThreadId(PETHREAD Thread) {
    return Thread->UniqueThread;
}
BOOLEAN PsIsThreadTerminating(PETHREAD Thread) {
    return Thread->Terminating.load();
}
// Decided by User, not by System: an adopted thread counts as a system thread until it calls
// BecomeUserThread.
BOOLEAN PsIsSystemThread(PETHREAD Thread) {
    return !Thread->User;
}

NTSTATUS PsGetThreadExitStatus(PETHREAD Thread) {
    // KiThreadExit signals under the same lock, so a status stored early by
    // PsTerminateSystemThread stays hidden as STATUS_PENDING until the thread has really ended.
    DispatcherGuard lock(KiDispatcherLock());
    return Thread->Header.SignalState != 0 ? Thread->ExitStatus : STATUS_PENDING;
}

KPROCESSOR_MODE KeGetPreviousMode() {
    return KiCurrentThread()->PreviousMode;
}
KPROCESSOR_MODE ExGetPreviousMode() {
    return KiCurrentThread()->PreviousMode;
}

// Leaves both the context and the routine as they were and reports success.
NTSTATUS PsWrapApcWow64Thread(PVOID *ApcContext, PVOID *ApcRoutine) {
    return STATUS_SUCCESS;
}

} // extern "C"
