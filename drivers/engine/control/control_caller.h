// Who sends a control request: the administrator test behind the access rule.
#pragma once

#include <ntddk.h>

// Whether the caller's token (its impersonation token, else its primary token) holds
// the Administrators group.
BOOLEAN CtlCallerIsAdmin();

// Whether the request is the kernel's own: kernel mode in the System process (a driver's
// request made on a user's thread speaks for that user).
inline BOOLEAN CtlCallerIsKernel(KPROCESSOR_MODE mode) {
    return mode == KernelMode && PsGetCurrentProcess() == PsInitialSystemProcess;
}
