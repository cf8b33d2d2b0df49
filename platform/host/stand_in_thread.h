// A kernel thread that stands in, inside the caller's user process, for a thread of a
// client process that registered for the engine's events. The engine queues its user
// APCs to the stand-in; the stand-in's alertable wait runs them, and the routine it runs
// is the machine's forwarder (never an address from the wire), which sends the APC's
// arguments to the client as an event frame naming the client's thread by its cookie.
#pragma once

#include <functional>

#include <ntddk.h>

namespace tvhost {

using EventForwarder =
    std::function<void(ULONGLONG cookie, ULONGLONG argument1, ULONGLONG argument2, ULONGLONG argument3)>;

class StandInThread {
public:
    StandInThread(const StandInThread &) = delete;
    StandInThread &operator=(const StandInThread &) = delete;
    // Starts the thread in process; the caller runs in that process (a handle of it is made).
    static NTSTATUS Create(PEPROCESS process, ULONGLONG cookie, EventForwarder forward,
                           StandInThread **created);
    // Ends the thread (APCs still queued go to their rundown routines) and closes its handle.
    // Called in the same user process.
    void End();

    ULONGLONG Cookie() const { return CookieValue; }
    // A handle of the caller's process naming the thread, for the registration record.
    HANDLE UserHandle() const { return Handle; }
    // The routine that goes into the registration record instead of the client's.
    static PKNORMAL_ROUTINE Forwarder();

private:
    StandInThread() = default;
    static VOID Main(PVOID context);
    static VOID Forward(PVOID normalContext, PVOID argument1, PVOID argument2);

    PEPROCESS Process = nullptr;
    ULONGLONG CookieValue = 0;
    EventForwarder Send;
    KEVENT Ready; // set once the thread runs in its user process
    KEVENT Stop;
    PETHREAD Thread = nullptr;
    HANDLE Handle = nullptr;
};

} // namespace tvhost
