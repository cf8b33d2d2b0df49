// Which road this process uses, and the thread registrations events are delivered to.
#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

#include "kernel32/kernel_threads.h"
#include "tvwin32/socket_protocol.h"
#include "tvwin32/transport.h"

namespace tvwin32 {
namespace {

// One instance serves the process, and the functions below hold Lock whenever they touch the other
// fields. Installed outranks Socket and is handed out without a Broken check.
struct Selection {
    std::mutex Lock;
    std::shared_ptr<Transport> Installed; // set by SetTransport
    std::shared_ptr<Transport> Socket;    // the default road, made on first use
    std::function<bool()> Starter;
};

// Allocated once and not destroyed, so a thread still calling in while static destructors run
// finds a live lock.
Selection &State() {
    static Selection *selection = new Selection;
    return *selection;
}

std::shared_ptr<Transport> Prepare(std::shared_ptr<Transport> transport) {
    if (transport)
        transport->SetEventSink(DeliverThreadEvent);
    return transport;
}

} // namespace

void SetTransport(std::shared_ptr<Transport> transport) {
    Selection &state = State();
    std::lock_guard lock(state.Lock);
    // Null clears the installed transport, after which callers fall back to the socket road.
    state.Installed = Prepare(std::move(transport));
}

std::shared_ptr<Transport> CurrentTransport() {
    Selection &state = State();
    std::lock_guard lock(state.Lock);
    if (state.Installed)
        return state.Installed;
    // Connecting under the lock makes threads that arrive together share one connection. A null
    // result is not final: the next call tries again, with whatever starter is set by then.
    if (!state.Socket || state.Socket->Broken())
        state.Socket = Prepare(ConnectSocketTransport(SocketPath(), state.Starter));
    return state.Socket;
}

// Unlike CurrentTransport this does not connect; without a usable transport the result is null.
std::shared_ptr<Transport> ExistingTransport() {
    Selection &state = State();
    std::lock_guard lock(state.Lock);
    if (state.Installed)
        return state.Installed;
    if (state.Socket && !state.Socket->Broken())
        return state.Socket;
    return nullptr;
}

void SetMachineStarter(std::function<bool()> starter) {
    Selection &state = State();
    std::lock_guard lock(state.Lock);
    state.Starter = std::move(starter);
}

std::string StateFolder() {
    if (const char *home = std::getenv("TELLVANE_HOME"); home && *home)
        return home;
    // Tested before HOME, so a root process ignores the HOME it inherited.
    if (::geteuid() == 0)
        return "/var/lib/tellvane";
    const char *userHome = std::getenv("HOME");
    std::string base;
    if (userHome && *userHome) {
        base = userHome;
    } else if (const passwd *entry = ::getpwuid(::geteuid())) {
        base = entry->pw_dir;
    }
    return base + "/.local/state/tellvane";
}

std::string SocketPath() {
    return StateFolder() + "/" + TV_SOCKET_FILE_NAME;
}

} // namespace tvwin32
