/*
 * Wraps one open registry key whose handle lives as long as the object. The constructor opens or
 * creates the key, the destructor closes it, and a null Key marks failure, on which the other
 * methods return false. Names and strings are converted between the callers' narrow text and the
 * UTF-16 of the Win32 calls.
 */
#include "registry_values.h"

#include <vector>

#include "wide_text.h"

namespace mgr {

TRegistryKey::TRegistryKey(HKEY root, const std::string &path, bool create, REGSAM access) {
    std::u16string subKey = Wide(path);
    // RegCreateKeyExW also opens a key that already exists. The default access asks for reading
    // and writing, so a key the user may only read does not open unless the caller passes less.
    LSTATUS status = create ? RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, 0, access, nullptr, &Key, nullptr)
                            : RegOpenKeyExW(root, subKey.c_str(), 0, access, &Key);
    if (status != ERROR_SUCCESS)
        Key = nullptr;
}

TRegistryKey::~TRegistryKey() {
    if (Key)
        RegCloseKey(Key);
}

bool TRegistryKey::ValueExists(const std::string &name) const {
    DWORD type = 0, size = 0;
    // A null data pointer asks for type and size only, so a value of any type counts.
    return Key && RegQueryValueExW(Key, Wide(name).c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
}

bool TRegistryKey::ReadString(const std::string &name, std::string &value) const {
    if (!Key)
        return false;
    std::u16string valueName = Wide(name);
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(Key, valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    // The first query gave the size in bytes. If the value has grown since, the second query fails
    // and the result is false.
    std::vector<BYTE> data(size + sizeof(WCHAR));
    if (RegQueryValueExW(Key, valueName.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
        return false;
    std::u16string text(reinterpret_cast<const char16_t *>(data.data()), size / sizeof(WCHAR));
    // Registry strings may be stored with or without a closing zero. "ab" with one takes 6 bytes,
    // so 3 units are read and the last is dropped.
    while (!text.empty() && text.back() == 0)
        text.pop_back();
    value = Narrow(text);
    return true;
}

bool TRegistryKey::ReadInteger(const std::string &name, uint64_t &value) const {
    if (!Key)
        return false;
    DWORD type = 0, size = sizeof(uint64_t);
    uint64_t data = 0;
    // A value longer than 8 bytes does not fit in data, so the query itself fails; the size checks
    // then turn away malformed shorter ones.
    if (RegQueryValueExW(Key, Wide(name).c_str(), nullptr, &type, reinterpret_cast<BYTE *>(&data), &size) !=
            ERROR_SUCCESS ||
        !((type == REG_QWORD && size == 8) || (type == REG_DWORD && size == 4)))
        return false;
    value = type == REG_DWORD ? uint32_t(data) : data;
    return true;
}

bool TRegistryKey::WriteString(const std::string &name, const std::string &value) {
    if (!Key)
        return false;
    std::u16string text = Wide(value);
    // The byte count includes the closing zero: "ab" is written as (2 + 1) * 2 = 6 bytes.
    return RegSetValueExW(Key, Wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                          (DWORD)((text.size() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
}

bool TRegistryKey::DeleteValue(const std::string &name) {
    // Deleting a value that does not exist also returns false.
    return Key && RegDeleteValueW(Key, Wide(name).c_str()) == ERROR_SUCCESS;
}

} // namespace mgr
