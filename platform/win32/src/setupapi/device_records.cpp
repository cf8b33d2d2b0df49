/*
 * Reads and writes the device records kept in the registry under DeviceEnumKey, and resolves the
 * SetupAPI handles and structures that name devices. An instance id is appended to that key to
 * reach a device's values; each access opens the key, does its work and closes it again. The
 * string readers share one raw read and one multi-string splitter. Registry writes report a status
 * code, whereas the set lookups report through the last error.
 */
#include "setupapi/device_records.h"

#include <cstring>

#include "errhandlingapi.h"

namespace tvwin32 {

// The trailing backslash matters: enumerator names and instance ids are appended directly.
const char16_t DeviceEnumKey[] = u"System\\CurrentControlSet\\Enum\\";

namespace {

// A key that cannot be opened yields an empty list, the same as a key without subkeys.
std::vector<std::u16string> SubkeysOf(HKEY parent, const std::u16string &path) {
    std::vector<std::u16string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &key) != ERROR_SUCCESS)
        return names;
    for (DWORD index = 0;; index++) {
        // Registry key names have at most 255 characters, so this buffer also has room for the
        // terminator.
        WCHAR name[256];
        DWORD length = 256;
        // On success length is the name's size without its terminator. It is an in-out argument,
        // hence set anew for each index.
        if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    RegCloseKey(key);
    return names;
}

bool ReadValue(const std::u16string &instanceId, const char16_t *value, DWORD *type, std::vector<BYTE> *data) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (DeviceEnumKey + instanceId).c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return false;
    DWORD bytes = 0;
    // The first query asks only for the size, the second fetches the data. If the value grows in
    // between, the second fails and the caller sees false.
    LSTATUS error = RegQueryValueExW(key, value, nullptr, type, nullptr, &bytes);
    if (error == ERROR_SUCCESS) {
        data->resize(bytes);
        error = RegQueryValueExW(key, value, nullptr, type, data->data(), &bytes);
    }
    RegCloseKey(key);
    return error == ERROR_SUCCESS;
}

} // namespace

std::vector<std::u16string> RecordedDevices() {
    std::vector<std::u16string> ids;
    // Three nested key levels make up an id: enumerator, device, instance.
    for (const std::u16string &enumerator : SubkeysOf(HKEY_LOCAL_MACHINE, DeviceEnumKey)) {
        std::u16string enumeratorPath = DeviceEnumKey + enumerator;
        for (const std::u16string &device : SubkeysOf(HKEY_LOCAL_MACHINE, enumeratorPath))
            for (const std::u16string &instance : SubkeysOf(HKEY_LOCAL_MACHINE, enumeratorPath + u"\\" + device))
                ids.push_back(enumerator + u"\\" + device + u"\\" + instance);
    }
    return ids;
}

// Ends at the first empty string, so "A\0B\0\0" gives A and B. A last odd byte is ignored.
std::vector<std::u16string> SplitMultiString(const BYTE *data, DWORD bytes) {
    std::vector<std::u16string> strings;
    std::u16string current;
    for (DWORD at = 0; at + 1 < bytes; at += 2) {
        char16_t c;
        // Copied rather than read through a cast pointer, since a byte buffer need not be aligned
        // for char16_t.
        std::memcpy(&c, data + at, 2);
        if (c != 0) {
            current += c;
            continue;
        }
        if (current.empty())
            break; // the list's end
        strings.push_back(current);
        current.clear();
    }
    if (!current.empty())
        strings.push_back(current);
    return strings;
}

// Two strings "ab" and "c" become "ab\0c\0\0", 12 bytes; an empty list is a lone terminator of 2
// bytes. The strings must not be empty, because SplitMultiString takes an empty one as the end.
std::vector<BYTE> MultiString(const std::vector<std::u16string> &strings) {
    std::u16string joined;
    for (const std::u16string &s : strings) {
        joined += s;
        joined += u'\0';
    }
    joined += u'\0';
    std::vector<BYTE> bytes(joined.size() * 2);
    std::memcpy(bytes.data(), joined.data(), bytes.size());
    return bytes;
}

bool ReadDeviceStrings(const std::u16string &instanceId, const char16_t *value, std::vector<std::u16string> *strings) {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!ReadValue(instanceId, value, &type, &data) || type != REG_MULTI_SZ)
        return false;
    *strings = SplitMultiString(data.data(), (DWORD)data.size());
    return true;
}

bool ReadDeviceString(const std::u16string &instanceId, const char16_t *value, std::u16string *text) {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!ReadValue(instanceId, value, &type, &data) || (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    // A plain string splits into one part, which drops its terminator whether or not it was
    // stored. REG_EXPAND_SZ text is returned unexpanded.
    std::vector<std::u16string> parts = SplitMultiString(data.data(), (DWORD)data.size());
    *text = parts.empty() ? std::u16string() : parts[0];
    return true;
}

LSTATUS WriteDeviceValue(const std::u16string &instanceId, const char16_t *value, DWORD type, const void *data,
                         DWORD bytes) {
    HKEY key = nullptr;
    // Opens but does not create the key, so the device must already be recorded.
    LSTATUS error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, (DeviceEnumKey + instanceId).c_str(), 0, KEY_SET_VALUE, &key);
    if (error != ERROR_SUCCESS)
        return error;
    error = RegSetValueExW(key, value, 0, type, static_cast<const BYTE *>(data), bytes);
    RegCloseKey(key);
    return error;
}

std::shared_ptr<DeviceInfoSetObject> DeviceSetOf(HDEVINFO set) {
    return ReferenceHandleAs<DeviceInfoSetObject>((HANDLE)set, ObjectKind::DeviceInfoSet);
}

// The result points into set.Elements; adding or removing elements can invalidate it.
DeviceElement *ElementOf(DeviceInfoSetObject &set, const SP_DEVINFO_DATA *data) {
    if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return nullptr;
    }
    // DevInst alone decides the match; the class GUID in data is not compared.
    for (DeviceElement &element : set.Elements)
        if (element.DevInst == data->DevInst)
            return &element;
    SetLastError(ERROR_NO_SUCH_DEVINST);
    return nullptr;
}

DeviceInSet FindDevice(HDEVINFO set, const SP_DEVINFO_DATA *data) {
    DeviceInSet found;
    found.Set = DeviceSetOf(set);
    if (found.Set)
        found.Element = ElementOf(*found.Set, data);
    return found;
}

} // namespace tvwin32
