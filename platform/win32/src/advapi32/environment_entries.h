// HKEY_CURRENT_USER's Environment values kept as the user's environment for new sessions: the
// string values of "Environment" are the lines of $XDG_CONFIG_HOME/environment.d/60-tellvane.conf
// (~/.config/environment.d when unset), which the user's service manager reads at log-in. A
// drive path ("X:\rest") is written as the drive's folder in the machine's state folder.
#pragma once

#include <map>
#include <string>

namespace tvwin32 {

using EnvironmentValues = std::map<std::u16string, std::u16string>;

// The key's path as the hive folds it.
extern const char16_t kEnvironmentKeyFolded[];

// Rewrites the file when the values changed (removes it when none is left). A name that is not
// a variable name, or a value holding a line break, is left out.
void KeepEnvironmentEntries(const EnvironmentValues &before, const EnvironmentValues &after);

// The file, empty when no home is known; and one value's line ("" when it is left out).
std::string EnvironmentFile();
std::string EnvironmentLine(const std::u16string &name, const std::u16string &value);

} // namespace tvwin32
