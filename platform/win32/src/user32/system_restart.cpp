// Restarting the system. The machine is restarted by its owner (a stop and a start), never
// by a client: a permitted request is answered as one this system cannot carry out.
#include "errhandlingapi.h"
#include "advapi32/privileges.h"
#include "winerror.h"
#include "winuser.h"

extern "C" BOOL ExitWindowsEx(UINT uFlags, DWORD) {
    if ((uFlags & (EWX_SHUTDOWN | EWX_REBOOT)) && !tvwin32::ShutdownPrivilegeEnabled()) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}
