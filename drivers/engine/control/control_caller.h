// Who sends a control request: the administrator test behind the access rule.
#pragma once

#include <ntddk.h>

// Whether the caller's token (its impersonation token, else its primary token) holds
// the Administrators group.
BOOLEAN CtlCallerIsAdmin();
