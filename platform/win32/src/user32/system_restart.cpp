// Restarting the system: the machine runs its shutdown and boots again from its state folder,
// as a restart of Windows does. Shutting down without a restart is its owner's (a stop).
#include "errhandlingapi.h"
#include "advapi32/privileges.h"
#include "tvwin32/transport.h"
#include "winerror.h"
#include "winternl.h"
#include "winuser.h"

extern "C" BOOL ExitWindowsEx(UINT uFlags, DWORD) {
    if ((uFlags & (EWX_SHUTDOWN | EWX_REBOOT)) && !tvwin32::ShutdownPrivilegeEnabled()) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    if ((uFlags & (EWX_SHUTDOWN | EWX_REBOOT)) != EWX_REBOOT) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    NTSTATUS status = tvwin32::CurrentTransport()->RestartSystem();
    if (!NT_SUCCESS(status)) {
        SetLastError(RtlNtStatusToDosError(status));
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
