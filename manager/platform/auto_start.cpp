/*
 * Turns starting at log-in on and off through the registry key; each call opens the key anew, so
 * the object holds only the program's path and sees changes made elsewhere.
 */
#include "auto_start.h"

#include "registry_values.h"

#include <climits>
#include <cstdlib>

namespace mgr {

std::unique_ptr<TAutoStart> GAutoStart;

TAutoStart::TAutoStart(std::string program) : Program(std::move(program)) {
    if (Program.empty()) {
        char path[PATH_MAX];
        if (::realpath("/proc/self/exe", path))
            Program = path;
    }
}

std::string TAutoStart::Command() const {
    // The quotes keep a path with spaces together: /opt/my app/x becomes "/opt/my app/x" /hide.
    return "\"" + Program + "\" /hide";
}

bool TAutoStart::IsEnabled() const {
    TRegistryKey key(HKEY_CURRENT_USER, kRunKey, false, KEY_READ);
    return key.Opened() && key.ValueExists(kValueName);
}

void TAutoStart::SetEnabled(bool enable) {
    TRegistryKey key(HKEY_CURRENT_USER, kRunKey, true);
    if (!key.Opened())
        return;
    if (enable)
        key.WriteString(kValueName, Command());
    else if (key.ValueExists(kValueName))
        key.DeleteValue(kValueName);
}

void TAutoStart::SetEnabledIfChanged(bool enable) {
    // An entry that exists with another command counts as enabled and keeps that command.
    if (IsEnabled() != enable)
        SetEnabled(enable);
}

TAutoStart &GetAutoStart() {
    if (!GAutoStart)
        GAutoStart = std::make_unique<TAutoStart>();
    return *GAutoStart;
}

} // namespace mgr
