// Installing, removing and starting the system's drivers: one root-enumerated device with
// the hardware ID "Root\TVBUS" for the port driver to serve, the driver package from its
// setup information file, and the engine's service "TvEngine".
#include <newdev.h>
#include <setupapi.h>

#include "tvapi_internal.h"

namespace tvapi {
namespace {

// An install looks for the device among those of the setup file's class, creates one only when
// none matches, and then lets DiInstallDriverW put the package on it, so a repeated install adds
// no second device. Removal goes through the same class list, uninstalls the matches and then the
// package. Both directions know the device by its hardware ID alone, so the ID written at creation
// and the ID searched for must stay one constant. Starting the service is a separate step that an
// install takes only on request.
const WCHAR RootHardwareId[] = u"Root\\TVBUS";
const WCHAR EngineService[] = u"TvEngine";

// Whether the device's first hardware ID contains "Root\TVBUS", in any letter case.
bool IsEngineDevice(HDEVINFO set, SP_DEVINFO_DATA *device) {
    // The call is offered 198 of the 200 zeroed bytes, so the last character stays zero and the
    // search below meets a terminator even if the registry data has none.
    WCHAR ids[100] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, device, SPDRP_HARDWAREID, &type, reinterpret_cast<BYTE *>(ids),
                                           sizeof(ids) - sizeof(WCHAR), nullptr))
        return false;
    return StrStrIW(ids, RootHardwareId) != nullptr;
}

// The devices of the file's setup class, those not present included.
HDEVINFO ClassDevices(PCWSTR infPath, GUID *classGuid, WCHAR *className) {
    // Either failure comes back as INVALID_HANDLE_VALUE, so callers need only one test.
    if (!SetupDiGetINFClassW(infPath, classGuid, className, MAX_CLASS_NAME_LEN, nullptr))
        return INVALID_HANDLE_VALUE;
    return SetupDiGetClassDevsW(classGuid, nullptr, nullptr, 0);
}

// False means the list could not be opened and leaves found unwritten; true with found false means
// the search ran and no device matched.
bool FindEngineDevice(PCWSTR infPath, bool *found) {
    GUID classGuid{};
    WCHAR className[MAX_CLASS_NAME_LEN] = {};
    HDEVINFO set = ClassDevices(infPath, &classGuid, className);
    if (set == INVALID_HANDLE_VALUE)
        return false;
    *found = false;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    for (DWORD index = 0; !*found && SetupDiEnumDeviceInfo(set, index, &device); index++)
        *found = IsEngineDevice(set, &device);
    SetupDiDestroyDeviceInfoList(set);
    return true;
}

bool CreateEngineDevice(PCWSTR infPath) {
    GUID classGuid{};
    WCHAR className[MAX_CLASS_NAME_LEN] = {};
    if (!SetupDiGetINFClassW(infPath, &classGuid, className, MAX_CLASS_NAME_LEN, nullptr))
        return false;
    HDEVINFO set = SetupDiCreateDeviceInfoList(&classGuid, nullptr);
    if (set == INVALID_HANDLE_VALUE)
        return false;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    // DICD_GENERATE_ID takes className as a root device name and adds a free instance number. The
    // hardware ID has to be set before DIF_REGISTERDEVICE, because drivers are matched to the
    // registered device by it.
    bool made = SetupDiCreateDeviceInfoW(set, className, &classGuid, nullptr, nullptr, DICD_GENERATE_ID, &device);
    bool ok = made &&
              SetupDiSetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID,
                                                reinterpret_cast<const BYTE *>(RootHardwareId),
                                                (DWORD)(WideLength(RootHardwareId) + 1) * sizeof(WCHAR)) &&
              SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set, &device);
    // The element leaves the set whatever happened: nothing half made stays behind.
    KeepLastError keep;
    // This removes the element from the in-memory set only; a device that was registered stays in
    // the system.
    if (made)
        SetupDiDeleteDeviceInfo(set, &device);
    SetupDiDestroyDeviceInfoList(set);
    return ok;
}

BOOL8 InstallEngineDevice(PCWSTR infPath, UCHAR *rebootNeeded) {
    if (!infPath)
        return Fail(ERROR_INVALID_PARAMETER);
    bool found = false;
    if (!FindEngineDevice(infPath, &found))
        return FALSE;
    // The device must exist before the package is installed: with nothing to match,
    // DiInstallDriverW would only add the package to the driver store.
    if (!found && !CreateEngineDevice(infPath))
        return FALSE;
    BOOL reboot = FALSE;
    // FORCE_INF installs this package even over a driver that ranks better, so an install can also
    // go back to an older one.
    if (!DiInstallDriverW(nullptr, infPath, DIIRFLAG_FORCE_INF, &reboot))
        return FALSE;
    if (rebootNeeded)
        *rebootNeeded = reboot ? 1 : 0;
    return TRUE;
}

// Every matching device goes, last first; whatever fails there, the package is uninstalled.
BOOL8 InstallRemoveEngineDevice(PCWSTR infPath) {
    if (!infPath)
        return Fail(ERROR_INVALID_PARAMETER);
    GUID classGuid{};
    WCHAR className[MAX_CLASS_NAME_LEN] = {};
    HDEVINFO set = ClassDevices(infPath, &classGuid, className);
    if (set != INVALID_HANDLE_VALUE) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof(device);
        DWORD count = 0;
        while (SetupDiEnumDeviceInfo(set, count, &device))
            count++;
        // Going down keeps the indexes still to be visited valid when an entry goes. With three
        // devices the body sees 2, 1, 0; with none it does not run.
        for (DWORD index = count; index-- > 0;) {
            if (SetupDiEnumDeviceInfo(set, index, &device) && IsEngineDevice(set, &device))
                DiUninstallDevice(nullptr, set, &device, 0, nullptr);
        }
        SetupDiDestroyDeviceInfoList(set);
    }
    if (DiUninstallDriverW(nullptr, infPath, 0, nullptr))
        return TRUE;
    return GetLastError() == ERROR_NOT_FOUND ? TRUE : FALSE; // nothing was installed
}

BOOL8 InstallStartService() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return FALSE;
    SC_HANDLE service = OpenServiceW(manager, EngineService, SERVICE_START);
    // A service that already runs counts as started, so the call can be repeated.
    bool ok = service && (StartServiceW(service, 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING);
    KeepLastError keep;
    if (service)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return ok ? TRUE : FALSE;
}

} // namespace
} // namespace tvapi

using namespace tvapi;

extern "C" BOOL8 TvapiInstallEngine(PCWSTR infPath, UCHAR startNow, UCHAR *rebootNeeded) {
    if (!InstallEngineDevice(infPath, rebootNeeded))
        return FALSE;
    // Only the value 1 starts the service. A failed start returns FALSE with the driver already
    // installed and rebootNeeded already written.
    return startNow == 1 ? InstallStartService() : TRUE;
}

extern "C" BOOL8 TvapiUninstallEngine(PCWSTR infPath) {
    return InstallRemoveEngineDevice(infPath);
}

extern "C" BOOL8 TvapiStartEngine(void) {
    return InstallStartService();
}
