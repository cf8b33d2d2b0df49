// Starting with the user's log-in, hidden in the tray: the value "TellvaneArdeno" of the user's
// Run key, "\"<program>\" /hide". The platform keeps Run values as the desktop's autostart
// entries; the key is the state.
#pragma once

#include <memory>
#include <string>

namespace mgr {

class TAutoStart {
public:
    static constexpr const char *kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    static constexpr const char *kValueName = "TellvaneArdeno";

    // The program is the running executable unless given (tests).
    explicit TAutoStart(std::string program = {});

    // The value exists, whatever its data.
    bool IsEnabled() const;
    // Writes the value (replacing earlier data) or deletes it; nothing when the key cannot be
    // opened.
    void SetEnabled(bool enable);
    // SetEnabled only when IsEnabled differs, so an existing value is not rewritten.
    void SetEnabledIfChanged(bool enable);
    std::string Command() const;

private:
    std::string Program;
};

extern std::unique_ptr<TAutoStart> GAutoStart;
TAutoStart &GetAutoStart();

} // namespace mgr
