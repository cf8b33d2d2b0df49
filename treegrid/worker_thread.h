// The one validation worker of the process: it builds the position caches of trees with more than
// 2,000 visible nodes in the background and reports to each tree only by posted messages, so that
// every state change and every event of a tree happens on the main thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace arbolix {

class TBaseArbolixTree;

// An automatic-reset event: Set wakes one Wait, which resets it.
class TAutoResetEvent {
public:
    void Set();
    void Wait();

private:
    std::mutex Lock;
    std::condition_variable Signal;
    bool Signalled = false;
};

class TWorkerThread {
public:
    // Each tree's constructor and destructor: the first reference starts the worker, the last ends
    // it. Releasing interrupts the tree's validation first.
    static void AddThreadReference();
    static void ReleaseThreadReference(TBaseArbolixTree *tree);
    // The running worker, null when no tree exists.
    static TWorkerThread *Instance();

    // Queues a tree (once) and wakes the worker.
    void AddTree(TBaseArbolixTree *tree);
    // Takes the tree off the queue and waits until the worker no longer works on it.
    void RemoveTree(TBaseArbolixTree *tree);
    void WaitForValidationTermination(TBaseArbolixTree *tree);
    // Tests: whether a tree is queued or being validated.
    bool Busy(const TBaseArbolixTree *tree);

    TWorkerThread();
    ~TWorkerThread();
    TWorkerThread(const TWorkerThread &) = delete;
    TWorkerThread &operator=(const TWorkerThread &) = delete;

private:
    void Execute();

    TAutoResetEvent WakeUp;
    std::mutex ListLock;
    std::condition_variable Left; // the current tree went back to null
    std::deque<TBaseArbolixTree *> Trees;
    TBaseArbolixTree *Current = nullptr;
    bool Terminated = false;
    std::thread Thread;
};

} // namespace arbolix
