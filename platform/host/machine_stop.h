// Stopping the machine of a state folder from the command line, as a system shutdown.
#pragma once

#include <string>

namespace tvhost {

// Whether someone holds folder's lock (a machine runs there, or one is starting); true too
// when the lock file is there but cannot be opened. A path that is no folder holds none.
bool MachineRunsIn(const std::string &folder);

// Sends SIGTERM to the machine that holds folder's lock and waits up to timeoutSeconds for
// it to end. The process named in host.pid is signalled only when it is the one holding
// host.lock, so a stale pid file never signals another process (it is removed instead).
// Prints what happened; returns the exit code for tellvane-host --stop.
int StopMachine(const std::string &folder, int timeoutSeconds);

} // namespace tvhost
