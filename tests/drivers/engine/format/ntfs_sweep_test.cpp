// Sizes from the smallest to 2 TiB and every cluster size, each formatted into a sparse
// image and checked clean by ntfsfix; the bytes a format really stores stay near the log.
#include <string>

#include <gtest/gtest.h>

#include "format_test_support.h"
#include "ntfs_layout.h"

using namespace fmttest;

namespace {

constexpr ULONGLONG MiB = 1ull << 20;
constexpr ULONGLONG GiB = 1ull << 30;
constexpr ULONGLONG TiB = 1ull << 40;

using NtfsSweep = EngineTest;

TEST_F(NtfsSweep, EverySizeAndClusterSizeIsClean) {
    struct Case {
        ULONGLONG Size;
        ULONG Cluster;
        USHORT Sector;
    } cases[] = {
        {5 * MiB, 0, 512},          {5 * MiB + 4096 + 512, 0, 512},
        {64 * MiB, 0, 512},         {512 * MiB, 0, 512},
        {512 * MiB + 4096, 0, 512}, {1 * GiB, 0, 512},
        {16 * GiB, 0, 512},         {16 * GiB + 4096, 0, 512},
        {256 * GiB, 0, 512},        {2 * TiB, 0, 512},
        {1 * GiB, 512, 512},        {1 * GiB, 1024, 512},
        {1 * GiB, 2048, 512},       {1 * GiB, 8192, 512},
        {1 * GiB, 16384, 512},      {1 * GiB, 32768, 512},
        {1 * GiB, 65536, 512},      {5 * MiB, 65536, 512},
        {1 * GiB, 0, 4096},         {1 * GiB, 65536, 4096},
        {2 * TiB, 512, 512},
    };
    for (const Case &c : cases) {
        std::string name = std::to_string(c.Size) + " bytes, cluster " + std::to_string(c.Cluster) + ", sector " +
                           std::to_string(c.Sector);
        FmtNtfsLayout l;
        ASSERT_EQ(FmtNtfsComputeLayout(c.Sector, c.Cluster, c.Size, nullptr, &l), STATUS_SUCCESS) << name;
        SparseImage image(c.Size);
        ASSERT_EQ(FmtNtfsWith(c.Sector, c.Cluster, SparseImage::Io, &image, c.Size, nullptr), STATUS_SUCCESS) << name;
        ToolResult fix = RunTool("ntfsfix", "-n '" + image.Path() + "'");
        EXPECT_EQ(fix.Exit, 0) << name << "\n" << fix.Output;
        // What is stored: the log, 128 KiB of up-case table, the MFT, and the used start and
        // the tail of the cluster bitmap, in whole file-system blocks.
        ULONGLONG logBytes = l.LogFile.Clusters * l.ClusterSize;
        EXPECT_LE(image.AllocatedBytes(), logBytes + 2 * MiB) << name;
        EXPECT_LE(logBytes, FMT_NTFS_LOG_MAX) << name;
    }
}

} // namespace
