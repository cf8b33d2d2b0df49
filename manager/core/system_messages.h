// The system's message texts: what Windows' message tables say for a Win32 error code or an
// NTSTATUS, as this platform words them.
#pragma once

#include <string>

#include "nt/types.h"

namespace mgr {

// The text of a Win32 error code, without a trailing line break; a code the table does not
// know gives "Unknown error" and the code.
std::string SystemErrorText(ULONG code);
// The text of an NTSTATUS, through the Win32 error the system maps it to.
std::string NtStatusText(NTSTATUS status);

} // namespace mgr
