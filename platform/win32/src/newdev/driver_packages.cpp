// Driver packages: installing one records the services its setup information file adds and
// binds its function service to the recorded devices it serves; uninstalling deletes those
// services. The driver modules stay where they are (the machine's module folder).
#include <cstring>

#include "setupapi/device_records.h"
#include "errhandlingapi.h"
#include "newdev.h"
#include "tvwin32/inf_file.h"
#include "winerror.h"

namespace tvwin32 {
namespace {

// The trailing backslash lets a service name be appended directly.
const char16_t ServicesKey[] = u"System\\CurrentControlSet\\Services\\";
constexpr ULONG AssociatedService = 0x2; // SPSVCINST_ASSOCSERVICE

// Lets a caller set the last error and return in one statement; the FALSE also serves functions
// returning bool.
BOOL FailWith(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Registry sizes are in bytes and include the terminator: "ab" is stored as (2 + 1) * 2 = 6 bytes.
LSTATUS SetString(HKEY key, const char16_t *name, DWORD type, const std::u16string &text) {
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE *>(text.c_str()),
                          (DWORD)((text.size() + 1) * sizeof(WCHAR)));
}

LSTATUS SetDword(HKEY key, const char16_t *name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof(value));
}

// The service's key with the values the file gives; a key recorded before keeps its
// subkeys (a driver's own settings survive a reinstall).
LSTATUS RecordService(const InfService &service) {
    HKEY key = nullptr;
    // Opens the key if it exists and creates it otherwise, so a reinstall overwrites the values
    // below in place.
    LSTATUS error = RegCreateKeyExW(HKEY_LOCAL_MACHINE, (ServicesKey + service.Name).c_str(), 0, nullptr,
                                    REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (error != ERROR_SUCCESS)
        return error;
    std::vector<BYTE> dependencies = MultiString(service.Dependencies);
    // Each write happens only if the ones before it succeeded, so the first error is the one
    // returned, and the key is closed on every path.
    error = SetDword(key, u"Type", service.Type);
    if (error == ERROR_SUCCESS)
        error = SetDword(key, u"Start", service.Start);
    if (error == ERROR_SUCCESS)
        error = SetDword(key, u"ErrorControl", service.ErrorControl);
    if (error == ERROR_SUCCESS)
        error = SetString(key, u"ImagePath", REG_EXPAND_SZ, service.Binary);
    if (error == ERROR_SUCCESS && !service.Dependencies.empty())
        error =
            RegSetValueExW(key, u"DependOnService", 0, REG_MULTI_SZ, dependencies.data(), (DWORD)dependencies.size());
    else if (error == ERROR_SUCCESS)
        RegDeleteValueW(key, u"DependOnService"); // none left from an earlier version
    RegCloseKey(key);
    return error;
}

// One match between any hardware ID of the device and any ID in the package is enough. Letter case
// is ignored, and a device whose HardwareID list cannot be read is not served.
bool ServesDevice(const InfPackage &package, const std::u16string &instanceId) {
    std::vector<std::u16string> ids;
    if (!ReadDeviceStrings(instanceId, u"HardwareID", &ids))
        return false;
    for (const std::u16string &id : ids)
        for (const std::u16string &served : package.HardwareIds)
            if (UpperAscii(id) == UpperAscii(served))
                return true;
    return false;
}

// Returns the first service flagged as the device's own, or null if the package has none. The
// pointer leads into package.Services, so it is valid only while that list is unchanged.
const InfService *FunctionService(const InfPackage &package) {
    for (const InfService &service : package.Services)
        if (service.Flags & AssociatedService)
            return &service;
    return nullptr;
}

bool LoadPackage(LPCWSTR infPath, InfPackage *package) {
    if (!infPath)
        return FailWith(ERROR_INVALID_PARAMETER);
    InfFile inf;
    // ReadPackage runs only after a successful load. No error is set here for either step, and the
    // callers return FALSE without adding one.
    return inf.Load(infPath) && inf.ReadPackage(package);
}

} // namespace
} // namespace tvwin32

using namespace tvwin32;

extern "C" BOOL DiInstallDriverW(HWND, LPCWSTR InfPath, DWORD Flags, PBOOL NeedReboot) {
    // DIIRFLAG_FORCE_INF is accepted but changes nothing; any other flag is refused before the
    // file is read.
    if (Flags & ~(DWORD)DIIRFLAG_FORCE_INF)
        return FailWith(ERROR_INVALID_PARAMETER);
    InfPackage package;
    if (!LoadPackage(InfPath, &package))
        return FALSE;
    // Services are recorded before devices are bound, so a device never names a service whose key
    // is not written yet. The first failure stops the install, and keys already written stay.
    for (const InfService &service : package.Services)
        if (LSTATUS error = RecordService(service); error != ERROR_SUCCESS)
            return FailWith(error);
    // A package without a function service still installs its services but binds no device.
    if (const InfService *function = FunctionService(package)) {
        std::u16string guid = FormatGuid(package.ClassGuid);
        for (const std::u16string &id : RecordedDevices()) {
            if (!ServesDevice(package, id))
                continue;
            const std::u16string &name = function->Name;
            // The size is in bytes with the terminator: a name of 3 characters gives (3 + 1) * 2 =
            // 8.
            LSTATUS error = WriteDeviceValue(id, u"Service", REG_SZ, name.c_str(), (DWORD)(name.size() + 1) * 2);
            if (error == ERROR_SUCCESS)
                error = WriteDeviceValue(id, u"ClassGUID", REG_SZ, guid.c_str(), (DWORD)(guid.size() + 1) * 2);
            if (error != ERROR_SUCCESS)
                return FailWith(error);
        }
    }
    if (NeedReboot)
        *NeedReboot = FALSE;
    return TRUE;
}

extern "C" BOOL DiUninstallDriverW(HWND, LPCWSTR InfPath, DWORD Flags, PBOOL NeedReboot) {
    if (Flags != 0)
        return FailWith(ERROR_INVALID_PARAMETER);
    InfPackage package;
    if (!LoadPackage(InfPath, &package))
        return FALSE;
    // The services key answers on every machine: a failure here is no machine, not no package.
    HKEY services = nullptr;
    // The array holds 34 characters and a terminator, 35 in all. Taking 2 off drops the terminator
    // and the trailing backslash, which leaves the 33-character path of the key itself.
    LSTATUS reached = RegOpenKeyExW(HKEY_LOCAL_MACHINE, std::u16string(ServicesKey, std::size(ServicesKey) - 2).c_str(),
                                    0, KEY_READ, &services);
    if (reached != ERROR_SUCCESS)
        return FailWith(reached);
    RegCloseKey(services);
    bool found = false;
    for (const InfService &service : package.Services) {
        // Removes the key with all its subkeys, so a driver's own settings, which survive a
        // reinstall, do not survive this.
        LSTATUS error = RegDeleteTreeW(HKEY_LOCAL_MACHINE, (ServicesKey + service.Name).c_str());
        // A service already gone is passed over, so an uninstall that stopped halfway can be run
        // again.
        if (error == ERROR_FILE_NOT_FOUND)
            continue;
        if (error != ERROR_SUCCESS)
            return FailWith(error);
        found = true;
    }
    if (NeedReboot)
        *NeedReboot = FALSE;
    // One deleted service is enough for success; ERROR_NOT_FOUND means that no service of the
    // package had a key.
    return found ? TRUE : FailWith(ERROR_NOT_FOUND);
}

extern "C" BOOL DiUninstallDevice(HWND, HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Flags,
                                  PBOOL NeedReboot) {
    DeviceInSet device = FindDevice(DeviceInfoSet, DeviceInfoData);
    if (!device)
        return FALSE;
    // Points at the element in the caller's set, so the change to Registered below is seen by
    // later calls with that set.
    DeviceElement *element = device.Element;
    if (Flags != 0)
        return FailWith(ERROR_INVALID_PARAMETER);
    // Only a registered device can be uninstalled. A second call for the same element ends here,
    // because the first one cleared Registered.
    if (!element->Registered)
        return FailWith(ERROR_NO_SUCH_DEVINST);
    LSTATUS error = RegDeleteTreeW(HKEY_LOCAL_MACHINE, (DeviceEnumKey + element->InstanceId).c_str());
    // A missing key counts as success, since the record is gone either way.
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND)
        return FailWith(error);
    // Cleared only after the deletion went through, so after a failure the call can be repeated.
    element->Registered = false;
    if (NeedReboot)
        *NeedReboot = FALSE;
    return TRUE;
}
