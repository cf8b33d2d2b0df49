// HKEY_CURRENT_USER: a per-user hive kept in the user's own configuration folder
// ($XDG_CONFIG_HOME/tellvane, mode 0700, else ~/.config/tellvane), never in the machine. It
// answers the registry calls of a transport; everything else is refused.
#pragma once

#include <memory>

#include "tvwin32/transport.h"

namespace tvwin32 {

// The hive of the current user (made on first use).
std::shared_ptr<Transport> UserHive();

} // namespace tvwin32
