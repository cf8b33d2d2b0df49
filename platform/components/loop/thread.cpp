/*
 * Runs Execute on a std::thread and reaches the main thread through the queued calls. Body ends by
 * queueing OnTerminate with the thread object as target. Synchronize queues a call aimed at a
 * shared state and sleeps on that state until the call has run or was dropped.
 */
#include "thread.h"

#include "component_error.h"
#include "main_thread.h"
#include "queued_calls.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace tvui {

namespace {

struct TSyncState {
    std::mutex Lock;
    std::condition_variable Finished;
    bool Over = false;
    bool Ran = false;
    std::exception_ptr Error;

    void Finish(bool ran) {
        std::lock_guard<std::mutex> guard(Lock);
        // The first outcome stands: after Finish(true) the ticket's destructor still calls
        // Finish(false), which must change nothing.
        if (Over)
            return;
        Over = true;
        Ran = ran;
        Finished.notify_all();
    }
};

// Held by the queued call: when the call is dropped unrun (the application ended), its
// destruction releases the waiting thread.
struct TSyncTicket {
    explicit TSyncTicket(std::shared_ptr<TSyncState> state) : State(std::move(state)) {}
    TSyncTicket(const TSyncTicket &) = delete;
    TSyncTicket &operator=(const TSyncTicket &) = delete;
    std::shared_ptr<TSyncState> State;
    ~TSyncTicket() { State->Finish(false); }
};

} // namespace

TThread::~TThread() {
    if (Worker.joinable())
        Worker.join();
    // Comes after the join, since Body may queue OnTerminate until it ends; a call left behind
    // would use a destroyed object.
    RemoveAsyncCalls(this);
}

void TThread::Start() {
    if (Worker.joinable())
        throw EComponentError("TThread::Start: the thread was already started");
    Worker = std::thread([this] { Body(); });
}

void TThread::WaitFor() {
    if (Worker.joinable())
        Worker.join();
}

void TThread::Body() {
    try {
        Execute();
    } catch (...) {
        FatalException = std::current_exception();
    }
    Done = true;
    if (OnTerminate)
        QueueAsyncCall(this, [this] { OnTerminate(*this); });
}

void TThread::Synchronize(const std::function<void()> &call) {
    if (IsMainThread()) {
        call();
        return;
    }
    auto state = std::make_shared<TSyncState>();
    auto ticket = std::make_shared<TSyncTicket>(state);
    // The reference to call stays valid because the caller waits below until the call has finished
    // or been dropped.
    QueueAsyncCall(state.get(), [ticket, &call] {
        try {
            call();
        } catch (...) {
            ticket->State->Error = std::current_exception();
        }
        ticket->State->Finish(true);
    });
    // The queued call must own the last ticket. If this function kept one, a dropped call would
    // never end the wait.
    ticket.reset();
    std::unique_lock<std::mutex> lock(state->Lock);
    state->Finished.wait(lock, [&] { return state->Over; });
    if (!state->Ran)
        throw EComponentError("TThread::Synchronize: the application ended before the call ran");
    if (state->Error)
        std::rethrow_exception(state->Error);
}

} // namespace tvui
