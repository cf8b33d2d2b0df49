// Sizes from the smallest to 2 TiB and every cluster size, each formatted into a sparse
// image and checked clean by ntfsfix; the bytes a format really stores stay near the log.
#include <string>

#include <gtest/gtest.h>

#include "format_test_support.h"
#include "ntfs_layout.h"

using namespace fmttest;

namespace {

using NtfsSweep = EngineTest;

TEST_F(NtfsSweep, EverySizeAndClusterSizeIsClean) {
    struct Case {
        ULONGLONG Size;
        ULONG Cluster;
        USHORT Sector;
    } cases[] = {
        {5 * kMiB, 0, 512},          {5 * kMiB + 4096 + 512, 0, 512},
        {64 * kMiB, 0, 512},         {512 * kMiB, 0, 512},
        {512 * kMiB + 4096, 0, 512}, {1 * kGiB, 0, 512},
        {16 * kGiB, 0, 512},         {16 * kGiB + 4096, 0, 512},
        {256 * kGiB, 0, 512},        {2 * kTiB, 0, 512},
        {1 * kGiB, 512, 512},        {1 * kGiB, 1024, 512},
        {1 * kGiB, 2048, 512},       {1 * kGiB, 8192, 512},
        {1 * kGiB, 16384, 512},      {1 * kGiB, 32768, 512},
        {1 * kGiB, 65536, 512},      {5 * kMiB, 65536, 512},
        {1 * kGiB, 0, 4096},         {1 * kGiB, 65536, 4096},
        {2 * kTiB, 512, 512},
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
        EXPECT_LE(image.AllocatedBytes(), logBytes + 2 * kMiB) << name;
        EXPECT_LE(logBytes, FMT_NTFS_LOG_MAX) << name;
    }
}

} // namespace
