// bin/tvport.so as the machine loads it: one exported name, and a driver that starts,
// takes the engine's registration and unloads without leaving pool behind.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <ntddk.h>
#include <nt/kernel.h>

#include "ioctl.h"
#include "port_fixture.h"
#include "protocol/port_interface.h"

namespace {

// Loads the built module with dlopen and reaches it as other code would: through its DriverEntry
// export and its device name, not through linked-in symbols. The first test checks that internal
// names stay hidden. The second goes through one life of the driver: load, open the device,
// register a callback table, release the device, unload, and check that no pool remains.
NTSTATUS Notify(ULONG, TvPortEvent *) {
    return STATUS_SUCCESS;
}
NTSTATUS Read(TvPortVolumeContext, ULONGLONG, ULONG, PVOID, PIO_STATUS_BLOCK, TvPortCopyRoutine) {
    return 0;
}
NTSTATUS Write(TvPortVolumeContext, ULONGLONG, ULONG, PVOID, PIO_STATUS_BLOCK, TvPortCopyRoutine) {
    return 0;
}
NTSTATUS Query(TvPortVolumeContext, ULONG, PVOID) {
    return 0;
}

class TvPortModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW resolves the module's functions at load, so a missing import fails here with a
        // message and not in the middle of a test. RTLD_LOCAL keeps its symbols from serving other
        // modules.
        module_ = dlopen(TVPORT_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module_, nullptr) << dlerror();
    }
    // The module stays mapped, as the machine keeps it.
    void *module_ = nullptr;
};

TEST_F(TvPortModuleTest, ExportsDriverEntryAlone) {
    EXPECT_NE(dlsym(module_, "DriverEntry"), nullptr);
    // The mangled form is listed too, since a function with C++ linkage would not be found under
    // its plain name.
    for (const char *hidden : {"BusDriverEntry", "BusEngine", "BusControlDevice", "PxCreateDevice", "PxAllocHook",
                               "_Z14BusDriverEntryP14_DRIVER_OBJECTP15_UNICODE_STRING"}) {
        EXPECT_EQ(dlsym(module_, hidden), nullptr) << hidden;
    }
}

TEST_F(TvPortModuleTest, StartsTakesTheEngineAndUnloadsClean) {
    auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(dlsym(module_, "DriverEntry"));
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(tvnt::Boot({}), STATUS_SUCCESS);
    PDRIVER_OBJECT driver = nullptr;
    ASSERT_EQ(tvnt::IoLoadDriver(u"TvPort", entry, kPortServiceKey, &driver), STATUS_SUCCESS);

    UNICODE_STRING name;
    RtlInitUnicodeString(&name, TV_PORT_DEVICE_NAME);
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT device = nullptr;
    // On success this returns a reference to the file object, which keeps the device usable until
    // it is released.
    ASSERT_EQ(IoGetDeviceObjectPointer(&name, FILE_READ_ATTRIBUTES, &file, &device), STATUS_SUCCESS);
    TvPortCallbackTable table = {0, Notify, Read, Write, Query};
    // Starts at a value the driver would not report, so the 0 below shows that the call wrote it.
    ULONG_PTR returned = 99;
    EXPECT_EQ(PxSendIoctl(device, PX_IOCTL_INTERNAL, IOCTL_TVPORT_REGISTER_ENGINE, &table, sizeof(table), nullptr, 0,
                          &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(returned, 0u);
    // The reference has to go before the unload, which would otherwise find the device still in
    // use.
    ObDereferenceObject(file);

    EXPECT_EQ(tvnt::IoUnloadDriver(driver), STATUS_SUCCESS);
    // The device's name must vanish with the driver, so the same open that worked before now finds
    // nothing.
    EXPECT_EQ(IoGetDeviceObjectPointer(&name, FILE_READ_ATTRIBUTES, &file, &device), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(tvnt::Shutdown(), 0u) << "pool blocks leaked";
}

} // namespace
