// Reading VHD and VHDX files made by qemu-img gives exactly the bytes of their raw source, and
// the partition summary of the layout sfdisk or sgdisk wrote.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.h"
#include "host_file_io.h"
#include "vd_context.h"

namespace {

// PartitionKind is compared only when Accepted is true; other rows must fail with
// VD_PROBLEM_PARTITIONS and give no context.
struct ReadCase {
    const char *Name;
    RawLayout Layout;
    const char *Format;
    unsigned BlockMiB;
    ULONG PartitionKind;
    bool Accepted; // one data partition or none
};

const ReadCase kReadCases[] = {
    {"whole_disk_dynamic_vhd", RawLayout::WholeDisk, "vpc", 0, VD_PARTITION_NONE, true},
    {"whole_disk_fixed_vhd", RawLayout::WholeDisk, "vpc-fixed", 0, VD_PARTITION_NONE, true},
    {"whole_disk_vhdx", RawLayout::WholeDisk, "vhdx", 1, VD_PARTITION_NONE, true},
    {"mbr_one_dynamic_vhd", RawLayout::MbrOne, "vpc", 0, VD_PARTITION_MBR, true},
    {"mbr_one_fixed_vhd", RawLayout::MbrOne, "vpc-fixed", 0, VD_PARTITION_MBR, true},
    {"mbr_one_vhdx", RawLayout::MbrOne, "vhdx", 0, VD_PARTITION_MBR, true},
    {"mbr_one_fixed_vhdx", RawLayout::MbrOne, "vhdx-fixed", 1, VD_PARTITION_MBR, true},
    {"gpt_one_dynamic_vhd", RawLayout::GptOne, "vpc", 0, VD_PARTITION_GPT, true},
    {"gpt_one_vhdx", RawLayout::GptOne, "vhdx", 1, VD_PARTITION_GPT, true},
    {"mbr_two_vhdx", RawLayout::MbrTwo, "vhdx", 1, VD_PARTITION_MBR, false},
    {"gpt_two_dynamic_vhd", RawLayout::GptTwo, "vpc", 0, VD_PARTITION_GPT, false},
};

// Reads the whole virtual disk in uneven pieces, so that pieces start and end inside sectors
// and cross block boundaries.
Bytes ReadAll(VdDisk *disk) {
    Bytes out(disk->VirtualSize);
    ULONGLONG at = 0;
    ULONG piece = 1000;
    while (at < out.size()) {
        // The last piece is cut to what is left, so no read passes the end of the disk.
        ULONG n = (ULONG)std::min<ULONGLONG>(piece, out.size() - at);
        // An empty result cannot equal the raw source, so a failed read fails the caller's
        // comparison.
        if (VdReadAt(disk, at, out.data() + at, n) != VD_OK)
            return {};
        at += n;
        // Sizes run 1000, 3777, 12108, 37101 and so on. The modulo keeps them at or below 1500783,
        // so the product cannot overflow, and the added 777 means a piece is never zero and the
        // loop always advances.
        piece = piece * 3 % 1500007 + 777;
    }
    return out;
}

// Goes through each image twice, first as a bare disk whose bytes are compared, then through
// VdOpenWithBinding, which also judges the partitions. Images with two data partitions must
// therefore still parse and read correctly before they are refused.
TEST(ImageRead, EqualsRawSourceAndFindsThePartition) {
    ASSERT_EQ(MissingTools({"qemu-img", "sfdisk", "sgdisk", "mkfs.fat"}), "");
    for (const ReadCase &c : kReadCases) {
        SCOPED_TRACE(c.Name);
        Fixture f = CachedFixture(c.Layout, c.Format, c.BlockMiB);
        ASSERT_EQ(f.Error, "");
        std::string raw = f.Raw, image = f.Image;
        Bytes expected = ReadFile(raw), before = ReadFile(image);

        HostFile file;
        // Opened read-only, unlike in the damage tests, so reading must work without write access.
        ASSERT_TRUE(HostFileOpen(&file, image, true));
        VdIoOps io = HostFileOps(&file);
        EXPECT_TRUE(VdProbeSignature(&io, before.size()));
        VdDisk *disk = nullptr;
        ASSERT_EQ(VdParseHeaders(&io, &disk), VD_OK);
        EXPECT_EQ(disk->VirtualSize, expected.size());
        EXPECT_TRUE(ReadAll(disk) == expected);
        VdFree(disk);

        VdContext *context = nullptr;
        ULONG problem = 99;
        NTSTATUS status = VdOpenWithBinding(&io, nullptr, &context, &problem);
        if (c.Accepted) {
            // Has to be an ASSERT, because the lines below dereference context.
            ASSERT_EQ(status, STATUS_SUCCESS);
            EXPECT_EQ(problem, 0u);
            EXPECT_EQ(context->Partition.Kind, c.PartitionKind);
            EXPECT_EQ(context->VirtualSize, expected.size());
            // Without a partition table the whole disk counts as the data range, from 0 to its
            // full size.
            if (c.PartitionKind == VD_PARTITION_NONE) {
                EXPECT_EQ(context->Partition.Offset, 0u);
                EXPECT_EQ(context->Partition.Length, expected.size());
            } else {
                EXPECT_EQ(context->Partition.DataPartitions, 1u);
                EXPECT_EQ(context->Partition.Index, 0u);
                // The partition starts at 1 MiB and is 6 MiB long.
                EXPECT_EQ(context->Partition.Offset, 1u << 20);
                EXPECT_EQ(context->Partition.Length, 6u << 20);
            }
            VdClose(&context);
            EXPECT_EQ(context, nullptr);
        } else {
            EXPECT_EQ(status, STATUS_NOT_SUPPORTED);
            EXPECT_EQ(problem, (ULONG)VD_PROBLEM_PARTITIONS);
            EXPECT_EQ(context, nullptr);
        }
        EXPECT_EQ(file.Writes + file.SizeChanges, 0u);
        HostFileClose(&file);
        EXPECT_TRUE(ReadFile(image) == before);
    }
}

TEST(ImageRead, ReadBoundsAndProbe) {
    ASSERT_EQ(MissingTools({"qemu-img", "sfdisk", "sgdisk", "mkfs.fat"}), "");
    ScratchDir dir;
    Fixture f = CachedFixture(RawLayout::MbrOne, "vhdx", 1);
    ASSERT_EQ(f.Error, "");
    HostFile file;
    ASSERT_TRUE(HostFileOpen(&file, f.Image, true));
    VdIoOps io = HostFileOps(&file);
    VdDisk *disk = nullptr;
    ASSERT_EQ(VdParseHeaders(&io, &disk), VD_OK);
    UCHAR buffer[1024];
    EXPECT_EQ(VdReadAt(disk, disk->VirtualSize - 512, buffer, 512), VD_OK);
    // One byte more than the last sector holds must be refused whole, not cut short.
    EXPECT_EQ(VdReadAt(disk, disk->VirtualSize - 512, buffer, 513), VD_OUTSIDE);
    // Offset plus length wraps here: 2^64 - 11 + 512 comes out as 501, which would look in range
    // to a check that simply adds the two.
    EXPECT_EQ(VdReadAt(disk, ~0ull - 10, buffer, 512), VD_OUTSIDE);
    VdFree(disk);
    HostFileClose(&file);

    // A native image whose last sector happens to begin with "conectix" is not a virtual disk;
    // a 511-byte file never is; "conectix" at offset 0 always is.
    Bytes native(4096, 0);
    native[0] = 0x3E, native[1] = 0x5F, native[2] = 0x47, native[3] = 0x1D;
    std::memcpy(native.data() + 4096 - 512, "conectix", 8);
    Bytes small(511, 0);
    std::memcpy(small.data(), "conectix", 8);
    Bytes damaged(1024, 0xAB);
    std::memcpy(damaged.data(), "conectix", 8);
    struct {
        const char *Name;
        Bytes Data;
        bool Expected;
    } probes[] = {{"native", native, false}, {"small", small, false}, {"damaged", damaged, true}};
    for (auto &p : probes) {
        SCOPED_TRACE(p.Name);
        WriteFile(dir.Path(p.Name), p.Data);
        // One HostFile serves all probes. HostFileOpen resets the whole struct, descriptor and
        // counters, so each must be closed before the next open or its descriptor would leak.
        ASSERT_TRUE(HostFileOpen(&file, dir.Path(p.Name), true));
        io = HostFileOps(&file);
        EXPECT_EQ(VdProbeSignature(&io, p.Data.size()) != 0, p.Expected);
        HostFileClose(&file);
    }
}

} // namespace
