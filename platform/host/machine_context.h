// What requests on the socket reach beyond their own connection.
#pragma once

#include <mutex>

#include "services.h"

namespace tvhost {

struct MachineContext {
    ServiceManager *Services = nullptr;
    uid_t MachineUser = 0; // the machine's effective user: with root, its Administrators
    std::mutex PowerLock;  // one simulated sleep at a time
};

} // namespace tvhost
