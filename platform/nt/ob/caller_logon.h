// The caller's Windows session and logon session, as the namespace needs them for "\??".
#pragma once

#include <string>

#include "nt/types.h"

namespace tvnt::internal {

// "\Sessions\<n>\DosDevices\<high>-<low>" of the caller's token, or empty for the
// system's own logon session (and when security is not linked in).
std::u16string ObCallerDosDevicesPath();
std::u16string ObDosDevicesPath(ULONG sessionId, ULONG logonIdHigh, ULONG logonIdLow);

} // namespace tvnt::internal
