// The manager's program: the installer's words, the single instance, and the main window's life.
#pragma once

#include "command_line.h"

namespace mgr {

// The program's main block on its arguments (argument 0 first); the exit status.
int RunManager(const TParams &arguments);

} // namespace mgr
