// A machine killed while one of its threads waited on a FUSE mount whose requests it serves
// itself (a drive's driver writing to the machine's device files) can be left half ended: the
// thread never returns, the process keeps the state folder's lock, and every later start
// finds the folder busy. Before a start takes the lock, such a dead machine's FUSE
// connections are aborted, which lets the stuck thread, and with it the process, end.
#pragma once

#include <string>

namespace tvhost {

// Aborts the FUSE connections of the mounts in folder's devices/ and drives/ (the device
// files first) when the machine that host.pid names is dying: its main thread a zombie, or
// SIGKILL pending. Needs root (a forced unmount); otherwise does nothing. Returns how many it aborted.
int AbortDeadMachineMounts(const std::string &folder);

} // namespace tvhost
