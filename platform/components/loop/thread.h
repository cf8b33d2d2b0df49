// A worker thread of the component library: Execute runs on its own thread; OnTerminate runs on
// the main thread once Execute has returned; Synchronize runs a call on the main thread while the
// caller waits for it.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <thread>

namespace tvui {

class TThread {
public:
    TThread() = default;
    // Waits for Execute to return; a pending OnTerminate of this thread is dropped.
    virtual ~TThread();
    TThread(const TThread &) = delete;
    TThread &operator=(const TThread &) = delete;

    void Start();
    // Asks Execute to stop; it reads Terminated().
    void Terminate() { TerminateAsked = true; }
    bool Terminated() const { return TerminateAsked; }
    bool Finished() const { return Done; }
    void WaitFor();

    // Runs call on the main thread and waits until it has run; an exception it raises is raised
    // again in the caller. On the main thread the call runs at once. Raises EComponentError when
    // the application ends before the call ran.
    static void Synchronize(const std::function<void()> &call);

    // Main thread, after Execute returned (or raised, FatalException then holds what it raised).
    std::function<void(TThread &)> OnTerminate;
    std::exception_ptr FatalException;

protected:
    virtual void Execute() = 0;

private:
    void Body();
    std::thread Worker;
    std::atomic<bool> TerminateAsked{false};
    std::atomic<bool> Done{false};
};

} // namespace tvui
