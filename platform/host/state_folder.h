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
// Whether this process may keep a machine's state in folder: it must be a folder (not a
// link) owned by the effective user and writable by nobody else, and every folder on its
// resolved path must be root's or that user's and writable by nobody else (a sticky folder
// of root's excepted). Empty when it may, with *resolved the path without links; else why not.
std::string StateFolderProblem(const std::string &folder, std::string *resolved = nullptr);

std::string PidFilePath(const std::string &folder);
std::string LockFilePath(const std::string &folder);
std::string SocketFilePath(const std::string &folder);

} // namespace tvhost
