/*
 * Turns an install or uninstall request into calls on the engine's library and gives back failures
 * as text. RunInstallAction carries old settings over first, on install alone, then passes the
 * driver package to the library. A failed setup becomes a message built from the library's error
 * code and reaches the caller through the report callback.
 */
#include "install_actions.h"

#include <unistd.h>

#include <climits>

#include "system_messages.h"
#include "tvapi.h"
#include "volume_error.h"
#include "wide_text.h"

namespace mgr {

std::string DriverPackagePath() {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink adds no terminator, so its length bounds the string; on failure the bare file name
    // is returned.
    std::string program = length > 0 ? std::string(path, (size_t)length) : std::string();
    size_t slash = program.rfind('/');
    return (slash == std::string::npos ? std::string() : program.substr(0, slash + 1)) + "tvport.inf";
}

bool InstallEngineDriver(bool install, const std::string &packagePath) {
    std::u16string path = Wide(packagePath);
    if (install) {
        UCHAR reboot = 0;
        return TvapiInstallEngine(path.c_str(), 1, &reboot);
    }
    return TvapiUninstallEngine(path.c_str());
}

std::string DriverSetupResultText(bool succeeded) {
    if (succeeded)
        return std::string();
    // Read before other work, since a later library call could replace the code.
    ULONG code = TvapiGetErrorCode();
    char number[16];
    std::snprintf(number, sizeof number, "%8x", code);
    return std::string("Unable to install/uninstall disk driver: ") + number + " " + SystemErrorText(code);
}

} // namespace mgr

namespace mgr {

void RunInstallAction(bool install, const std::function<void(const std::string &message)> &report,
                      const std::string &packagePath, const std::string &dataFolder) {
    if (install) {
        try {
            MigrateLegacySettings(dataFolder);
        } catch (const std::exception &error) {
            report(error.what());
        }
    }
    if (std::string failure = DriverSetupResultText(InstallEngineDriver(install, packagePath)); !failure.empty())
        report(failure);
}

} // namespace mgr
