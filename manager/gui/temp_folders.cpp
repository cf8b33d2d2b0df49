/*
 * Decides from the text of a path alone whether it names the root of a memory disk, or lies on the
 * same drive as another path. Letters are folded for ASCII only, so the locale has no effect.
 */
#include "temp_folders.h"

#include <cstdlib>

#include "user_volume.h"

namespace mgr {

namespace {

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool HasDrivePart(const std::string &value) {
    return value.size() >= 2 && value[1] == ':' && AsciiUpper(value[0]) >= 'A' && AsciiUpper(value[0]) <= 'Z';
}

} // namespace

bool IsTempValueAtVolumeRoot(const std::string &value, const std::function<bool(char16_t)> &isMemoryLetter) {
    if (!HasDrivePart(value))
        return false;
    // Anything but separators after the colon means a folder: "r:\\" passes and asks about 'R',
    // while "R:\TEMP" stops at the T.
    for (size_t i = 2; i < value.size(); ++i)
        if (value[i] != '\\' && value[i] != '/')
            return false;
    return isMemoryLetter(static_cast<char16_t>(AsciiUpper(value[0])));
}

bool IsTempAtVolumeRoot(const std::string &name) {
    const char *value = std::getenv(name.c_str());
    // An unset variable gives null and must be caught before the conversion to std::string.
    return value && *value && IsTempValueAtVolumeRoot(value, IsMemoryVolumeLetter);
}

bool SameDrive(const std::string &value, const std::string &root) {
    return HasDrivePart(value) && HasDrivePart(root) && AsciiUpper(value[0]) == AsciiUpper(root[0]);
}

} // namespace mgr
