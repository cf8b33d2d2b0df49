// Where a machine keeps its state, and the files it keeps there.
#pragma once

#include <string>
#include <sys/types.h>

namespace tvhost {

// $TELLVANE_HOME, else ~/.local/state/tellvane (/var/lib/tellvane for root).
std::string DefaultStateFolder();
// Creates the folder (and its parents) when missing; mode 0755 so other local users
// can reach the socket in it. False with errno set on failure.
bool EnsureStateFolder(const std::string &folder);
// The folder's owner: with root, the machine's Administrators.
bool StateFolderOwner(const std::string &folder, uid_t *owner);

std::string PidFilePath(const std::string &folder);
std::string LockFilePath(const std::string &folder);
std::string SocketFilePath(const std::string &folder);

} // namespace tvhost
