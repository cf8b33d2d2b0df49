/*
 * Runs one background thread that validates the caches of queued trees, one tree at a time.
 * References are counted: the first creates the thread and the last release ends it. AddTree
 * queues a tree and wakes Execute, which validates it outside the lock and reports by posted state
 * changes; RemoveTree unqueues it and waits until the worker has left it. ListLock guards the
 * queue, Current and Terminated, ReferenceLock the count and the owner.
 */
#include "worker_thread.h"

#include "base_tree.h"

#include <algorithm>
#include <memory>

namespace arbolix {

namespace {
std::mutex ReferenceLock;
size_t References = 0;
std::unique_ptr<TWorkerThread> Worker;
// Mirrors Worker so that Instance can read it without taking ReferenceLock.
std::atomic<TWorkerThread *> Running{nullptr};
} // namespace

void TAutoResetEvent::Set() {
    {
        std::lock_guard<std::mutex> guard(Lock);
        Signalled = true;
    }
    Signal.notify_one();
}

void TAutoResetEvent::Wait() {
    std::unique_lock<std::mutex> lock(Lock);
    Signal.wait(lock, [this] { return Signalled; });
    // Several Set calls before one Wait count as a single signal.
    Signalled = false;
}

void TWorkerThread::AddThreadReference() {
    std::lock_guard<std::mutex> guard(ReferenceLock);
    if (References++ == 0) {
        Worker = std::make_unique<TWorkerThread>();
        Running.store(Worker.get(), std::memory_order_release);
    }
}

void TWorkerThread::ReleaseThreadReference(TBaseArbolixTree *tree) {
    // Declared outside the locked block so that the join in the destructor runs after
    // ReferenceLock is released.
    std::unique_ptr<TWorkerThread> ending;
    {
        std::lock_guard<std::mutex> guard(ReferenceLock);
        if (!Worker)
            return;
        tree->InterruptValidation();
        if (--References == 0) {
            Running.store(nullptr, std::memory_order_release);
            ending = std::move(Worker);
        }
    }
    // The destructor wakes the worker and waits for it to end.
}

TWorkerThread *TWorkerThread::Instance() {
    return Running.load(std::memory_order_acquire);
}

TWorkerThread::TWorkerThread() : Thread([this] { Execute(); }) {}

TWorkerThread::~TWorkerThread() {
    {
        std::lock_guard<std::mutex> guard(ListLock);
        Terminated = true;
    }
    WakeUp.Set();
    Thread.join();
}

void TWorkerThread::AddTree(TBaseArbolixTree *tree) {
    tree->DoStateChange(0, tsStopValidation);
    {
        std::lock_guard<std::mutex> guard(ListLock);
        if (std::find(Trees.begin(), Trees.end(), tree) == Trees.end())
            Trees.push_back(tree);
    }
    WakeUp.Set();
}

void TWorkerThread::RemoveTree(TBaseArbolixTree *tree) {
    {
        std::lock_guard<std::mutex> guard(ListLock);
        // Unqueued before the wait, or the worker could still pick the tree up afterwards.
        std::erase(Trees, tree);
    }
    WaitForValidationTermination(tree);
}

void TWorkerThread::WaitForValidationTermination(TBaseArbolixTree *tree) {
    // The worker never waits for the main thread (it only posts), so waiting here cannot lock up;
    // it stops at the next node once the tree's stop request is set.
    std::unique_lock<std::mutex> lock(ListLock);
    Left.wait(lock, [&] { return Current != tree; });
}

bool TWorkerThread::Busy(const TBaseArbolixTree *tree) {
    std::lock_guard<std::mutex> guard(ListLock);
    return Current == tree || std::find(Trees.begin(), Trees.end(), tree) != Trees.end();
}

void TWorkerThread::Execute() {
    for (;;) {
        WakeUp.Wait();
        TBaseArbolixTree *tree = nullptr;
        {
            std::lock_guard<std::mutex> guard(ListLock);
            if (Terminated)
                return;
            if (!Trees.empty()) {
                tree = Trees.front();
                Trees.pop_front();
            }
            // Two trees added before the worker wakes leave only one signal, so it signals itself
            // for the rest.
            if (!Trees.empty())
                WakeUp.Set();
            Current = tree;
        }
        if (!tree)
            continue;
        tree->PostChangeState(csValidating, csUseCache | csValidationNeeded);
        uint8_t enter = 0;
        if (!tree->ValidationStopped() && tree->DoValidateCache())
            enter = csUseCache;
        tree->PostChangeState(enter, csStopValidation | csValidating);
        {
            std::lock_guard<std::mutex> guard(ListLock);
            // Cleared under ListLock, so a waiter cannot miss the change between its test and its
            // sleep.
            Current = nullptr;
        }
        Left.notify_all();
    }
}

} // namespace arbolix
