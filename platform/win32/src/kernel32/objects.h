// The objects behind Win32 handles of this process, and the one lock every wait uses.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "errhandlingapi.h"

namespace tvwin32 {

enum class ObjectKind { Thread, Event, HostFile, Device, Token, RegistryKey, ServiceManager, Service, DeviceInfoSet };

struct Object {
    explicit Object(ObjectKind kind) : Kind(kind) {}
    virtual ~Object() = default;
    const ObjectKind Kind;
};

// State of waitable objects is guarded by WaitLock(); every change notifies WaitChanged().
struct Waitable : Object {
    using Object::Object;
    bool Signaled = false;
    bool AutoReset = false; // a satisfied wait resets it (synchronization events)
};

std::mutex &WaitLock();
std::condition_variable &WaitChanged();

struct ThreadObject : Waitable {
    ThreadObject() : Waitable(ObjectKind::Thread) {}
    DWORD Id = 0;
    DWORD ExitCode = 259; // STILL_ACTIVE
    bool Created = false; // by CreateThread (so TerminateThread may end it)
    bool TerminateRequested = false;
    std::deque<std::function<void()>> Apcs; // user APCs, run in its alertable waits
    std::shared_ptr<void> Kernel;           // its stand-in in the kernel (kernel_threads.h)
};

// The calling thread's object; threads this library did not create get one on first use.
std::shared_ptr<ThreadObject> CurrentThreadObject();
// Queues a user APC; false when the thread has ended.
bool QueueThreadApc(const std::shared_ptr<ThreadObject> &thread, std::function<void()> apc);

// --- handle table ---

HANDLE InsertHandle(std::shared_ptr<Object> object);
// At a value the kernel chose (kernel_threads.h); false when the value is taken.
bool InsertHandleAt(HANDLE value, std::shared_ptr<Object> object);
// The object of a handle (pseudo handles of the current thread included); sets
// ERROR_INVALID_HANDLE and returns null for an unknown handle or one of another kind.
std::shared_ptr<Object> ReferenceHandle(HANDLE handle);
template <typename T> std::shared_ptr<T> ReferenceHandleAs(HANDLE handle, ObjectKind kind) {
    std::shared_ptr<Object> object = ReferenceHandle(handle);
    if (!object)
        return nullptr;
    if (object->Kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return std::static_pointer_cast<T>(object);
}
// Removes a handle; returns its object (null and ERROR_INVALID_HANDLE when unknown).
std::shared_ptr<Object> RemoveHandle(HANDLE handle);

// Sets the last error from a status and returns FALSE, or returns TRUE for success.
BOOL CompleteStatus(NTSTATUS status);

} // namespace tvwin32
