/*
 * Turns the setup information files of one folder into plain lists of services and root devices.
 * The paths are gathered and sorted first, so results come in the same order whatever order the
 * folder lists them in. Each file is then loaded and parsed on its own, and what it holds is
 * appended to the shared result; one that fails adds nothing.
 */
#include "driver_packages.h"

#include <algorithm>
#include <filesystem>

#include "errhandlingapi.h"
#include "log.h"
#include "platform_text/utf.h"
#include "tvwin32/inf_file.h"

namespace tvhost {
namespace {

constexpr ULONG AssociatedService = 0x2; // SPSVCINST_ASSOCSERVICE: the devices' function service
const std::u16string RootPrefix = u"ROOT\\";

std::vector<std::string> PackagePaths(const std::string &moduleFolder) {
    std::vector<std::string> paths;
    std::error_code error;
    // With an error code passed, a folder that is missing or cannot be opened yields no entries
    // instead of throwing, and the result is an empty list.
    for (const auto &entry : std::filesystem::directory_iterator(moduleFolder, error)) {
        std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".inf") == 0 && entry.is_regular_file(error))
            paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

void AddPackage(const tvwin32::InfPackage &package, DriverPackages &packages) {
    const tvwin32::InfService *function = nullptr;
    for (const tvwin32::InfService &service : package.Services) {
        packages.Services.push_back(
            {service.Name, service.Type, service.Start, service.ErrorControl, service.Binary, service.Dependencies});
        if ((service.Flags & AssociatedService) != 0 && function == nullptr)
            function = &service;
    }
    if (function == nullptr)
        return;
    // Only a single name below the prefix counts: "Root\vdisk" gives the class "VDISK" and keeps
    // its own spelling as hardware id, while "ROOT\A\B" and a bare "ROOT\" are passed over.
    for (const std::u16string &id : package.HardwareIds) {
        std::u16string upper = tvwin32::UpperAscii(id);
        if (upper.size() > RootPrefix.size() && upper.compare(0, RootPrefix.size(), RootPrefix) == 0 &&
            upper.find(u'\\', RootPrefix.size()) == std::u16string::npos)
            packages.RootDevices.push_back({upper.substr(RootPrefix.size()), id, function->Name});
    }
}

} // namespace

DriverPackages ReadDriverPackages(const std::string &moduleFolder) {
    DriverPackages packages;
    for (const std::string &path : PackagePaths(moduleFolder)) {
        std::u16string widePath;
        tvwin32::InfFile file;
        tvwin32::InfPackage package;
        if (!tvplatform::Utf8ToUtf16(path, widePath) || !file.Load(reinterpret_cast<LPCWSTR>(widePath.c_str())) ||
            !file.ReadPackage(&package)) {
            TVHOST_LOG("driver package %s not installed: error %u", path.c_str(), (unsigned)GetLastError());
            continue;
        }
        AddPackage(package, packages);
    }
    return packages;
}

} // namespace tvhost
