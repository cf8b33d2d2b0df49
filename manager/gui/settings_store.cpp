/*
 * Keeps settings in the registry, with a sub-key for each section, and loads and saves the main
 * window's set through that store. Each read or write opens the section's key for itself and
 * closes it on return. Reads fall back to the caller's default on a missing or unsuitable value,
 * while failed writes raise an exception. Integer and boolean reads go through ReadString, which
 * turns stored numbers into text first.
 */
#include "settings_store.h"

#include <charconv>
#include <stdexcept>

#include <windows.h>

#include "wide_text.h"

namespace mgr {

namespace {

HKEY AsKey(void *key) {
    return static_cast<HKEY>(key);
}

// The section's sub-key, opened for reading or created for writing; null when it cannot be.
class TSection {
public:
    TSection(void *root, const std::string &section, bool create) {
        std::u16string name = Wide(section);
        // Creating also opens a sub-key that exists already, so writers need not test for it.
        // Opening for reading leaves a missing section missing.
        LSTATUS status =
            create ? RegCreateKeyExW(AsKey(root), name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &Key, nullptr)
                   : RegOpenKeyExW(AsKey(root), name.c_str(), 0, KEY_READ, &Key);
        // Null marks failure for the users of the class and keeps the destructor from closing a
        // handle that was never opened.
        if (status != ERROR_SUCCESS)
            Key = nullptr;
    }
    ~TSection() {
        if (Key)
            RegCloseKey(Key);
    }
    // A copy would close the same handle a second time.
    TSection(const TSection &) = delete;
    TSection &operator=(const TSection &) = delete;
    HKEY Key = nullptr;
};

bool QueryType(HKEY key, const std::u16string &name, DWORD &type) {
    DWORD size = 0;
    // A null key gives false, so a missing section looks the same as a missing value. No data is
    // fetched, only the type.
    return key && RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
}

[[noreturn]] void WriteFailed(const std::string &section, const std::string &name) {
    throw std::runtime_error("The setting " + section + "\\" + name + " could not be written.");
}

} // namespace

TSettingsStore::TSettingsStore() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, Wide(kKey).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        throw std::runtime_error(std::string("The registry key HKEY_CURRENT_USER\\") + kKey + " could not be opened.");
    Key = key;
}

TSettingsStore::~TSettingsStore() {
    RegCloseKey(AsKey(Key));
}

std::string TSettingsStore::ReadString(const std::string &section, const std::string &name,
                                       const std::string &fallback) const {
    TSection s(Key, section, false);
    std::u16string valueName = Wide(name);
    DWORD type = 0, size = 0;
    // The first query gets only the type and the size in bytes, which decide how the value is read
    // below.
    if (!s.Key || RegQueryValueExW(s.Key, valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return fallback;
    if (type == REG_DWORD) {
        DWORD number = 0;
        // The size is both input and output, so it must hold the buffer's size before the call.
        size = sizeof number;
        if (RegQueryValueExW(s.Key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(&number), &size) !=
            ERROR_SUCCESS)
            return fallback;
        // Goes through a signed type, so a stored 0xFFFFFFFF reads as "-1".
        return std::to_string(static_cast<int32_t>(number));
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return fallback;
    // One unit more than the stored size leaves room for a terminator, which registry strings may
    // lack. "abc" stored with its terminator takes 8 bytes: the buffer has 5 units, 4 are filled,
    // and removing the trailing null leaves 3. If the value outgrows the buffer between the two
    // queries, the second fails and the fallback is returned.
    std::u16string text(size / sizeof(char16_t) + 1, u'\0');
    DWORD bytes = static_cast<DWORD>(text.size() * sizeof(char16_t));
    if (RegQueryValueExW(s.Key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(text.data()), &bytes) !=
        ERROR_SUCCESS)
        return fallback;
    text.resize(bytes / sizeof(char16_t));
    while (!text.empty() && text.back() == 0)
        text.pop_back();
    return Narrow(text);
}

int32_t TSettingsStore::ReadInteger(const std::string &section, const std::string &name, int32_t fallback) const {
    std::string text = ReadString(section, name, "");
    int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number in the 32-bit range: "12px", " 12" and an empty string all
    // give the fallback.
    return error == std::errc() && end == text.data() + text.size() && !text.empty() ? value : fallback;
}

bool TSettingsStore::ReadBool(const std::string &section, const std::string &name, bool fallback) const {
    // Any number other than 0 is true, while text that is no integer, such as "true", gives the
    // fallback.
    return ReadInteger(section, name, fallback ? 1 : 0) != 0;
}

void TSettingsStore::WriteString(const std::string &section, const std::string &name, const std::string &value) {
    TSection s(Key, section, true);
    std::u16string text = Wide(value);
    // The size is in bytes and includes the terminator: "abc" is written as (3 + 1) * 2 = 8.
    if (!s.Key || RegSetValueExW(s.Key, Wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                                 static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))) != ERROR_SUCCESS)
        WriteFailed(section, name);
}

void TSettingsStore::WriteInteger(const std::string &section, const std::string &name, int32_t value) {
    DWORD type = 0;
    {
        TSection s(Key, section, false);
        // The type is looked up first so that a value stored as a number keeps that form; a
        // missing value or section fails the test and is written as text.
        if (QueryType(s.Key, Wide(name), type) && type == REG_DWORD) {
            TSection w(Key, section, true);
            DWORD number = static_cast<DWORD>(value);
            if (!w.Key || RegSetValueExW(w.Key, Wide(name).c_str(), 0, REG_DWORD,
                                         reinterpret_cast<const BYTE *>(&number), sizeof number) != ERROR_SUCCESS)
                WriteFailed(section, name);
            return;
        }
    }
    WriteString(section, name, std::to_string(value));
}

void TSettingsStore::WriteBool(const std::string &section, const std::string &name, bool value) {
    // Writes text even over a value stored as a number; ReadBool understands both forms.
    WriteString(section, name, value ? "1" : "0");
}

void TMainSettings::Load(size_t columnCount, const std::string &defaultLanguage) {
    TSettingsStore store;
    StatSpeed = store.ReadBool("General", "StatSpeed", true);
    TempBackup = store.ReadString("General", "TempBackup", "");
    Language = store.ReadString("General", "Language", defaultLanguage);
    TrayIconStyle = store.ReadInteger("General", "TrayIconStyle", 0);
    // 0 stands for a size that has not been stored, here and for the columns; Save skips such
    // values.
    ViewWidth = store.ReadInteger("General", "ViewWidth", 0);
    ViewHeight = store.ReadInteger("General", "ViewHeight", 0);
    ColumnWidths.assign(columnCount, 0);
    for (size_t i = 0; i < columnCount; ++i)
        ColumnWidths[i] = store.ReadInteger("Columns", std::to_string(i), 0);
    // Set last, so an exception on the way leaves Save disabled on a fresh object.
    Loaded = true;
}

void TMainSettings::Save() const {
    if (!Loaded)
        return;
    // Values are written one by one: if one fails, the exception leaves those before it stored and
    // those after it unchanged.
    TSettingsStore store;
    store.WriteBool("General", "StatSpeed", StatSpeed);
    store.WriteString("General", "TempBackup", TempBackup);
    store.WriteString("General", "Language", Language);
    store.WriteInteger("General", "TrayIconStyle", TrayIconStyle);
    if (ViewWidth > 0)
        store.WriteInteger("General", "ViewWidth", ViewWidth);
    if (ViewHeight > 0)
        store.WriteInteger("General", "ViewHeight", ViewHeight);
    // The column's position is its value name, so reordering the columns would give each the width
    // of another.
    for (size_t i = 0; i < ColumnWidths.size(); ++i)
        if (ColumnWidths[i] > 0)
            store.WriteInteger("Columns", std::to_string(i), ColumnWidths[i]);
}

} // namespace mgr
