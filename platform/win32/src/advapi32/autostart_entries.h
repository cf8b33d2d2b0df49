// HKEY_CURRENT_USER's Run values kept as the desktop's autostart entries: each string value
// "Software\Microsoft\Windows\CurrentVersion\Run\<name>" is the file
// $XDG_CONFIG_HOME/autostart/<name>.desktop (~/.config/autostart when unset), so that the
// desktop starts the command at log-in.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tvwin32 {

// Value name to command line, as the Run key holds them.
using RunValues = std::map<std::u16string, std::u16string>;

// The key's path as the hive folds it.
extern const char16_t kRunKeyFolded[];

// Writes the entries of values added or changed from before to after and removes those of
// values gone. Only entries this keeper wrote are removed or replaced.
void KeepAutostartEntries(const RunValues &before, const RunValues &after);

// The entry's Exec line for a Windows-style command line: blanks split arguments outside
// double quotes, quotes are dropped; each argument is quoted and escaped as desktop entries
// want.
std::string AutostartExec(const std::string &commandLine);
// The autostart folder and the file of a value name (characters a file name should not hold
// become "_"); empty when no home is known.
std::string AutostartFolder();
std::string AutostartFile(const std::u16string &name);

} // namespace tvwin32
