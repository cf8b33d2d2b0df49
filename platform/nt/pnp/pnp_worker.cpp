// The PnP worker: one system work item at a time drains the queue of PnP work, so the
// tree changes on one thread and every request for a device is serialised.
#include <deque>

#include "pnp/pnp_internal.h"

namespace tvnt::internal {
namespace {

struct Worker {
    std::mutex Lock;
    std::deque<std::function<void()>> Queue;
    bool Running = false; // a work item is draining the queue
    WORK_QUEUE_ITEM Item;
    KEVENT Idle; // notification: set while nothing is queued or running
};

Worker &State() {
    static auto *worker = [] {
        auto *w = new Worker;
        KeInitializeEvent(&w->Idle, NotificationEvent, TRUE);
        return w;
    }();
    return *worker;
}

thread_local bool OnWorker = false;

VOID Drain(PVOID) {
    Worker &worker = State();
    OnWorker = true;
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard guard(worker.Lock);
            if (worker.Queue.empty()) {
                worker.Running = false;
                KeSetEvent(&worker.Idle, IO_NO_INCREMENT, FALSE);
                break;
            }
            work = std::move(worker.Queue.front());
            worker.Queue.pop_front();
        }
        work();
    }
    OnWorker = false;
}

} // namespace

void PnpQueue(std::function<void()> work) {
    Worker &worker = State();
    std::lock_guard guard(worker.Lock);
    worker.Queue.push_back(std::move(work));
    KeClearEvent(&worker.Idle);
    if (!worker.Running) {
        worker.Running = true;
        ExInitializeWorkItem(&worker.Item, Drain, nullptr);
        ExQueueWorkItem(&worker.Item, DelayedWorkQueue);
    }
}

bool PnpOnWorker() {
    return OnWorker;
}

void PnpRun(std::function<void()> work) {
    if (OnWorker) {
        work();
        return;
    }
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    PnpQueue([&] {
        work();
        KeSetEvent(&done, IO_NO_INCREMENT, FALSE);
    });
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
}

} // namespace tvnt::internal

namespace tvnt {

VOID PnpWaitIdle() {
    if (internal::PnpOnWorker())
        return;
    KeWaitForSingleObject(&internal::State().Idle, Executive, KernelMode, FALSE, nullptr);
}

} // namespace tvnt
