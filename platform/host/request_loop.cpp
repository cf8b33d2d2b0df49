#define FUSE_USE_VERSION 35
#include "request_loop.h"

#include <fuse_lowlevel.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace tvhost {
namespace {

// How long the reader looks for the next request before it sleeps in the channel: about what
// a wake-up costs on a virtual machine, and a little more than a small request's round trip
// through a driver above the files.
constexpr auto ReadSpin = std::chrono::microseconds(50);
// Threads kept waiting for their turn to read; one more ends.
constexpr int MostIdle = 16;

} // namespace

struct RequestLoop::Shared : std::enable_shared_from_this<RequestLoop::Shared> {
    fuse_session *Session;
    QuickTest Quick;
    std::mutex Lock;
    std::condition_variable Turn;     // a waiting thread may read now, or the loop ended
    std::condition_variable Finished; // a thread ended
    bool Reading = false;             // under Lock: a thread holds the channel
    bool Ended = false;               // under Lock: the session is over
    int Waiting = 0;                  // under Lock: threads waiting for their turn
    int Threads = 0;                  // under Lock: threads serving

    // The serving thread's loop; self keeps the state alive until its last thread is done.
    static void Serve(std::shared_ptr<Shared> self);
    // Lets go of the channel: a waiting thread takes it, or a new one when none waits.
    void PassReading();
    // The next request, as fuse_session_receive_buf; look: looked for a moment before
    // sleeping in the channel.
    int Receive(fuse_buf *buf, bool look);
    void End();
};

namespace {

// The loop whose channel this thread reads, if it does.
thread_local RequestLoop::Shared *ReaderOf = nullptr;

} // namespace

void RequestLoop::Shared::PassReading() {
    ReaderOf = nullptr;
    std::lock_guard guard(Lock);
    Reading = false;
    if (Ended)
        return;
    if (Waiting > 0) {
        Turn.notify_one();
        return;
    }
    Threads++;
    Reading = true; // the new thread starts as the reader
    std::thread(Serve, shared_from_this()).detach();
}

int RequestLoop::Shared::Receive(fuse_buf *buf, bool look) {
    pollfd channel{fuse_session_fd(Session), POLLIN, 0};
    auto until = std::chrono::steady_clock::now() + ReadSpin;
    while (look && poll(&channel, 1, 0) == 0 && std::chrono::steady_clock::now() < until) {
    }
    return fuse_session_receive_buf(Session, buf);
}

void RequestLoop::Shared::End() {
    fuse_session_exit(Session);
    std::lock_guard guard(Lock);
    Ended = true;
    Reading = false;
    Turn.notify_all();
}

void RequestLoop::Shared::Serve(std::shared_ptr<Shared> self) {
    Shared &loop = *self;
    fuse_buf buf{};
    std::unique_lock guard(loop.Lock);
    // A thread is started as the reader (Reading already set for it) or waits for its turn.
    bool reader = true;
    for (;;) {
        if (!reader) {
            if (loop.Waiting >= MostIdle)
                break;
            loop.Waiting++;
            loop.Turn.wait(guard, [&] { return loop.Ended || !loop.Reading; });
            loop.Waiting--;
            if (loop.Ended)
                break;
            loop.Reading = true;
        }
        if (loop.Ended)
            break;
        guard.unlock();
        ReaderOf = &loop;
        bool answered = false; // this thread has just answered a request: the next may be near
        while (ReaderOf == &loop) {
            int got = fuse_session_exited(loop.Session) ? 0 : loop.Receive(&buf, answered);
            if (got == -EINTR)
                continue;
            if (got <= 0) {
                ReaderOf = nullptr;
                loop.End();
                break;
            }
            if (!loop.Quick(buf))
                loop.PassReading();
            fuse_session_process_buf(loop.Session, &buf);
            answered = true;
        }
        guard.lock();
        reader = false;
    }
    loop.Threads--;
    loop.Finished.notify_all();
    guard.unlock();
    std::free(buf.mem);
}

RequestLoop::RequestLoop(fuse_session *session, QuickTest quick) : State(std::make_shared<Shared>()) {
    State->Session = session;
    State->Quick = quick;
}

RequestLoop::~RequestLoop() = default;

void RequestLoop::Run() {
    {
        std::lock_guard guard(State->Lock);
        State->Threads++;
        State->Reading = true;
    }
    std::thread(Shared::Serve, State).detach();
    std::unique_lock guard(State->Lock);
    State->Finished.wait(guard, [this] { return State->Ended && State->Threads == 0; });
}

void RequestLoop::BeforeWait() {
    if (Shared *loop = ReaderOf)
        loop->PassReading();
}

} // namespace tvhost
