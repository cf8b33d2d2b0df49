// tvengine.so as the machine loads it: DriverEntry is its one exported name, and the
// engine it starts serves its control device and stops without leaving pool behind.
#include "engine_driver_fixture.h"

#include <dlfcn.h>

namespace {

class EngineModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = dlopen(TV_BINARY_DIR "/bin/tvengine.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module_, nullptr) << dlerror();
    }
    void TearDown() override {
        // The module stays mapped, as the machine keeps it: its threads are gone by now.
    }
    void *module_ = nullptr;
};

TEST_F(EngineModuleTest, ExportsOnlyDriverEntry) {
    EXPECT_NE(dlsym(module_, "DriverEntry"), nullptr);
    for (const char *hidden : {"EngDriverEntry", "CtlDispatchDeviceControl", "VolCreate", "PxPoolAlloc", "PxAllocHook",
                               "FormattingFormatStore", "EngState"}) {
        EXPECT_EQ(dlsym(module_, hidden), nullptr) << hidden;
    }
}

TEST_F(EngineModuleTest, StartsServesAndStops) {
    auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(dlsym(module_, "DriverEntry"));
    ASSERT_NE(entry, nullptr);
    tvnt::BootOptions options;
    options.ClockRate = 50.0;
    ASSERT_EQ(tvnt::Boot(options), STATUS_SUCCESS);
    PDRIVER_OBJECT port = nullptr, engine = nullptr;
    ASSERT_EQ(tvnt::IoLoadDriver(u"TvPortStandIn", StandInPortEntry, nullptr, &port), STATUS_SUCCESS);
    ASSERT_EQ(tvnt::IoLoadDriver(u"TvEngine", entry,
                                 u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TvEngine", &engine),
              STATUS_SUCCESS);
    ControlReply settings = EngineDriverTest::Control(IOCTL_TV_GET_SETTINGS, {}, 4);
    EXPECT_EQ(settings.Status, STATUS_SUCCESS);
    EXPECT_EQ(settings.Information, 4u);
    ControlReply created = EngineDriverTest::Control(
        IOCTL_TV_CREATE_MEMORY_VOLUME, EngineDriverTest::MemoryVolumeRequest(8ull << 20, 0x8 | 0x800), 16);
    ASSERT_EQ(created.Status, STATUS_SUCCESS);
    auto result = EngineDriverTest::Read<TvCreateResult>(created.Output);
    EXPECT_EQ(+result.Status, STATUS_SUCCESS);
    EXPECT_NE(+result.Handle, 0u);
    tvnt::IoRunSystemShutdown();
    tvnt::IoUnloadDriver(engine);
    tvnt::IoUnloadDriver(port);
    EXPECT_EQ(tvnt::Shutdown(), 0u) << "pool blocks leaked";
}

} // namespace
