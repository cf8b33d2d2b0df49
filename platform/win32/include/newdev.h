// Driver-package installation. A package is its setup information file: installing it adds
// the services its install sections name (AddService) and binds its function service to
// every recorded device whose hardware ID the file's models list; the drivers themselves are
// modules the machine loads from its module folder. A package counts as installed while any
// service it adds is recorded.
#pragma once

#include "minwindef.h"
#include "setupapi.h"

#define DIIRFLAG_FORCE_INF 0x00000002

extern "C" {
// No restart is ever needed: *NeedReboot is FALSE.
BOOL DiInstallDriverW(HWND hwndParent, LPCWSTR InfPath, DWORD Flags, PBOOL NeedReboot);
// Deletes the package's services (with their subkeys); ERROR_NOT_FOUND when none was recorded.
BOOL DiUninstallDriverW(HWND hwndParent, LPCWSTR InfPath, DWORD Flags, PBOOL NeedReboot);
// Deletes the device's key.
BOOL DiUninstallDevice(HWND hwndParent, HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Flags,
                       PBOOL NeedReboot);
}
