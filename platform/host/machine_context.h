// What requests on the socket reach beyond their own connection.
#pragma once

#include <atomic>
#include <csignal>
#include <mutex>

#include "services.h"

namespace tvhost {

// Sent to the machine's own process when a client asks for a restart (RestartRequested set).
constexpr int MachineRestartSignal = SIGUSR1;

struct MachineContext {
    ServiceManager *Services = nullptr;
    uid_t MachineUser = 0; // the machine's effective user: with root, its Administrators
    std::mutex PowerLock;  // one simulated sleep at a time
    // A client asked for a restart: the machine shuts down and boots again from its folder.
    std::atomic<bool> RestartRequested{false};
};

} // namespace tvhost
