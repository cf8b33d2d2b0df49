#include "kernel32/kernel_threads.h"

#include <map>

#include "tvwin32/transport.h"
#include "winternl.h"

namespace tvwin32 {
namespace {

struct KnownThreads {
    std::mutex Lock;
    std::map<ULONGLONG, std::weak_ptr<ThreadObject>> ByCookie;
};

KnownThreads &Known() {
    static KnownThreads *known = new KnownThreads; // events may come while the process exits
    return *known;
}

// The thread's stand-in, kept while the thread object lives.
struct KernelThread {
    std::shared_ptr<Transport> Road;
    ULONGLONG Handle = 0;
    ULONGLONG Cookie = 0;
    ~KernelThread() {
        {
            KnownThreads &known = Known();
            std::lock_guard lock(known.Lock);
            known.ByCookie.erase(Cookie);
        }
        Road->Close(Handle);
    }
};

} // namespace

HANDLE InsertThreadHandle(const std::shared_ptr<ThreadObject> &thread) {
    std::shared_ptr<Transport> road = ExistingTransport();
    ULONGLONG remote = 0;
    if (!road || !NT_SUCCESS(road->OpenThread(thread->Id, &remote)))
        return InsertHandle(thread);
    auto kernel = std::make_shared<KernelThread>();
    kernel->Road = std::move(road);
    kernel->Handle = remote;
    kernel->Cookie = thread->Id;
    {
        KnownThreads &known = Known();
        std::lock_guard lock(known.Lock);
        known.ByCookie[kernel->Cookie] = thread;
    }
    thread->Kernel = kernel;
    if (InsertHandleAt((HANDLE)(ULONG_PTR)remote, thread))
        return (HANDLE)(ULONG_PTR)remote;
    // The value is taken (a thread of another road): the thread stays this process's own.
    thread->Kernel.reset();
    return InsertHandle(thread);
}

void DeliverThreadEvent(ULONGLONG thread, ULONGLONG routine, ULONGLONG argument1, ULONGLONG argument2,
                        ULONGLONG argument3) {
    std::shared_ptr<ThreadObject> target;
    {
        KnownThreads &known = Known();
        std::lock_guard lock(known.Lock);
        auto it = known.ByCookie.find(thread);
        if (it != known.ByCookie.end())
            target = it->second.lock();
    }
    if (!target || routine == 0)
        return;
    // The routine is one this process gave a driver with the thread's handle; the kernel
    // queued it, as Windows' kernel calls a user APC's routine.
    auto apc = (PPS_APC_ROUTINE)(ULONG_PTR)routine;
    QueueThreadApc(target, [apc, argument1, argument2, argument3] {
        apc((PVOID)(ULONG_PTR)argument1, (PVOID)(ULONG_PTR)argument2, (PVOID)(ULONG_PTR)argument3);
    });
}

} // namespace tvwin32
