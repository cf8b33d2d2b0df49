// The manager's per-user settings: the key "SOFTWARE\Tellvane\Ardeno" of the user's hive used as
// an INI store, a sub-key per section and a value per key. Values are written as text (integers
// in decimal, booleans "1" or "0"); an integer already stored as a 32-bit number stays one.
// Reading accepts either form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mgr {

class TSettingsStore {
public:
    static constexpr const char *kKey = "SOFTWARE\\Tellvane\\Ardeno";

    // Opens the key with full access, creating it when missing; raises std::runtime_error
    // naming the key when it cannot.
    TSettingsStore();
    ~TSettingsStore();
    TSettingsStore(const TSettingsStore &) = delete;
    TSettingsStore &operator=(const TSettingsStore &) = delete;

    std::string ReadString(const std::string &section, const std::string &name, const std::string &fallback) const;
    int32_t ReadInteger(const std::string &section, const std::string &name, int32_t fallback) const;
    bool ReadBool(const std::string &section, const std::string &name, bool fallback) const;
    // Each raises std::runtime_error naming the value when it cannot be written.
    void WriteString(const std::string &section, const std::string &name, const std::string &value);
    void WriteInteger(const std::string &section, const std::string &name, int32_t value);
    void WriteBool(const std::string &section, const std::string &name, bool value);

private:
    void *Key = nullptr; // HKEY
};

// The main window's settings ("General" and "Columns").
struct TMainSettings {
    bool StatSpeed = true;
    std::string TempBackup;
    std::string Language;
    int32_t TrayIconStyle = 0;
    int32_t ViewWidth = 0, ViewHeight = 0;
    std::vector<int32_t> ColumnWidths;
    // Load finished: nothing is written before, so unreadable settings are never overwritten.
    bool Loaded = false;

    // Reads every key; columnCount "Columns" keys. Language defaults to defaultLanguage. A
    // failure raises and leaves Loaded false.
    void Load(size_t columnCount, const std::string &defaultLanguage);
    // Only once loaded; ViewWidth, ViewHeight and each column only when above 0.
    void Save() const;
};

} // namespace mgr
