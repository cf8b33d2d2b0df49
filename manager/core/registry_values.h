// String and integer values of the registry through the platform's Win32 calls: the machine's hive
// (HKEY_LOCAL_MACHINE) and the user's own (HKEY_CURRENT_USER).
#pragma once

#include <cstdint>
#include <string>

#include <windows.h>

namespace mgr {

class TRegistryKey {
public:
    // Opens the key (creating it and its parents when create is set); Opened() tells.
    TRegistryKey(HKEY root, const std::string &path, bool create, REGSAM access = KEY_READ | KEY_WRITE);
    ~TRegistryKey();
    TRegistryKey(const TRegistryKey &) = delete;
    TRegistryKey &operator=(const TRegistryKey &) = delete;

    bool Opened() const { return Key != nullptr; }
    bool ValueExists(const std::string &name) const;
    // A REG_SZ or REG_EXPAND_SZ value; false when missing or of another type.
    bool ReadString(const std::string &name, std::string &value) const;
    bool WriteString(const std::string &name, const std::string &value);
    // A REG_DWORD or REG_QWORD value; false when missing or of another type.
    bool ReadInteger(const std::string &name, uint64_t &value) const;
    bool DeleteValue(const std::string &name);

private:
    HKEY Key = nullptr;
};

} // namespace mgr
