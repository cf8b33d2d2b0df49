// The service control manager: the machine's services are the keys under
// "\Registry\Machine\System\CurrentControlSet\Services", and a start asks the machine to
// load the service's driver (its dependencies first).
#pragma once

#include "minwindef.h"

#define SC_MANAGER_CONNECT 0x0001
#define SC_MANAGER_ALL_ACCESS 0xF003F
#define SERVICE_QUERY_STATUS 0x0004
#define SERVICE_START 0x0010
#define SERVICE_ALL_ACCESS 0xF01FF

typedef struct SC_HANDLE__ {
    int unused;
} * SC_HANDLE;

extern "C" {
// Only the local machine (a null or empty machine name) and the active database.
SC_HANDLE OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess);
// ERROR_SERVICE_DOES_NOT_EXIST when the machine has no such service key.
SC_HANDLE OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess);
// Drivers take no start arguments: dwNumServiceArgs must be 0. A running service fails with
// ERROR_SERVICE_ALREADY_RUNNING; a caller who is not an administrator with ERROR_ACCESS_DENIED.
BOOL StartServiceW(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCWSTR *lpServiceArgVectors);
BOOL CloseServiceHandle(SC_HANDLE hSCObject);
}
