// SetupAPI's device-information sets over the devices recorded in the machine's registry.
#include <cstring>

#include "setupapi/device_records.h"
#include "errhandlingapi.h"
#include "setupapi.h"
#include "tvwin32/inf_file.h"
#include "winerror.h"

namespace tvwin32 {
namespace {

const char16_t HardwareIdValue[] = u"HardwareID";
const char16_t ClassGuidValue[] = u"ClassGUID";

// Returns FALSE along with the error, so a failing path is one return statement and cannot forget
// either half.
BOOL FailWith(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// A failed set is INVALID_HANDLE_VALUE and not null, so a caller has to compare with that value.
HDEVINFO NoSet(DWORD error) {
    SetLastError(error);
    return (HDEVINFO)INVALID_HANDLE_VALUE;
}

// A byte comparison is enough because GUID has no padding: its 16 bytes are all value.
bool SameGuid(const GUID &a, const GUID &b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// Leaves cbSize alone; it belongs to the caller, and the callers here have checked it before they
// get this far.
void Describe(const DeviceElement &element, PSP_DEVINFO_DATA data) {
    data->ClassGuid = element.ClassGuid;
    data->DevInst = element.DevInst;
    data->Reserved = 0;
}

// An id counts as taken without regard to ASCII case, as registry key names do. Both places have
// to be searched: a created element is in its set only, until RegisterDevice gives it a key.
// Another set's unregistered elements are not seen here, so two sets can generate the same id;
// RegisterDevice then refuses the second.
bool InstanceTaken(const DeviceInfoSetObject &set, const std::vector<std::u16string> &recorded,
                   const std::u16string &id) {
    for (const std::u16string &other : recorded)
        if (UpperAscii(other) == UpperAscii(id))
            return true;
    for (const DeviceElement &element : set.Elements)
        if (UpperAscii(element.InstanceId) == UpperAscii(id))
            return true;
    return false;
}

// The element whose property a call reads or writes: only the hardware IDs are kept.
DeviceInSet HardwareIdOf(HDEVINFO set, const SP_DEVINFO_DATA *data, DWORD property) {
    DeviceInSet device = FindDevice(set, data);
    // The device is looked up first, so an unknown device is reported ahead of an unsupported
    // property. The empty result tests false, and callers return FALSE without touching the last
    // error.
    if (device && property != SPDRP_HARDWAREID) {
        SetLastError(ERROR_INVALID_REG_PROPERTY);
        return {};
    }
    return device;
}

// A new element's key with its class and hardware IDs; a failure leaves no key behind.
BOOL RegisterDevice(DeviceElement &element) {
    if (element.Registered)
        return FailWith(ERROR_DEVINST_ALREADY_EXISTS);
    HKEY key = nullptr;
    DWORD disposition = 0;
    LSTATUS error = RegCreateKeyExW(HKEY_LOCAL_MACHINE, (DeviceEnumKey + element.InstanceId).c_str(), 0, nullptr,
                                    REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, &disposition);
    if (error != ERROR_SUCCESS)
        return FailWith(error);
    // RegCreateKeyExW opens a key that is already there, and only the disposition tells the two
    // apart. Such a key belongs to another device, so this returns before anything is written to
    // it and before the cleanup below could delete it.
    if (disposition != REG_CREATED_NEW_KEY) {
        RegCloseKey(key);
        return FailWith(ERROR_DEVINST_ALREADY_EXISTS);
    }
    std::u16string guid = FormatGuid(element.ClassGuid);
    // The size of a REG_SZ value is in bytes and includes the terminator, hence size + 1
    // characters times the width of one.
    error = RegSetValueExW(key, ClassGuidValue, 0, REG_SZ, reinterpret_cast<const BYTE *>(guid.c_str()),
                           (DWORD)((guid.size() + 1) * sizeof(WCHAR)));
    // HardwareId already holds the bytes of a finished multi-string, so its size needs no scaling.
    // An element without hardware IDs gets no value at all.
    if (error == ERROR_SUCCESS && !element.HardwareId.empty())
        error = RegSetValueExW(key, HardwareIdValue, 0, REG_MULTI_SZ, element.HardwareId.data(),
                               (DWORD)element.HardwareId.size());
    RegCloseKey(key);
    if (error != ERROR_SUCCESS) {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, (DeviceEnumKey + element.InstanceId).c_str());
        return FailWith(error);
    }
    // From here on the property calls go to the registry instead of element.HardwareId.
    element.Registered = true;
    return TRUE;
}

} // namespace
} // namespace tvwin32

using namespace tvwin32;

// Meant to be called twice: with a null ClassName and size 0 it stores the length needed and fails
// with ERROR_INSUFFICIENT_BUFFER. Lengths are in characters with the terminator, so "Net" needs 4
// and a size of 3 fails. ClassGuid is written only on success.
extern "C" BOOL SetupDiGetINFClassW(PCWSTR InfName, GUID *ClassGuid, PWSTR ClassName, DWORD ClassNameSize,
                                    PDWORD RequiredSize) {
    if (!InfName || !ClassGuid || (!ClassName && ClassNameSize))
        return FailWith(ERROR_INVALID_PARAMETER);
    InfFile inf;
    GUID guid{};
    std::u16string name;
    if (!inf.Load(InfName) || !inf.ReadClass(&guid, &name))
        return FALSE;
    if (RequiredSize)
        *RequiredSize = (DWORD)name.size() + 1;
    if (name.size() + 1 > ClassNameSize)
        return FailWith(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(ClassName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    *ClassGuid = guid;
    return TRUE;
}

// A null ClassGuid makes a set that takes devices of any class; otherwise SetupDiCreateDeviceInfoW
// refuses elements of another one.
extern "C" HDEVINFO SetupDiCreateDeviceInfoList(const GUID *ClassGuid, HWND) {
    auto set = std::make_shared<DeviceInfoSetObject>();
    if (ClassGuid) {
        set->HasClass = true;
        set->ClassGuid = *ClassGuid;
    }
    return (HDEVINFO)InsertHandle(set);
}

// Takes a snapshot: devices registered later do not appear in the set. DIGCF_ALLCLASSES is the
// only flag that is read, and with it ClassGuid is ignored.
extern "C" HDEVINFO SetupDiGetClassDevsW(const GUID *ClassGuid, PCWSTR Enumerator, HWND, DWORD Flags) {
    bool allClasses = (Flags & DIGCF_ALLCLASSES) != 0;
    // Past this check ClassGuid may be dereferenced whenever allClasses is false.
    if (!allClasses && !ClassGuid)
        return NoSet(ERROR_INVALID_PARAMETER);
    auto set = std::make_shared<DeviceInfoSetObject>();
    if (!allClasses) {
        set->HasClass = true;
        set->ClassGuid = *ClassGuid;
    }
    // The added backslash makes the enumerator match a whole component: "root" becomes "ROOT\",
    // which fits "ROOT\NET\0000" but not "ROOTX\NET\0000".
    std::u16string prefix = Enumerator ? UpperAscii(std::u16string(Enumerator) + u"\\") : std::u16string();
    for (const std::u16string &id : RecordedDevices()) {
        // With start position 0, rfind can match only at the beginning, so this is a prefix test
        // that does not search the rest of the id.
        if (!prefix.empty() && UpperAscii(id).rfind(prefix, 0) != 0)
            continue;
        std::u16string guidText;
        GUID guid{};
        // A record without a readable class GUID is left out, even when all classes are asked for.
        if (!ReadDeviceString(id, ClassGuidValue, &guidText) || !ParseGuid(guidText, &guid))
            continue;
        if (!allClasses && !SameGuid(guid, *ClassGuid))
            continue;
        DeviceElement element;
        // The numbers come from a counter in the set, so a DevInst has a meaning only together
        // with its set.
        element.DevInst = set->NextDevInst++;
        element.ClassGuid = guid;
        element.InstanceId = id;
        element.Registered = true;
        set->Elements.push_back(std::move(element));
    }
    return (HDEVINFO)InsertHandle(set);
}

extern "C" BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    if (!DeviceSetOf(DeviceInfoSet))
        return FALSE;
    // Only the set goes away. Devices that were registered through it keep their registry keys.
    RemoveHandle((HANDLE)DeviceInfoSet);
    return TRUE;
}

// Callers count MemberIndex up from 0 until ERROR_NO_MORE_ITEMS, and must set cbSize before each
// call. The index is a position in the vector, so a deletion moves the later devices down by one.
extern "C" BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData) {
    auto set = DeviceSetOf(DeviceInfoSet);
    if (!set)
        return FALSE;
    if (!DeviceInfoData || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA))
        return FailWith(ERROR_INVALID_USER_BUFFER);
    if (MemberIndex >= set->Elements.size())
        return FailWith(ERROR_NO_MORE_ITEMS);
    Describe(set->Elements[MemberIndex], DeviceInfoData);
    return TRUE;
}

// Root-enumerated only: the id is "ROOT\<name>\NNNN", the lowest number not yet taken.
extern "C" BOOL SetupDiCreateDeviceInfoW(HDEVINFO DeviceInfoSet, PCWSTR DeviceName, const GUID *ClassGuid, PCWSTR, HWND,
                                         DWORD CreationFlags, PSP_DEVINFO_DATA DeviceInfoData) {
    auto set = DeviceSetOf(DeviceInfoSet);
    if (!set)
        return FALSE;
    if (!ClassGuid || CreationFlags != DICD_GENERATE_ID)
        return FailWith(ERROR_INVALID_PARAMETER);
    if (DeviceInfoData && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA))
        return FailWith(ERROR_INVALID_USER_BUFFER);
    std::u16string name = DeviceName ? DeviceName : u"";
    // A separator inside the name would add a level to the id "ROOT\<name>\NNNN". A null name was
    // turned into an empty one above and is refused here too.
    if (name.empty() || name.size() > 200 || name.find(u'\\') != std::u16string::npos ||
        name.find(u'/') != std::u16string::npos)
        return FailWith(ERROR_INVALID_DEVINST_NAME);
    if (set->HasClass && !SameGuid(set->ClassGuid, *ClassGuid))
        return FailWith(ERROR_INVALID_CLASS);
    std::vector<std::u16string> recorded = RecordedDevices();
    std::u16string id;
    for (int n = 0; n < 10000; n++) {
        char16_t digits[5];
        // Fills the digits from the right, with leading zeros: n = 42 gives '2', '4', '0', '0'
        // from index 3 down, which reads "0042".
        for (int i = 3, v = n; i >= 0; i--, v /= 10)
            digits[i] = (char16_t)(u'0' + v % 10);
        digits[4] = 0;
        std::u16string candidate = u"ROOT\\" + UpperAscii(name) + u"\\" + digits;
        if (!InstanceTaken(*set, recorded, candidate)) {
            id = candidate;
            break;
        }
    }
    // Still empty only when all 10000 numbers for this name are taken.
    if (id.empty())
        return FailWith(ERROR_DEVINST_ALREADY_EXISTS);
    DeviceElement element;
    element.DevInst = set->NextDevInst++;
    element.ClassGuid = *ClassGuid;
    element.InstanceId = id;
    // The device now exists in the set only; SetupDiCallClassInstaller with DIF_REGISTERDEVICE
    // writes it to the registry. Growing the vector can move the elements, so no DeviceElement
    // pointer may be kept across this call.
    set->Elements.push_back(element);
    if (DeviceInfoData)
        Describe(element, DeviceInfoData);
    return TRUE;
}

extern "C" BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                  DWORD Property, PDWORD PropertyRegDataType, PBYTE PropertyBuffer,
                                                  DWORD PropertyBufferSize, PDWORD RequiredSize) {
    DeviceInSet device = HardwareIdOf(DeviceInfoSet, DeviceInfoData, Property);
    if (!device)
        return FALSE;
    DeviceElement *element = device.Element;
    std::vector<BYTE> value = element->HardwareId;
    // The registry is the source for a registered device, the element's own bytes for one that is
    // not registered yet.
    if (element->Registered) {
        std::vector<std::u16string> strings;
        if (!ReadDeviceStrings(element->InstanceId, HardwareIdValue, &strings))
            return FailWith(ERROR_INVALID_DATA); // the device has no such property
        value = MultiString(strings);
    } else if (value.empty()) {
        return FailWith(ERROR_INVALID_DATA);
    }
    // Type and size are stored before the buffer is checked, so a call with a null or short buffer
    // still learns what to allocate.
    if (PropertyRegDataType)
        *PropertyRegDataType = REG_MULTI_SZ;
    if (RequiredSize)
        *RequiredSize = (DWORD)value.size();
    if (!PropertyBuffer || PropertyBufferSize < value.size())
        return FailWith(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(PropertyBuffer, value.data(), value.size());
    return TRUE;
}

extern "C" BOOL SetupDiSetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                  DWORD Property, const BYTE *PropertyBuffer,
                                                  DWORD PropertyBufferSize) {
    DeviceInSet device = HardwareIdOf(DeviceInfoSet, DeviceInfoData, Property);
    if (!device)
        return FALSE;
    DeviceElement *element = device.Element;
    // The buffer is UTF-16 text counted in bytes: at least one character, and no half character at
    // the end.
    if (!PropertyBuffer || PropertyBufferSize < sizeof(WCHAR) || PropertyBufferSize % sizeof(WCHAR) != 0)
        return FailWith(ERROR_INVALID_PARAMETER);
    // Stored as a proper list, also when the caller ended it with one terminator only.
    std::vector<BYTE> value = MultiString(SplitMultiString(PropertyBuffer, PropertyBufferSize));
    // Before registration the value waits in the element, and RegisterDevice writes it with the
    // key. Afterwards it goes straight to the registry, where the reading call looks for it.
    if (!element->Registered) {
        element->HardwareId = value;
        return TRUE;
    }
    LSTATUS error =
        WriteDeviceValue(element->InstanceId, HardwareIdValue, REG_MULTI_SZ, value.data(), (DWORD)value.size());
    return error == ERROR_SUCCESS ? TRUE : FailWith(error);
}

extern "C" BOOL SetupDiCallClassInstaller(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet,
                                          PSP_DEVINFO_DATA DeviceInfoData) {
    DeviceInSet device = FindDevice(DeviceInfoSet, DeviceInfoData);
    if (!device)
        return FALSE;
    DeviceElement *element = device.Element;
    if (InstallFunction != DIF_REGISTERDEVICE)
        return FailWith(ERROR_DI_DO_DEFAULT); // no class installer here does anything else
    return RegisterDevice(*element);
}

extern "C" BOOL SetupDiDeleteDeviceInfo(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData) {
    DeviceInSet device = FindDevice(DeviceInfoSet, DeviceInfoData);
    if (!device)
        return FALSE;
    DeviceElement *element = device.Element;
    auto &elements = device.Set->Elements;
    // The elements lie in one contiguous array, so the pointer difference is the index to erase.
    // Only the set's entry is removed; the key of a registered device stays.
    elements.erase(elements.begin() + (element - elements.data()));
    return TRUE;
}
