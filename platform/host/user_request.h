// Device-control requests of a socket client, sent as a user process's requests are: the
// handle is checked for the access the code needs, the IRP carries RequestorMode UserMode
// and the buffers are the caller's, so a driver applies every check it makes for user mode.
#pragma once

#include <ntddk.h>

namespace tvhost {

// Runs in the caller's user process; waits for the request's end.
NTSTATUS UserDeviceControl(HANDLE handle, ULONG code, PVOID input, ULONG inputLength, PVOID output,
                           ULONG outputLength, ULONG_PTR *information);

} // namespace tvhost
