// The driver packages beside the modules, as the machine's first boot reads them: every
// service each one adds, the root devices bound to its function service, and a package that
// cannot be read left out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "driver_packages.h"
#include "test_files.h"

namespace {

// Both models share one install section, so they differ only in their hardware id: one is
// enumerated under Root, the other under PCI. Of the two services, SampleBus carries the flag
// 0x00000002, which in an INF marks the function service of the device, while SampleUpper carries
// 0 and depends on SampleBus.
const char Package[] = "[Version]\n"
                       "Signature = \"$Windows NT$\"\n"
                       "Class = SCSIAdapter\n"
                       "ClassGuid = {4D36E97B-E325-11CE-BFC1-08002BE10318}\n"
                       "[Manufacturer]\n"
                       "Maker = Models\n"
                       "[Models]\n"
                       "Bus = Bus_Install, Root\\SAMPLEBUS\n"
                       "Other = Bus_Install, PCI\\VEN_1234\n"
                       "[Bus_Install.Services]\n"
                       "AddService = SampleBus, 0x00000002, Bus_Service\n"
                       "AddService = SampleUpper, 0, Upper_Service\n"
                       "[Bus_Service]\n"
                       "ServiceType = 1\n"
                       "StartType = 1\n"
                       "ErrorControl = 1\n"
                       "ServiceBinary = samplebus.so\n"
                       "[Upper_Service]\n"
                       "ServiceType = 1\n"
                       "StartType = 3\n"
                       "ErrorControl = 0\n"
                       "ServiceBinary = sampleupper.so\n"
                       "Dependencies = SampleBus\n";

TEST(DriverPackages, ServicesAndRootDevicesComeFromThePackagesBesideTheModules) {
    std::string folder = MakeTempFolder("tvhost-packages");
    ASSERT_FALSE(folder.empty());
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before the folder is read.
    std::ofstream(folder + "/sample.inf") << Package;
    std::ofstream(folder + "/broken.inf") << "no section before this line\n";
    // Begins like a package but has another extension, and must add nothing.
    std::ofstream(folder + "/notes.txt") << "[Version]\n";

    tvhost::DriverPackages packages = tvhost::ReadDriverPackages(folder);
    ASSERT_EQ(packages.Services.size(), 2u);
    // The checks go by index, so they also hold the services to the order of the AddService lines.
    const tvhost::PackagedService &bus = packages.Services[0];
    EXPECT_EQ(bus.Name, u"SampleBus");
    EXPECT_EQ(bus.Type, 1u);
    EXPECT_EQ(bus.Start, 1u);
    EXPECT_EQ(bus.ErrorControl, 1u);
    EXPECT_EQ(bus.ImagePath, u"samplebus.so");
    EXPECT_TRUE(bus.DependOnService.empty());
    const tvhost::PackagedService &upper = packages.Services[1];
    EXPECT_EQ(upper.Name, u"SampleUpper");
    EXPECT_EQ(upper.Start, 3u);
    EXPECT_EQ(upper.DependOnService, std::vector<std::u16string>{u"SampleBus"});
    // Only the root-enumerated model is a device the machine records; it runs the function
    // service.
    ASSERT_EQ(packages.RootDevices.size(), 1u);
    // The class here is the part of the hardware id after Root\, not the SCSIAdapter of the
    // Version section.
    EXPECT_EQ(packages.RootDevices[0].Class, u"SAMPLEBUS");
    EXPECT_EQ(packages.RootDevices[0].HardwareId, u"Root\\SAMPLEBUS");
    EXPECT_EQ(packages.RootDevices[0].Service, u"SampleBus");

    // A folder that does not exist gives an empty result instead of an exception.
    EXPECT_TRUE(tvhost::ReadDriverPackages(folder + "/missing").Services.empty());
    std::filesystem::remove_all(folder);
}

} // namespace
