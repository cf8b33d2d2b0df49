// The service control manager: its database is the machine's services key, and a start is
// the machine's driver load (the machine starts the service's dependencies first).
#include <string>

#include "kernel32/objects.h"
#include "tvwin32/transport.h"
#include "winreg.h"
#include "winsvc.h"
#include "winternl.h"

namespace tvwin32 {
namespace {

// Relative to HKEY_LOCAL_MACHINE, and ending in a backslash because OpenServiceW appends the
// service name directly.
const char16_t ServicesKey[] = u"System\\CurrentControlSet\\Services\\";

struct ServiceManagerObject : Object {
    ServiceManagerObject() : Object(ObjectKind::ServiceManager) {}
};

// Remembers the name rather than an open key, because StartServiceW hands the name to the
// transport. Access is what the caller asked for when opening.
struct ServiceObject : Object {
    ServiceObject() : Object(ObjectKind::Service) {}
    std::u16string Name;
    DWORD Access = 0;
};

BOOL FailWith(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The name becomes part of a registry path, so a separator is refused: `A\B` would otherwise reach
// a key below service A.
bool ValidServiceName(LPCWSTR name) {
    if (!name || !name[0])
        return false;
    for (LPCWSTR c = name; *c; ++c)
        if (*c == u'\\' || *c == u'/')
            return false;
    return true;
}

} // namespace
} // namespace tvwin32

using namespace tvwin32;

extern "C" SC_HANDLE OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD) {
    // An empty machine name counts as local, but an empty database name is refused: it has to be
    // null or exactly "ServicesActive". If both are wrong, the machine's error is reported.
    if ((lpMachineName && lpMachineName[0]) ||
        (lpDatabaseName && std::u16string(lpDatabaseName) != u"ServicesActive")) {
        SetLastError(lpMachineName && lpMachineName[0] ? ERROR_BAD_NETPATH : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return (SC_HANDLE)InsertHandle(std::make_shared<ServiceManagerObject>());
}

extern "C" SC_HANDLE OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess) {
    if (!ReferenceHandleAs<ServiceManagerObject>((HANDLE)hSCManager, ObjectKind::ServiceManager))
        return nullptr;
    if (!ValidServiceName(lpServiceName)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    HKEY key = nullptr;
    // The key is opened only to learn whether the service exists and is closed again at once. The
    // registry call returns its error, so it has to be put into the last error here.
    LSTATUS error =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(ServicesKey) + lpServiceName).c_str(), 0, KEY_READ, &key);
    if (error != ERROR_SUCCESS) {
        SetLastError(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ERROR_SERVICE_DOES_NOT_EXIST
                                                                                    : (DWORD)error);
        return nullptr;
    }
    RegCloseKey(key);
    auto service = std::make_shared<ServiceObject>();
    service->Name = lpServiceName;
    service->Access = dwDesiredAccess;
    return (SC_HANDLE)InsertHandle(service);
}

extern "C" BOOL StartServiceW(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCWSTR *) {
    auto service = ReferenceHandleAs<ServiceObject>((HANDLE)hService, ObjectKind::Service);
    if (!service)
        return FALSE;
    // The access asked for at opening decides: SERVICE_QUERY_STATUS (0x0004) lacks the bit 0x0010
    // and is denied, while SERVICE_ALL_ACCESS (0xF01FF) contains it.
    if (!(service->Access & SERVICE_START))
        return FailWith(ERROR_ACCESS_DENIED);
    if (dwNumServiceArgs != 0)
        return FailWith(ERROR_INVALID_PARAMETER); // a driver takes no arguments
    NTSTATUS status = CurrentTransport()->StartService(service->Name);
    if (NT_SUCCESS(status))
        return TRUE;
    if (status == STATUS_OBJECT_NAME_NOT_FOUND || status == STATUS_OBJECT_PATH_NOT_FOUND)
        return FailWith(ERROR_SERVICE_DOES_NOT_EXIST); // deleted since it was opened
    return FailWith(RtlNtStatusToDosError(status));    // a running service: ERROR_SERVICE_ALREADY_RUNNING
}

extern "C" BOOL CloseServiceHandle(SC_HANDLE hSCObject) {
    std::shared_ptr<Object> object = ReferenceHandle((HANDLE)hSCObject);
    if (!object)
        return FALSE;
    // Both kinds of service handle end here, and the kind is checked so that a handle to some
    // other object is not removed by mistake.
    if (object->Kind != ObjectKind::ServiceManager && object->Kind != ObjectKind::Service)
        return FailWith(ERROR_INVALID_HANDLE);
    RemoveHandle((HANDLE)hSCObject);
    return TRUE;
}
