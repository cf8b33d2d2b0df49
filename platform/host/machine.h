// The machine's life: take the state folder, boot the kernel from it, start the recorded
// services, serve the socket, and on SIGTERM (or SIGINT) run a system shutdown.
#pragma once

#include <string>

namespace tvhost {

struct MachineOptions {
    std::string StateFolder;
    std::string ModuleFolder; // the only folder drivers load from: the program's by default
    double ClockRate = 1.0;
};

// Runs until a termination signal; the process exit code. Call before any other thread
// starts (the signals are blocked for every thread and taken by this one).
int RunMachine(const MachineOptions &options);

} // namespace tvhost
