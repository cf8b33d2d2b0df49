#define FUSE_USE_VERSION 35
#include "request_loop.h"

#include <fuse_lowlevel.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tvhost {
namespace {

// How long the reader looks for the next request before it sleeps in the channel: about what
// a wake-up costs on a virtual machine, and a little more than a small request's round trip
// through a driver above the files.
constexpr auto ReadSpin = std::chrono::microseconds(50);
// Threads kept waiting for their turn to read; one more ends.
constexpr int MostIdle = 16;

} // namespace

struct RequestLoop::Shared {
    fuse_session *Session;
    QuickTest Quick;
    std::mutex Lock;
    std::condition_variable Turn;     // a waiting thread may read now, or the loop ended
    std::condition_variable Finished; // a thread ended
    bool Reading = false;             // under Lock: a thread holds the channel
    bool Ended = false;               // under Lock: the session is over
    int Waiting = 0;                  // under Lock: threads waiting for their turn
    // Under Lock: the serving threads, and those that ended and are still to be joined (a
    // thread's own state, the library's context among it, goes only as it exits: the session
    // must outlive that).
    std::map<std::thread::id, std::thread> Serving;
    std::vector<std::thread> Over;

    // The serving thread's loop; it starts as the reader.
    void Serve();
    // Starts a serving thread, under Lock; the threads that ended go to *over, to be joined
    // once Lock is let go of.
    void Start(std::vector<std::thread> *over);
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

void JoinAll(std::vector<std::thread> &threads) {
    for (std::thread &thread : threads)
        thread.join();
}

} // namespace

void RequestLoop::Shared::Start(std::vector<std::thread> *over) {
    Reading = true; // the new thread starts as the reader
    std::thread thread(&Shared::Serve, this);
    std::thread::id id = thread.get_id(); // before it can end: it waits for Lock first
    Serving.emplace(id, std::move(thread));
    over->swap(Over);
}

void RequestLoop::Shared::PassReading() {
    ReaderOf = nullptr;
    std::vector<std::thread> over;
    {
        std::lock_guard guard(Lock);
        Reading = false;
        if (Ended)
            return;
        if (Waiting > 0)
            Turn.notify_one();
        else
            Start(&over);
    }
    JoinAll(over);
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

void RequestLoop::Shared::Serve() {
    fuse_buf buf{};
    std::unique_lock guard(Lock);
    bool reader = true;
    for (;;) {
        if (!reader) {
            if (Waiting >= MostIdle)
                break;
            Waiting++;
            Turn.wait(guard, [&] { return Ended || !Reading; });
            Waiting--;
            if (Ended)
                break;
            Reading = true;
        }
        if (Ended)
            break;
        guard.unlock();
        ReaderOf = this;
        bool answered = false; // this thread has just answered a request: the next may be near
        while (ReaderOf == this) {
            int got = fuse_session_exited(Session) ? 0 : Receive(&buf, answered);
            if (got == -EINTR)
                continue;
            if (got <= 0) {
                ReaderOf = nullptr;
                End();
                break;
            }
            if (!Quick(buf))
                PassReading();
            fuse_session_process_buf(Session, &buf);
            answered = true;
        }
        guard.lock();
        reader = false;
    }
    std::free(buf.mem);
    auto self = Serving.extract(std::this_thread::get_id());
    Over.push_back(std::move(self.mapped()));
    Finished.notify_all();
}

RequestLoop::RequestLoop(fuse_session *session, QuickTest quick) : State(std::make_unique<Shared>()) {
    State->Session = session;
    State->Quick = quick;
}

RequestLoop::~RequestLoop() = default;

void RequestLoop::Run() {
    Shared &loop = *State;
    std::vector<std::thread> over;
    std::unique_lock guard(loop.Lock);
    loop.Start(&over);
    loop.Finished.wait(guard, [&] { return loop.Ended && loop.Serving.empty(); });
    over.swap(loop.Over);
    guard.unlock();
    JoinAll(over);
}

void RequestLoop::BeforeWait() {
    if (Shared *loop = ReaderOf)
        loop->PassReading();
}

} // namespace tvhost
