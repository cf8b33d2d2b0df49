// The machine's life: take the state folder, boot the kernel from it, start the recorded
// services, serve the socket, and on SIGTERM (or SIGINT) run a system shutdown.
#pragma once

#include <string>

namespace tvhost {

struct MachineOptions {
    std::string StateFolder;
    std::string ModuleFolder; // the only folder drivers load from: the program's by default
    double ClockRate = 1.0;
    // Set by a tool that starts the machine: standard output and error are the tool's pipe
    // until the folder is the machine's; then they go to its host.log, and the pipe closes
    // once the socket serves (or the machine ends), which is what the tool waits for.
    bool ReportToStarter = false;
};

// Runs until a termination signal or a client's restart, which *restart then tells; the process
// exit code. Call before any other thread starts (the signals are blocked for every thread and
// taken by this one). A restart is the caller's to carry out: a new boot from the same folder.
int RunMachine(const MachineOptions &options, bool *restart = nullptr);

} // namespace tvhost
