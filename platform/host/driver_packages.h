// The driver packages shipped beside the driver modules (*.inf), read as the system's
// installer reads them: the services they add and the root-enumerated devices they serve.
// Knows the setup information files, not the kernel: the first boot records what it reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvhost {

struct PackagedService {
    std::u16string Name;
    uint32_t Type = 0;
    uint32_t Start = 0;
    uint32_t ErrorControl = 0;
    std::u16string ImagePath;                    // the driver module
    std::vector<std::u16string> DependOnService; // started first
};

// A device "Root\NAME" a package serves: instance 0000 of "Enum\ROOT\NAME".
struct PackagedRootDevice {
    std::u16string Class;      // NAME, upper case: the key under "Enum\ROOT"
    std::u16string HardwareId; // as the package spells it
    std::u16string Service;    // the package's function service
};

struct DriverPackages {
    std::vector<PackagedService> Services;
    std::vector<PackagedRootDevice> RootDevices;
};

// Every package of the folder, in name order; one that cannot be read is logged and left out.
DriverPackages ReadDriverPackages(const std::string &moduleFolder);

} // namespace tvhost
