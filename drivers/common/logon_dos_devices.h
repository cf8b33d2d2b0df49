// "\??" of a logon session: each logon session has a DOS-devices directory of its own,
// "\Sessions\<session>\DosDevices\<logon id>", which "\??" shows before the global one.
// The letter code, path resolution and DOS names reach the caller's letters through here.
#pragma once

#include "pool_string.h"

// "\Sessions\<session>\DosDevices\<high>-<low>\<letter>:" of the caller's logon id
// (impersonation token first, else the process's primary token).
NTSTATUS PxGetCallerLogonPath(ULONG sessionId, WCHAR letter, PUNICODE_STRING *path);
