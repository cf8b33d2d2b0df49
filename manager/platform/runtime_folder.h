// The folder that holds the single instance's lock and socket: the user's runtime folder when it
// is the user's own and closed to everyone else, otherwise a folder of the user's own under /tmp.
#pragma once

#include <string>
#include <sys/types.h>

namespace mgr {

// Empty when path is a real folder (not a link) owned by uid with mode 0700; otherwise why not.
std::string CheckPrivateFolder(const std::string &path, uid_t uid);

// $XDG_RUNTIME_DIR when it passes the check, else /tmp/tellvane-<uid> (made 0700 when missing)
// when that passes. Empty when neither does; reason then says why.
std::string PrivateRuntimeFolder(std::string &reason);

// The session part of the names: $XDG_SESSION_ID, else the X display, with every character that
// a file name should not hold replaced by "_".
std::string SessionName();

} // namespace mgr
