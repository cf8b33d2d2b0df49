// The in-process road: requests of this process go to a kernel booted inside it, as a
// user process of one logon session. Tests use it in place of the machine's socket.
#pragma once

#include "nt/status.h"
#include "nt/types.h"

namespace tvwin32 {

struct InProcessCaller {
    ULONG Uid = 1000;
    ULONG SessionId = 1;
    bool Administrator = true;
};

// The kernel must be booted. Creates the caller's logon session and user process and
// installs the road; device opens, device-control requests and closes then run on the
// calling thread inside that process, and the kernel's user APCs to a registered client
// thread run on that thread in its alertable waits.
NTSTATUS UseInProcessKernel(const InProcessCaller &caller);
// Back to the machine's socket: ends the event stand-ins and drops the user process, so
// the kernel can shut down without leaks. Handles still open on the road are closed.
void StopInProcessKernel();

} // namespace tvwin32
