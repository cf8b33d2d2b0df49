// Serves a FUSE session with threads that take turns reading its channel. One thread reads
// at a time; having answered a request, it looks for the next for a moment before it sleeps:
// a request that arrives within that moment (the next of a stream of them) costs no wake-up
// of a server thread, where every thread of a plain multithreaded loop sleeps in the channel
// and is woken for each request. The reader answers the requests said to be quick itself and
// goes on reading after them; before any other, and before it waits for anything while
// answering a quick one (`RequestLoop::BeforeWait`), it hands the reading to another thread,
// so that a request that waits never holds up the others.
#pragma once

#include <memory>

struct fuse_session;
struct fuse_buf;

namespace tvhost {

class RequestLoop {
public:
    // quick: whether the request read into the buffer is answered at once (it may still wait,
    // after calling BeforeWait).
    using QuickTest = bool (*)(const fuse_buf &request);
    RequestLoop(fuse_session *session, QuickTest quick);
    ~RequestLoop();
    RequestLoop(const RequestLoop &) = delete;
    RequestLoop &operator=(const RequestLoop &) = delete;

    // Serves until the session ends (its unmount, or fuse_session_exit and then a request or
    // the unmount), every request taken was answered and every thread it started has ended.
    void Run();

    // Called on a serving thread about to wait (for a device, a lock, a retry): if it is the
    // reader, another thread reads from now on. Does nothing on other threads.
    static void BeforeWait();

    struct Shared; // what the serving threads share

private:
    std::unique_ptr<Shared> State;
};

} // namespace tvhost
