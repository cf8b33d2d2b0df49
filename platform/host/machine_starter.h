// Starting the machine on first use: what a tool calls when no machine answers on the
// socket. Two tools starting one at once get one machine (the folder's lock decides).
#pragma once

#include <string>

namespace tvhost {

// Spawns program for folder in the background (its own session, output appended to
// folder/host.log) and waits until the socket answers or waitMilliseconds pass.
bool StartMachine(const std::string &folder, const std::string &program, int waitMilliseconds = 5000);
// True when a machine answers on folder's socket.
bool MachineAnswers(const std::string &folder);
// For tvwin32::SetMachineStarter: the machine of DefaultStateFolder(), with the
// tellvane-host program that sits beside the running program.
bool StartDefaultMachine();

} // namespace tvhost
