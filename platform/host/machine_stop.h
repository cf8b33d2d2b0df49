// Stopping the machine of a state folder from the command line, as a system shutdown.
#pragma once

#include <string>

namespace tvhost {

// Sends SIGTERM to the machine that holds folder's lock and waits up to timeoutSeconds for
// it to end. The process named in host.pid is signalled only when it is the one holding
// host.lock, so a stale pid file never signals another process (it is removed instead).
// Prints what happened; returns the exit code for tellvane-host --stop.
int StopMachine(const std::string &folder, int timeoutSeconds);

} // namespace tvhost
