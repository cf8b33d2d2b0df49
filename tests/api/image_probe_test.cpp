// TvapiProbeImage in the caller's process: native images and raw data are no virtual
// disks, VHD and VHDX images are read with the engine's own format code, and the probe
// never writes. Virtual disks are made at test time with the peer tools.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <windows.h>

#include "fixtures.h"
#include "tvapi.h"

namespace {

std::u16string WindowsPath(const std::string &linuxPath) {
    std::u16string out = u"C:";
    for (char c : linuxPath)
        out.push_back(c == '/' ? u'\\' : (char16_t)c);
    return out;
}

// The sector count of MBR entry 0, in bytes.
ULONGLONG FirstPartitionBytes(const Bytes &disk) {
    ULONG sectors = 0;
    std::memcpy(&sectors, disk.data() + 446 + 12, 4);
    return (ULONGLONG)sectors * 512;
}

// The packed result's fields, aligned for the comparisons.
struct ProbeFields {
    ULONG Kind, Problem;
    ULONGLONG DiskSize, DataSize;
    ULONG PartitionCount, Reserved;
};

struct Probed {
    BOOL8 Ok;
    ProbeFields Result;
};

Probed Probe(const std::string &path) {
    TvapiProbeResult result;
    std::memset(&result, 0xA5, sizeof(result)); // the probe clears it first
    BOOL8 ok = TvapiProbeImage(WindowsPath(path).c_str(), &result);
    return {ok,
            {result.Kind, result.Problem, result.DiskSize, result.DataSize, result.PartitionCount, result.Reserved}};
}

TEST(TvapiProbe, NativeImagesAndRawDataAreNoVirtualDisks) {
    ScratchDir dir;
    Bytes native(4096 + 8192, 0);
    const unsigned char magic[] = {0x3E, 0x5F, 0x47, 0x1D};
    std::memcpy(native.data(), magic, 4);
    // A native image whose data ends in what looks like a fixed VHD's footer.
    std::memcpy(native.data() + native.size() - 512, "conectix", 8);
    struct Case {
        const char *Name;
        Bytes Content;
    };
    const Case cases[] = {
        {"511 bytes of a VHDX signature",
         [] {
             Bytes b(511, 0);
             std::memcpy(b.data(), "vhdxfile", 8);
             return b;
         }()},
        {"native image with a footer-like end", native},
        {"raw zeros", Bytes(64 * 1024, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFile(dir.Path("f"), c.Content);
        Probed p = Probe(dir.Path("f"));
        ASSERT_TRUE(p.Ok) << TvapiGetErrorCode();
        EXPECT_EQ(p.Result.Kind, (ULONG)TVAPI_IMAGE_NOT_VIRTUAL_DISK);
        EXPECT_EQ(p.Result.Problem, 0u);
        EXPECT_EQ(p.Result.DiskSize, 0u);
        EXPECT_EQ(p.Result.DataSize, 0u);
        EXPECT_EQ(p.Result.PartitionCount, 0u);
        EXPECT_EQ(p.Result.Reserved, 0u);
    }
}

TEST(TvapiProbe, VirtualDisksWithTheirSizesAndProblems) {
    struct Case {
        const char *Name;
        RawLayout Layout;
        const char *Format;
        ULONG Kind;
        ULONG Problem;
        ULONG Partitions;
        bool DataIsFirstPartition; // else the whole disk, or 0 with problem 14
    };
    const Case cases[] = {
        {"fixed VHD, one MBR partition", RawLayout::MbrOne, "vpc-fixed", TVAPI_IMAGE_VHD, 0, 1, true},
        {"dynamic VHD without a table", RawLayout::WholeDisk, "vpc", TVAPI_IMAGE_VHD, 0, 0, false},
        {"VHDX, one MBR partition", RawLayout::MbrOne, "vhdx", TVAPI_IMAGE_VHDX, 0, 1, true},
        {"VHDX with two partitions", RawLayout::MbrTwo, "vhdx", TVAPI_IMAGE_VHDX, TV_PROBLEM_NOT_ONE_PARTITION, 2,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Fixture f = CachedFixture(c.Layout, c.Format);
        ASSERT_EQ(f.Error, "");
        Bytes raw = ReadFile(f.Raw);
        Bytes before = ReadFile(f.Image);
        Probed p = Probe(f.Image);
        ASSERT_TRUE(p.Ok) << TvapiGetErrorCode();
        EXPECT_EQ(p.Result.Kind, c.Kind);
        EXPECT_EQ(p.Result.Problem, c.Problem);
        EXPECT_EQ(p.Result.DiskSize, raw.size());
        EXPECT_EQ(p.Result.PartitionCount, c.Partitions);
        if (c.Problem == TV_PROBLEM_NOT_ONE_PARTITION)
            EXPECT_EQ(p.Result.DataSize, 0u);
        else if (c.DataIsFirstPartition)
            EXPECT_EQ(p.Result.DataSize, FirstPartitionBytes(raw));
        else
            EXPECT_EQ(p.Result.DataSize, raw.size());
        EXPECT_EQ(ReadFile(f.Image), before) << "the probe wrote to the image";
    }
}

TEST(TvapiProbe, DamagedHeadersAndMissingFiles) {
    ScratchDir dir;
    Fixture f = CachedFixture(RawLayout::WholeDisk, "vhdx");
    ASSERT_EQ(f.Error, "");
    Bytes image = ReadFile(f.Image);
    // Both headers' checksums broken: the disk cannot be read.
    image[64 * 1024 + 4] ^= 0xFF;
    image[128 * 1024 + 4] ^= 0xFF;
    WriteFile(dir.Path("bad.vhdx"), image);
    Probed p = Probe(dir.Path("bad.vhdx"));
    ASSERT_TRUE(p.Ok);
    EXPECT_EQ(p.Result.Kind, (ULONG)TVAPI_IMAGE_VHDX);
    EXPECT_EQ(p.Result.Problem, (ULONG)TV_PROBLEM_DAMAGED);
    EXPECT_EQ(p.Result.DiskSize, 0u);

    p = Probe(dir.Path("missing.img"));
    EXPECT_FALSE(p.Ok);
    EXPECT_EQ(TvapiGetErrorCode(), (ULONG)ERROR_FILE_NOT_FOUND);
    TvapiProbeResult result{};
    EXPECT_FALSE(TvapiProbeImage(nullptr, &result));
    EXPECT_EQ(TvapiGetErrorCode(), (ULONG)ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(TvapiProbeImage(u"C:\\x", nullptr));
    EXPECT_EQ(TvapiGetErrorCode(), (ULONG)ERROR_INVALID_PARAMETER);
}

} // namespace
