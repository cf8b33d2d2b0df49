// Starting the machine on first use: what a tool calls when no machine answers on the
// socket. Two tools starting one at once get one machine (the folder's lock decides).
#pragma once

#include <string>

namespace tvhost {

// Spawns program for folder in the background (its own session, output appended to
// folder/host.log once the folder is its own) and waits, without a time limit, until it
// serves or ends. A machine that refuses the folder, or ends before it serves, is told on
// stderr with what to do: the machine's own words when it gave them.
bool StartMachine(const std::string &folder, const std::string &program);
// True when a machine answers on folder's socket.
bool MachineAnswers(const std::string &folder);
// For tvwin32::SetMachineStarter: the machine of DefaultStateFolder(), with the
// tellvane-host program that sits beside the running program.
bool StartDefaultMachine();
// Why a service of the machine serving folder did not start: the last "service ... not
// started" line its host.log holds since the machine booted; empty when there is none.
std::string ServiceStartFailure(const std::string &folder);
// Whether the machine of DefaultStateFolder() answers; reason is then its ServiceStartFailure.
bool DefaultMachineServes(std::string &reason);

} // namespace tvhost
