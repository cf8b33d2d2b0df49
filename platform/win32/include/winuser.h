// The one window-station call the library makes: restarting the system.
#pragma once

#include "minwindef.h"

#define EWX_LOGOFF 0x00000000
#define EWX_SHUTDOWN 0x00000001
#define EWX_REBOOT 0x00000002
#define EWX_FORCE 0x00000004

#define SHTDN_REASON_FLAG_PLANNED 0x80000000
#define SHTDN_REASON_MAJOR_OPERATINGSYSTEM 0x00020000
#define SHTDN_REASON_MINOR_UPGRADE 0x00000003

extern "C" {
// Needs SeShutdownPrivilege enabled in the process token (ERROR_PRIVILEGE_NOT_HELD). The
// machine has no restart of its own: a shutdown or restart then fails with
// ERROR_NOT_SUPPORTED, and the machine is restarted by stopping and starting it.
BOOL ExitWindowsEx(UINT uFlags, DWORD dwReason);
}
