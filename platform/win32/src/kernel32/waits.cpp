// Waits on threads and events, sleeps, and the running of user APCs in alertable waits.
// One lock and one condition variable serve every wait: a state change wakes all waiters
// and each re-checks its own objects, so an auto-reset event releases exactly the one
// waiter that takes it under the lock.
#include <chrono>
#include <pthread.h>
#include <vector>

#include "kernel32/objects.h"
#include "synchapi.h"

namespace tvwin32 {

// Allocated once and never deleted, so a thread that ends while the process is shutting down can
// still lock it.
std::mutex &WaitLock() {
    static std::mutex *lock = new std::mutex;
    return *lock;
}

// Kept for the life of the process for the same reason as the lock.
std::condition_variable &WaitChanged() {
    static std::condition_variable *changed = new std::condition_variable;
    return *changed;
}

namespace {

// Called with the lock held and returns with it held. It drains the queue, including APCs added
// while others run.
void RunApcs(const std::shared_ptr<ThreadObject> &self, std::unique_lock<std::mutex> &lock) {
    while (!self->Apcs.empty()) {
        std::function<void()> apc = std::move(self->Apcs.front());
        // Removed before the call, so an alertable wait inside the APC does not run it again.
        self->Apcs.pop_front();
        // The APC may wait, set events or queue more APCs, all of which need this lock.
        lock.unlock();
        apc();
        lock.lock();
    }
}

// WAIT_OBJECT_0 + i when satisfied (consuming auto-reset objects), else WAIT_TIMEOUT.
DWORD TrySatisfy(const std::vector<std::shared_ptr<Waitable>> &objects, bool waitAll) {
    // Without objects this is a sleep; the wait-all branch would otherwise count an empty list as
    // satisfied at once.
    if (objects.empty())
        return WAIT_TIMEOUT;
    if (waitAll) {
        // Two passes: no auto-reset object is consumed until all are signaled, so a failed attempt
        // takes nothing.
        for (const auto &object : objects)
            if (!object->Signaled)
                return WAIT_TIMEOUT;
        for (const auto &object : objects)
            if (object->AutoReset)
                object->Signaled = false;
        return WAIT_OBJECT_0;
    }
    // The lowest signaled index wins. If objects 1 and 2 are both signaled, the result is
    // WAIT_OBJECT_0 + 1 and object 2 keeps its state.
    for (size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->Signaled) {
            if (objects[i]->AutoReset)
                objects[i]->Signaled = false;
            return WAIT_OBJECT_0 + (DWORD)i;
        }
    }
    return WAIT_TIMEOUT;
}

DWORD WaitCore(const std::vector<std::shared_ptr<Waitable>> &objects, bool waitAll, DWORD milliseconds,
               bool alertable) {
    auto self = CurrentThreadObject();
    // Fixed once, so wake-ups meant for other waiters do not lengthen the wait. It is not used for
    // INFINITE.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock lock(WaitLock());
    for (;;) {
        // Checked first on every pass, so a thread asked to end leaves before it runs APCs or
        // consumes an event.
        if (self->TerminateRequested && self->Created) {
            lock.unlock();
            pthread_exit(nullptr);
        }
        // Pending APCs come before signaled objects: the wait returns WAIT_IO_COMPLETION and
        // leaves the objects untouched for the next call.
        if (alertable && !self->Apcs.empty()) {
            RunApcs(self, lock);
            return WAIT_IO_COMPLETION;
        }
        DWORD result = TrySatisfy(objects, waitAll);
        if (result != WAIT_TIMEOUT)
            return result;
        // Tested after the attempt above, so a timeout of 0 still checks the objects once.
        if (milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline)
            return WAIT_TIMEOUT;
        if (milliseconds == INFINITE)
            WaitChanged().wait(lock);
        else
            WaitChanged().wait_until(lock, deadline);
    }
}

// The shared pointers keep the objects alive during the wait even if a handle is closed meanwhile.
bool CollectWaitables(DWORD count, const HANDLE *handles, std::vector<std::shared_ptr<Waitable>> &objects) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    for (DWORD i = 0; i < count; ++i) {
        std::shared_ptr<Object> object = ReferenceHandle(handles[i]);
        if (!object)
            return false;
        // Only these two kinds may be waited on, and the unchecked cast below depends on this
        // test.
        if (object->Kind != ObjectKind::Thread && object->Kind != ObjectKind::Event) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        objects.push_back(std::static_pointer_cast<Waitable>(object));
    }
    return true;
}

} // namespace
} // namespace tvwin32

using namespace tvwin32;

extern "C" DWORD WaitForMultipleObjectsEx(DWORD nCount, const HANDLE *lpHandles, BOOL bWaitAll, DWORD dwMilliseconds,
                                          BOOL bAlertable) {
    std::vector<std::shared_ptr<Waitable>> objects;
    if (!CollectWaitables(nCount, lpHandles, objects))
        return WAIT_FAILED;
    return WaitCore(objects, bWaitAll != FALSE, dwMilliseconds, bAlertable != FALSE);
}

extern "C" DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE *lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
    return WaitForMultipleObjectsEx(nCount, lpHandles, bWaitAll, dwMilliseconds, FALSE);
}

extern "C" DWORD WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL bAlertable) {
    return WaitForMultipleObjectsEx(1, &hHandle, FALSE, dwMilliseconds, bAlertable);
}

extern "C" DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return WaitForMultipleObjectsEx(1, &hHandle, FALSE, dwMilliseconds, FALSE);
}

extern "C" DWORD SleepEx(DWORD dwMilliseconds, BOOL bAlertable) {
    // With no objects, only the timeout, an APC or a termination request can end the wait.
    DWORD result = WaitCore({}, false, dwMilliseconds, bAlertable != FALSE);
    // A sleep that runs its full time ends as WAIT_TIMEOUT inside, which the caller sees as 0.
    return result == WAIT_IO_COMPLETION ? WAIT_IO_COMPLETION : 0;
}

extern "C" void Sleep(DWORD dwMilliseconds) {
    SleepEx(dwMilliseconds, FALSE);
}
