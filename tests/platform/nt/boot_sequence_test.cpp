// Boot and shutdown: twice booted fails, leaks are counted at shutdown.
#include "kernel_fixture.h"

// The refused second boot must leave the running kernel alone, which the clean first shutdown
// shows. The boot after it shows that Shutdown resets the booted state.
TEST(Boot, SecondBootFailsUntilShutdown) {
    tvnt::BootOptions options;
    ASSERT_EQ(tvnt::Boot(options), STATUS_SUCCESS);
    EXPECT_EQ(tvnt::Boot(options), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(tvnt::Shutdown(), 0u);
    ASSERT_EQ(tvnt::Boot(options), STATUS_SUCCESS);
    EXPECT_EQ(tvnt::Shutdown(), 0u);
}

// Blocks of both pools under one tag are summed in one line: 10 + 20 = 30 bytes. Shutdown only
// reports them, so they are freed afterwards.
TEST(Boot, ShutdownCountsLeakedBlocks) {
    tvnt::BootOptions options;
    ASSERT_EQ(tvnt::Boot(options), STATUS_SUCCESS);
    constexpr ULONG tag = tvnt::MakePoolTag("Leak");
    PVOID a = ExAllocatePoolWithTag(NonPagedPoolNx, 10, tag);
    PVOID b = ExAllocatePoolWithTag(PagedPool, 20, tag);
    testing::internal::CaptureStderr();
    EXPECT_EQ(tvnt::Shutdown(), 2u);
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("pool leak: tag 'Leak' 2 blocks 30 bytes"), std::string::npos) << report;
    ExFreePoolWithTag(a, tag);
    ExFreePoolWithTag(b, tag);
}

// The good boot also proves that the refused one left nothing booted, or it would fail with
// STATUS_INVALID_DEVICE_STATE.
TEST(Boot, BadClockRateIsRefused) {
    tvnt::BootOptions options;
    options.ClockRate = 0;
    EXPECT_EQ(tvnt::Boot(options), STATUS_INVALID_PARAMETER);
    options.ClockRate = 1;
    ASSERT_EQ(tvnt::Boot(options), STATUS_SUCCESS);
    EXPECT_EQ(tvnt::Shutdown(), 0u);
}
