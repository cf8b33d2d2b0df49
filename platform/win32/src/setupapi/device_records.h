// The devices recorded in the machine's registry, and the device-information sets of
// SetupAPI that name them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kernel32/objects.h"
#include "setupapi.h"
#include "winreg.h"

namespace tvwin32 {

// Under HKEY_LOCAL_MACHINE; an instance id "ROOT\CLASS\0000" follows.
extern const char16_t DeviceEnumKey[];

// Every recorded instance id ("ENUMERATOR\DEVICE\INSTANCE"), in the registry's order.
std::vector<std::u16string> RecordedDevices();
// The device's REG_MULTI_SZ value split into its strings (one string without the second
// terminator counts); false when the value is missing or of another type.
bool ReadDeviceStrings(const std::u16string &instanceId, const char16_t *value, std::vector<std::u16string> *strings);
bool ReadDeviceString(const std::u16string &instanceId, const char16_t *value, std::u16string *text);
LSTATUS WriteDeviceValue(const std::u16string &instanceId, const char16_t *value, DWORD type, const void *data,
                         DWORD bytes);
// The strings of a REG_MULTI_SZ as its bytes.
std::vector<BYTE> MultiString(const std::vector<std::u16string> &strings);
std::vector<std::u16string> SplitMultiString(const BYTE *data, DWORD bytes);

struct DeviceElement {
    DWORD DevInst = 0; // names the element within its set
    GUID ClassGuid{};
    std::u16string InstanceId;
    bool Registered = false;      // its key exists
    std::vector<BYTE> HardwareId; // kept here until it is registered
};

struct DeviceInfoSetObject : Object {
    DeviceInfoSetObject() : Object(ObjectKind::DeviceInfoSet) {}
    bool HasClass = false;
    GUID ClassGuid{};
    std::vector<DeviceElement> Elements;
    DWORD NextDevInst = 1;
};

// Null with ERROR_INVALID_HANDLE for a handle that is no set.
std::shared_ptr<DeviceInfoSetObject> DeviceSetOf(HDEVINFO set);
// The element data names; null with ERROR_INVALID_USER_BUFFER for a bad cbSize or
// ERROR_NO_SUCH_DEVINST for an element the set does not hold.
DeviceElement *ElementOf(DeviceInfoSetObject &set, const SP_DEVINFO_DATA *data);

// The element a call names in its set; the set stays referenced while the element is used.
struct DeviceInSet {
    std::shared_ptr<DeviceInfoSetObject> Set;
    DeviceElement *Element = nullptr;
    explicit operator bool() const { return Element != nullptr; }
};
// Empty, with the last error of DeviceSetOf or ElementOf, when either finds nothing.
DeviceInSet FindDevice(HDEVINFO set, const SP_DEVINFO_DATA *data);

} // namespace tvwin32
