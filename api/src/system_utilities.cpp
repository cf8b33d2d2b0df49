// Helpers that need no engine: the machine's physical memory, a restart of the system, and
// whether a path names a file.
#include "tvapi_internal.h"

using namespace tvapi;

extern "C" BOOL8 TvapiGetMemoryInformation(ULONGLONG *availablePhysical, ULONGLONG *totalPhysical) {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status))
        return FALSE;
    if (availablePhysical)
        *availablePhysical = status.ullAvailPhys;
    if (totalPhysical)
        *totalPhysical = status.ullTotalPhys;
    return TRUE;
}

extern "C" BOOL8 TvapiReboot(UCHAR force) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return FALSE;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    bool enabled = LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid) &&
                   AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
                   GetLastError() == ERROR_SUCCESS; // ERROR_NOT_ALL_ASSIGNED: the privilege is not held
    {
        KeepLastError keep;
        CloseHandle(token);
    }
    if (!enabled)
        return FALSE;
    UINT flags = EWX_REBOOT | (force == 1 ? EWX_FORCE : 0);
    return ExitWindowsEx(flags,
                         SHTDN_REASON_FLAG_PLANNED | SHTDN_REASON_MAJOR_OPERATINGSYSTEM | SHTDN_REASON_MINOR_UPGRADE)
               ? TRUE
               : FALSE;
}

// TRUE for a file; FALSE for a directory (last error 0) or a path that names nothing (2 or
// 3). A path that could not be checked is not taken for an answer: FALSE with the error
// that stopped the check (access denied, a bad name, no memory).
extern "C" BOOL8 TvapiIsFileExists(PCWSTR path) {
    if (!path)
        return Fail(ERROR_INVALID_PARAMETER);
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return FALSE;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return Fail(ERROR_SUCCESS);
    return TRUE;
}
