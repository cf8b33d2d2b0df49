// SetupAPI's device-information calls over the machine's registry. A device is a key
// "\Registry\Machine\System\CurrentControlSet\Enum\ROOT\<CLASS NAME>\NNNN" holding its
// "HardwareID" (REG_MULTI_SZ), "ClassGUID" and "Class" (REG_SZ), and "Service" once a driver
// is installed for it. Setup information files are read as tvwin32/inf_file.h says.
#pragma once

#include "minwindef.h"

#define MAX_CLASS_NAME_LEN 32

#define DIGCF_DEFAULT 0x00000001
#define DIGCF_PRESENT 0x00000002
#define DIGCF_ALLCLASSES 0x00000004

#define DICD_GENERATE_ID 0x00000001

#define SPDRP_HARDWAREID 0x00000001

#define DIF_REGISTERDEVICE 0x00000019

typedef PVOID HDEVINFO;

typedef struct _SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;
static_assert(sizeof(SP_DEVINFO_DATA) == 32);

typedef UINT DI_FUNCTION;

extern "C" {
// The class a setup information file declares in [Version] ("ClassGUID" and "Class").
BOOL SetupDiGetINFClassW(PCWSTR InfName, GUID *ClassGuid, PWSTR ClassName, DWORD ClassNameSize, PDWORD RequiredSize);
// The devices of one class (DIGCF_PRESENT is not honoured: every recorded device counts).
HDEVINFO SetupDiGetClassDevsW(const GUID *ClassGuid, PCWSTR Enumerator, HWND hwndParent, DWORD Flags);
HDEVINFO SetupDiCreateDeviceInfoList(const GUID *ClassGuid, HWND hwndParent);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);
BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData);
// Only root-enumerated devices with a generated id: DeviceName is the class name.
BOOL SetupDiCreateDeviceInfoW(HDEVINFO DeviceInfoSet, PCWSTR DeviceName, const GUID *ClassGuid,
                              PCWSTR DeviceDescription, HWND hwndParent, DWORD CreationFlags,
                              PSP_DEVINFO_DATA DeviceInfoData);
// Only SPDRP_HARDWAREID (a REG_MULTI_SZ).
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       PDWORD PropertyRegDataType, PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize);
BOOL SetupDiSetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       const BYTE *PropertyBuffer, DWORD PropertyBufferSize);
// DIF_REGISTERDEVICE writes a new element's key; other functions fail with ERROR_DI_DO_DEFAULT.
BOOL SetupDiCallClassInstaller(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData);
// Takes the element out of the set; a registered device stays recorded.
BOOL SetupDiDeleteDeviceInfo(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData);
}
