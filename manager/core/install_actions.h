// What the manager does for the installer's "install" and "uninstall" words: the driver
// package handed to the engine's library, and the settings of the previous generation carried
// over (its machine-wide autostart, its list of programs to start, its XML list of disks).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "user_volume.h"

namespace zendra {
class TDOMElement;
}

namespace mgr {

// "tvport.inf" beside the running program.
std::string DriverPackagePath();
// Installs (and starts) or removes the engine's drivers from the package; the library's result.
bool InstallEngineDriver(bool install, const std::string &packagePath = DriverPackagePath());
// Empty on success; else "Unable to install/uninstall disk driver: CODE TEXT" for the library's
// last error.
std::string DriverSetupResultText(bool succeeded);

// The machine's common data folder of the manager, which only root may write.
std::string CommonDataFolder();
// The three migrations in order; the legacy disk list is read from dataFolder only when the
// folder and the file are root's and nobody else may write them.
void MigrateLegacySettings(const std::string &dataFolder = CommonDataFolder());
// HKLM's Run value "TellvaneArdeno" moved to the user's Run key.
void MoveAutoStartToUser();
// The user's old "AutoRun" list moved to the user's Run key, one value per program.
void MigrateLegacyAutoRun();
// The items of a comma-text list: separated by commas or blanks, double quotes around an item
// that holds them, a doubled quote inside standing for one.
std::vector<std::string> SplitCommaText(const std::string &text);

// The file's text when it and its folder belong to root and only root may write them, read
// without following links; false otherwise.
bool ReadTrustedFile(const std::string &path, std::string &text);
// One disk of the legacy list; null for an element without a letter.
std::unique_ptr<TUserVolume> LegacyDiskFromElement(const zendra::TDOMElement &element);
// Every disk of the document element's "mount" list stored in the engine; whether all were.
bool ImportLegacyDisks(const zendra::TDOMElement &documentElement);

std::string ReadLegacyText(const zendra::TDOMElement &element, const std::string &name, const std::string &fallback);
bool ReadLegacyBool(const zendra::TDOMElement &element, const std::string &name, bool fallback);
int32_t ReadLegacyInt(const zendra::TDOMElement &element, const std::string &name, int32_t fallback);
int64_t ReadLegacyInt64(const zendra::TDOMElement &element, const std::string &name, int64_t fallback);

} // namespace mgr

namespace mgr {

// The whole of "install" (migration, then the driver package) or "uninstall": a failure of the
// migration or of the driver setup is handed to report, and the driver setup runs either way.
void RunInstallAction(bool install, const std::function<void(const std::string &message)> &report,
                      const std::string &packagePath = DriverPackagePath(),
                      const std::string &dataFolder = CommonDataFolder());

} // namespace mgr
