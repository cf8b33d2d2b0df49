// Threads of this process: real Linux threads, each with a waitable object, an exit code
// and a queue of user APCs.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "kernel32/kernel_threads.h"
#include "kernel32/objects.h"
#include "processthreadsapi.h"

namespace tvwin32 {
namespace {

// Keeps the object of the running thread; for threads this library did not create it also
// marks the object ended when the thread goes.
struct CurrentThreadHolder {
    std::shared_ptr<ThreadObject> Thread;
    ~CurrentThreadHolder() {
        // A thread made by CreateThread is marked ended by its EndGuard instead, with its real
        // exit code.
        if (!Thread || Thread->Created)
            return;
        std::lock_guard lock(WaitLock());
        Thread->ExitCode = 0;
        Thread->Signaled = true;
        Thread->Apcs.clear();
        WaitChanged().notify_all();
    }
};
// One holder per thread; its destructor runs when that thread exits.
thread_local CurrentThreadHolder Current;

struct StartBlock {
    std::shared_ptr<ThreadObject> Thread;
    LPTHREAD_START_ROUTINE Start;
    LPVOID Parameter;
};

// Publishes the end of a thread: exit code, signaled state and emptied queue change under one
// lock, so a waiter sees them together.
void EndThread(const std::shared_ptr<ThreadObject> &thread, DWORD exitCode) {
    // Declared before the lock so that it is destroyed after the unlock: whatever the queued
    // functions hold is released without WaitLock() held.
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(WaitLock());
    // A code set by TerminateThread or ExitThread wins. After ExitThread(7) the guard still passes
    // 0, and 7 is kept.
    if (!thread->TerminateRequested)
        thread->ExitCode = exitCode;
    thread->Signaled = true;
    dropped.swap(thread->Apcs); // APCs never run once the thread has ended
    WaitChanged().notify_all();
}

// Marks the thread ended even when it leaves by pthread_exit (TerminateThread, ExitThread).
struct EndGuard {
    std::shared_ptr<ThreadObject> Thread;
    DWORD ExitCode = 0;
    ~EndGuard() { EndThread(Thread, ExitCode); }
};

void *ThreadTrampoline(void *argument) {
    // Takes over the block that CreateThread allocated, so it is freed however the thread leaves.
    std::unique_ptr<StartBlock> block(static_cast<StartBlock *>(argument));
    // Set before the start routine runs, so CurrentThreadObject finds this object rather than
    // making a second one.
    Current.Thread = block->Thread;
    EndGuard guard{block->Thread};
    {
        std::lock_guard lock(WaitLock()); // CreateThread waits for the id
        Current.Thread->Id = (DWORD)::syscall(SYS_gettid);
        WaitChanged().notify_all();
    }
    // Reached only by a normal return; pthread_exit unwinds past it and leaves the guard's code at
    // 0.
    guard.ExitCode = block->Start(block->Parameter);
    return nullptr;
}

} // namespace

std::shared_ptr<ThreadObject> CurrentThreadObject() {
    // Only a thread that did not come through ThreadTrampoline gets here with no object. Its
    // Created stays false, so TerminateThread refuses it.
    if (!Current.Thread) {
        auto thread = std::make_shared<ThreadObject>();
        thread->Id = (DWORD)::syscall(SYS_gettid);
        Current.Thread = std::move(thread);
    }
    return Current.Thread;
}

bool QueueThreadApc(const std::shared_ptr<ThreadObject> &thread, std::function<void()> apc) {
    std::lock_guard lock(WaitLock());
    // Checked under the lock EndThread holds while it empties the queue, so nothing can be added
    // after that.
    if (thread->Signaled)
        return false;
    thread->Apcs.push_back(std::move(apc));
    WaitChanged().notify_all();
    return true;
}

} // namespace tvwin32

using namespace tvwin32;

extern "C" HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                               LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
    // The one accepted flag has no further effect here. Any other, such as CREATE_SUSPENDED, gives
    // ERROR_NOT_SUPPORTED, while a missing start routine gives ERROR_INVALID_PARAMETER whatever
    // the flags.
    if (!lpStartAddress || (dwCreationFlags & ~(DWORD)STACK_SIZE_PARAM_IS_A_RESERVATION)) {
        SetLastError(lpStartAddress ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto thread = std::make_shared<ThreadObject>();
    thread->Created = true;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // Small requests are raised to 64 KiB: 4096 becomes 65536. Zero keeps the default size.
    if (dwStackSize)
        pthread_attr_setstacksize(&attributes, dwStackSize < 65536 ? 65536 : dwStackSize);
    auto *block = new StartBlock{thread, lpStartAddress, lpParameter};
    pthread_t id;
    int error = pthread_create(&id, &attributes, ThreadTrampoline, block);
    pthread_attr_destroy(&attributes);
    if (error) {
        // The trampoline never ran, so the block still belongs to this function.
        delete block;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    {
        std::unique_lock lock(WaitLock());
        // Zero means the new thread has not stored its id yet. The predicate also covers a thread
        // that stored it before this wait began.
        WaitChanged().wait(lock, [&] { return thread->Id != 0; });
    }
    if (lpThreadId)
        *lpThreadId = thread->Id;
    return InsertThreadHandle(thread);
}

extern "C" BOOL TerminateThread(HANDLE hThread, DWORD dwExitCode) {
    auto thread = ReferenceHandleAs<ThreadObject>(hThread, ObjectKind::Thread);
    if (!thread)
        return FALSE;
    if (!thread->Created) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Each thread keeps one object for its whole life, so comparing the pointers tells whether the
    // caller is ending itself.
    bool self = thread == CurrentThreadObject();
    {
        std::lock_guard lock(WaitLock());
        // The first request decides the exit code; later ones, or one for a thread that has ended,
        // change nothing.
        if (!thread->Signaled && !thread->TerminateRequested) {
            thread->TerminateRequested = true;
            thread->ExitCode = dwExitCode;
        }
        // Wakes the target if it is blocked in WaitCore, which is where another thread acts on the
        // request. Until it gets there it keeps running.
        WaitChanged().notify_all();
    }
    if (self)
        pthread_exit(nullptr);
    return TRUE;
}

extern "C" void ExitThread(DWORD dwExitCode) {
    auto thread = CurrentThreadObject();
    {
        std::lock_guard lock(WaitLock());
        if (!thread->TerminateRequested) {
            thread->TerminateRequested = true;
            thread->ExitCode = dwExitCode;
        }
    }
    // Called after the lock is released, because EndThread takes the same lock while the stack
    // unwinds.
    pthread_exit(nullptr);
}

extern "C" BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    auto thread = ReferenceHandleAs<ThreadObject>(hThread, ObjectKind::Thread);
    if (!thread)
        return FALSE;
    if (!lpExitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A code recorded by TerminateThread stays hidden behind STILL_ACTIVE until the thread has
    // really ended.
    std::lock_guard lock(WaitLock());
    *lpExitCode = thread->Signaled ? thread->ExitCode : STILL_ACTIVE;
    return TRUE;
}

extern "C" HANDLE GetCurrentThread(void) {
    return (HANDLE)(LONG_PTR)-2;
}
extern "C" HANDLE GetCurrentProcess(void) {
    return (HANDLE)(LONG_PTR)-1;
}
extern "C" DWORD GetCurrentThreadId(void) {
    return CurrentThreadObject()->Id;
}
extern "C" DWORD GetCurrentProcessId(void) {
    return (DWORD)::getpid();
}

extern "C" DWORD GetThreadId(HANDLE Thread) {
    auto thread = ReferenceHandleAs<ThreadObject>(Thread, ObjectKind::Thread);
    return thread ? thread->Id : 0;
}

extern "C" DWORD QueueUserAPC(PAPCFUNC pfnAPC, HANDLE hThread, ULONG_PTR dwData) {
    if (!pfnAPC) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto thread = ReferenceHandleAs<ThreadObject>(hThread, ObjectKind::Thread);
    if (!thread)
        return 0;
    // The function and its argument are copied into the queue; the target runs them later, from
    // RunApcs in its own alertable wait.
    if (!QueueThreadApc(thread, [pfnAPC, dwData] { pfnAPC(dwData); })) {
        SetLastError(ERROR_GEN_FAILURE);
        return 0;
    }
    return 1;
}
