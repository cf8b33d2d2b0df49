// Memory figures of ZwQuerySystemInformation: from the boot options, with the pages the
// kernel holds taken off, and from Linux.
#include <gtest/gtest.h>

#include <cstdlib>

#include "nt/kernel.h"
#include "ntddk.h"

namespace {

SYSTEM_PERFORMANCE_INFORMATION Performance() {
    SYSTEM_PERFORMANCE_INFORMATION info{};
    ULONG returned = 0;
    EXPECT_EQ(ZwQuerySystemInformation(SystemPerformanceInformation, &info, sizeof(info), &returned), STATUS_SUCCESS);
    EXPECT_EQ(returned, 312u);
    return info;
}

TEST(SysMemory, FiguresFromBootOptionsLessPagesHeld) {
    tvnt::BootOptions options;
    options.Memory = tvnt::MemoryFigures{1u << 20, 300000, 4096, 1}; // 4 GiB, about 1.1 GiB free
    ASSERT_EQ(tvnt::Boot(options), STATUS_SUCCESS);

    SYSTEM_BASIC_INFORMATION basic{};
    ASSERT_EQ(ZwQuerySystemInformation(SystemBasicInformation, &basic, sizeof(basic), nullptr), STATUS_SUCCESS);
    EXPECT_EQ(basic.PageSize, 4096u);
    EXPECT_EQ(basic.NumberOfPhysicalPages, 1u << 20);
    EXPECT_EQ(basic.NumberOfProcessors, static_cast<CCHAR>(KeQueryActiveProcessorCount(nullptr)));
    EXPECT_LT(basic.MaximumUserModeAddress, reinterpret_cast<ULONG_PTR>(MmSystemRangeStart));
    EXPECT_EQ(Performance().AvailablePages, 300000u);

    // The engine's floor: below 262,144 available pages it stops taking chunks.
    PHYSICAL_ADDRESS low{}, high{}, skip{};
    high.QuadPart = -1;
    PMDL mdl = MmAllocatePagesForMdl(low, high, skip, 40000ull * PAGE_SIZE);
    ASSERT_NE(mdl, nullptr);
    EXPECT_EQ(Performance().AvailablePages, 260000u);
    MmFreePagesFromMdl(mdl);
    ExFreePool(mdl);
    EXPECT_EQ(Performance().AvailablePages, 300000u);
    EXPECT_EQ(tvnt::Shutdown(), 0u);
}

// Linux's figure is read now and then; the pages the kernel takes show at once all the
// same. Other processes move the figure meanwhile, hence the margin, and a few tries: on a
// machine busy with other tests a try can meet a burst of theirs.
TEST(SysMemory, LinuxFigureShowsPagesTakenAtOnce) {
    ASSERT_EQ(tvnt::Boot(tvnt::BootOptions{}), STATUS_SUCCESS);
    constexpr LONGLONG kTaken = 60000, kMargin = 30000;
    constexpr int kTries = 20;
    PHYSICAL_ADDRESS low{}, high{}, skip{};
    high.QuadPart = -1;
    LONGLONG taken = 0, given = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        LONGLONG before = Performance().AvailablePages;
        PMDL mdl = MmAllocatePagesForMdl(low, high, skip, ULONGLONG(kTaken) * PAGE_SIZE);
        ASSERT_NE(mdl, nullptr);
        LONGLONG held = Performance().AvailablePages;
        MmFreePagesFromMdl(mdl);
        ExFreePool(mdl);
        LONGLONG after = Performance().AvailablePages;
        taken = before - held;
        given = after - held;
        if (std::llabs(taken - kTaken) <= kMargin && std::llabs(given - kTaken) <= kMargin)
            break;
    }
    EXPECT_NEAR(taken, kTaken, kMargin);
    EXPECT_NEAR(given, kTaken, kMargin);
    EXPECT_EQ(tvnt::Shutdown(), 0u);
}

TEST(SysMemory, LengthsAndClasses) {
    ASSERT_EQ(tvnt::Boot(tvnt::BootOptions{}), STATUS_SUCCESS);
    struct Case {
        const char *name;
        SYSTEM_INFORMATION_CLASS cls;
        ULONG length;
        NTSTATUS expected;
        ULONG returned;
    } cases[] = {
        {"basic_exact", SystemBasicInformation, 64, STATUS_SUCCESS, 64},
        {"basic_short", SystemBasicInformation, 63, STATUS_INFO_LENGTH_MISMATCH, 64},
        {"performance_short", SystemPerformanceInformation, 16, STATUS_INFO_LENGTH_MISMATCH, 312},
        {"performance_long", SystemPerformanceInformation, 400, STATUS_SUCCESS, 312},
        {"unknown_class", static_cast<SYSTEM_INFORMATION_CLASS>(77), 400, STATUS_INVALID_INFO_CLASS, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char buffer[400] = {};
        ULONG returned = 0;
        EXPECT_EQ(ZwQuerySystemInformation(c.cls, buffer, c.length, &returned), c.expected);
        EXPECT_EQ(returned, c.returned);
    }
    // Linux figures: something is free, never more than there is.
    SYSTEM_BASIC_INFORMATION basic{};
    ASSERT_EQ(ZwQuerySystemInformation(SystemBasicInformation, &basic, sizeof(basic), nullptr), STATUS_SUCCESS);
    auto perf = Performance();
    EXPECT_GT(perf.AvailablePages, 0u);
    EXPECT_LE(perf.AvailablePages, basic.NumberOfPhysicalPages);
    tvnt::Shutdown();
}

} // namespace
