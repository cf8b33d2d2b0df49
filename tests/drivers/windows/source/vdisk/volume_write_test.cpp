// Writing a volume into a virtual disk: a new VHDX for a volume, and the growth of a disk and its
// partition with its volume (saves into existing images: volume_save_test.cpp). Every file written is checked by
// qemu-img, partitions by sfdisk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "fixtures.h"
#include "host_file_io.h"
#include "memory_io.h"
#include "open_image.h"
#include "qemu_expect.h"
#include "vd_bytes.h"
#include "vd_write.h"

namespace {

// Creates or grows a virtual disk through the Vd calls, then has the result judged from outside.
// The writing tests take one path: get a context, copy a MemoryVolume into it with VdCopyVolume,
// commit, end the use of the file, and compare what qemu-img reads with bytes built in the test.
// The image is then opened again to see that the partition is found. The refusal tests call the
// creation or the growth check alone and count writes, as a refused request must leave the file
// untouched.
std::string SfdiskDump(const std::string &path) {
    return RunCommand("sfdisk -d '" + path + "'").Output;
}

TEST(VolumeWrite, NewVhdxHoldsTheVolumeInOnePartitionAtTwoMiB) {
    ASSERT_EQ(MissingTools({"qemu-img", "sfdisk"}), "");
    ScratchDir dir;
    struct Case {
        const char *Name;
        size_t TextOffset;
        const char *Text;
        const char *Type;
    };
    // TextOffset is also the flag for a volume with a file system: 0 means blank, where the empty
    // text copies nothing. The partition type follows from the text in the volume's first sector:
    // FAT16 at 54 gives e, FAT32 at 82 gives c, and neither gives 7.
    const Case cases[] = {{"blank", 0, "", "7"}, {"fat16", 54, "FAT16   ", "e"}, {"fat32", 82, "FAT32   ", "c"}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.Name);
        MemoryVolume volume;
        volume.Data = Bytes(8 * kMiB, 0);
        std::memcpy(&volume.Data[k.TextOffset], k.Text, std::strlen(k.Text));
        // Placed 4 MiB into the volume, the data begins at 6 MiB of the disk and ends 512 bytes
        // past 9 MiB. With blocks of 2 MiB it touches two of them, 6 to 8 and 8 to 10, which is
        // the 2u in the count of allocated blocks below.
        Bytes data = Pattern(3 * kMiB + 512, 1);
        std::memcpy(&volume.Data[4 * kMiB], data.data(), data.size());
        std::string path = dir.Path(std::string(k.Name) + ".vhdx");
        {
            HostFile file;
            WriteFile(path, Bytes(100, 0xAA)); // the file is rewritten whole
            ASSERT_TRUE(HostFileOpen(&file, path));
            VdIoOps io = HostFileOps(&file);
            VdContext *c = nullptr;
            ASSERT_EQ(VdCreateVhdx(&io, nullptr, volume.Data.size(), volume.Data.data(), &c), VD_OK);
            EXPECT_EQ(c->VirtualSize, 10 * kMiB);
            EXPECT_EQ(c->Partition.Kind, (ULONG)VD_PARTITION_MBR);
            EXPECT_EQ(c->Partition.Offset, 2 * kMiB);
            EXPECT_EQ(c->Partition.Length, 8 * kMiB);
            // Room for the largest volume an MBR partition holds.
            EXPECT_EQ(VdCheckGrow(c, VD_MAX_SAVED_VOLUME), STATUS_SUCCESS);
            EXPECT_EQ(VdCheckGrow(c, VD_MAX_SAVED_VOLUME + 512), STATUS_FILE_TOO_LARGE);
            VdVolumeSource source = MemoryVolumeSource(&volume);
            Bytes buffer(VD_COPY_BUFFER_SIZE);
            ASSERT_EQ(VdCopyVolume(c, &source, buffer.data(), 0, 0), VD_OK);
            ASSERT_EQ(VdCommit(c->Disk, 0), VD_OK);
            // Structures (12 MiB), the block of the MBR and the blocks of data: no block of zeros.
            EXPECT_EQ(c->Disk->AllocatedBlocks, 1u + 2u + (k.TextOffset ? 1u : 0u));
            // The context goes first, since its io works on file, and both are closed before
            // qemu-img opens the path.
            VdClose(&c);
            HostFileClose(&file);
        }
        // A blank volume needs 3 blocks, so 12 + 3 * 2 = 18 MiB. A FAT text adds the block at 2
        // MiB of the disk, which makes 20 MiB.
        EXPECT_EQ(FileLength(path), 12 * kMiB + (3 + (k.TextOffset ? 1 : 0)) * 2 * kMiB);
        CommandResult info = RunCommand("qemu-img info -f vhdx '" + path + "'");
        EXPECT_NE(info.Output.find("(10485760 bytes)"), std::string::npos) << info.Output;
        std::string raw = dir.Path(std::string(k.Name) + ".raw");
        ASSERT_EQ(RunCommand("qemu-img convert -f vhdx -O raw '" + path + "' '" + raw + "'").Status, 0);
        std::string dump = SfdiskDump(raw);
        // sfdisk counts sectors of 512 bytes: 4096 is the offset of 2 MiB and 16384 the length of
        // 8 MiB.
        EXPECT_NE(dump.find("start=        4096, size=       16384, type=" + std::string(k.Type)), std::string::npos)
            << dump;
        Bytes disk = ReadFile(raw);
        // Starting from the converted disk itself leaves the MBR out of this comparison, so only
        // the 8 MiB of the volume are proved here. The partition entry is covered by the sfdisk
        // dump.
        Bytes expected = disk;
        std::memcpy(&expected[2 * kMiB], volume.Data.data(), volume.Data.size());
        EXPECT_TRUE(disk == expected);
        ExpectQemuAccepts(path, expected, path);
        OpenImage reopened(path);
        ASSERT_EQ(reopened.Status, STATUS_SUCCESS);
        EXPECT_TRUE(VolumeOf(reopened.Context) == volume.Data);
    }
}

TEST(VolumeWrite, CreationRefusesSizesNoPartitionHolds) {
    MemoryFile file;
    VdIoOps io = MemoryFileOps(&file);
    UCHAR sector[512] = {};
    VdContext *c = nullptr;
    // An empty volume, one that is no multiple of 512, and one a single sector over the limit. The
    // context pointer must stay null and the file unwritten after each.
    for (ULONGLONG size : {0ull, 1000ull, VD_MAX_SAVED_VOLUME + 512})
        EXPECT_EQ(VdCreateVhdx(&io, nullptr, size, sector, &c), VD_BAD_ARGUMENT) << size;
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(file.Writes, 0u);
}

// One image to grow. Name and BlockMiB together name the scratch copy, so two VHDX rows with
// different blocks do not collide; copy_file throws when its target exists.
struct WriteFormat {
    const char *Name;
    unsigned BlockMiB;
    RawLayout Layout;
};

TEST(VolumeWrite, GrowthChecksAndRefusals) {
    ASSERT_EQ(MissingTools({"qemu-img", "sfdisk", "sgdisk", "mkfs.fat"}), "");
    struct Case {
        const char *Format;
        unsigned BlockMiB;
        RawLayout Layout;
        ULONGLONG NewSize; // 0: the partition's own size
        NTSTATUS Expected;
    };
    // 0x1FE * 4 GiB = 2040 GiB, accepted as the largest size of a fixed VHD; the next row goes 2
    // MiB over it.
    const ULONGLONG vhdCap = 0x1FE00000000ull;
    // The status tells the reasons apart: NOT_SUPPORTED for an image that cannot grow as it is
    // laid out, FILE_TOO_LARGE for a size over a limit, INVALID_PARAMETER for a size that is no
    // growth or no multiple of 512. The limit wins over missing room: 4 TiB on the whole-disk VHDX
    // lacks BAT entries, yet 1 MiB more is reported as too large.
    const Case cases[] = {
        {"vhdx", 1, RawLayout::GptOne, 64 * kMiB, STATUS_NOT_SUPPORTED},
        {"vhdx", 1, RawLayout::MbrOne, VD_MAX_SAVED_VOLUME + 512, STATUS_FILE_TOO_LARGE},
        {"vhdx", 1, RawLayout::MbrOne, 0, STATUS_INVALID_PARAMETER},
        {"vhdx", 1, RawLayout::MbrOne, 64 * kMiB + 100, STATUS_INVALID_PARAMETER},
        {"vhdx", 1, RawLayout::MbrOne, 64 * kMiB, STATUS_SUCCESS},
        {"vhdx", 1, RawLayout::WholeDisk, 4ull << 40, STATUS_NOT_SUPPORTED}, // its BAT has no room
        {"vhdx", 1, RawLayout::WholeDisk, (4ull << 40) + kMiB, STATUS_FILE_TOO_LARGE},
        {"vpc-fixed", 0, RawLayout::WholeDisk, vhdCap, STATUS_SUCCESS},
        {"vpc-fixed", 0, RawLayout::WholeDisk, vhdCap + 2 * kMiB, STATUS_FILE_TOO_LARGE},
        {"vpc", 0, RawLayout::WholeDisk, 64 * kMiB, STATUS_NOT_SUPPORTED}, // its table has no room
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.Format) + " " + std::to_string((int)k.Layout) + " " + std::to_string(k.NewSize));
        Fixture f = CachedFixture(k.Layout, k.Format, k.BlockMiB);
        ASSERT_EQ(f.Error, "");
        OpenImage image(f.Image);
        ASSERT_EQ(image.Status, STATUS_SUCCESS);
        ULONGLONG size = k.NewSize ? k.NewSize : image.Context->Partition.Length;
        EXPECT_EQ(VdCheckGrow(image.Context, size), k.Expected);
        // The check must only read. The fixture's image is opened in place here, not copied as in
        // the growth test.
        EXPECT_EQ(image.File.Writes + image.File.SizeChanges, 0u);
    }
}

// The partition grows with its volume: the virtual disk when it must, the MBR entry always.
TEST(VolumeWrite, DiskAndPartitionGrowWithTheVolume) {
    ASSERT_EQ(MissingTools({"qemu-img", "sfdisk", "sgdisk", "mkfs.fat"}), "");
    ScratchDir dir;
    for (const WriteFormat &format :
         {WriteFormat{"vhdx", 1, RawLayout::MbrOne}, WriteFormat{"vpc-fixed", 0, RawLayout::WholeDisk},
          WriteFormat{"vhdx", 32, RawLayout::WholeDisk}}) {
        SCOPED_TRACE(format.Name);
        Fixture f = CachedFixture(format.Layout, format.Name, format.BlockMiB);
        ASSERT_EQ(f.Error, "");
        std::string path = dir.Path(std::string(format.Name) + std::to_string(format.BlockMiB));
        std::filesystem::copy_file(f.Image, path);
        Bytes expected = ReadFile(f.Raw);
        ULONGLONG base, grown;
        {
            OpenImage image(path);
            ASSERT_EQ(image.Status, STATUS_SUCCESS);
            VdContext *c = image.Context;
            base = c->Partition.Offset;
            MemoryVolume volume;
            // The old contents are read before the partition grows, and Tracked is set only after
            // the resize, so the 4096 bytes at the new end are the one change made through Write
            // while it is on. Data in the last bytes shows a copy that stops short.
            volume.Data = VolumeOf(c);
            ULONGLONG old = volume.Data.size();
            grown = old + 6 * kMiB;
            volume.Data.resize(grown, 0);
            volume.Tracked = true;
            volume.Write(grown - 4096, Pattern(4096, 6));
            ASSERT_EQ(VdCheckGrow(c, grown), STATUS_SUCCESS);
            ASSERT_EQ(VdGrowPartition(c, grown), VD_OK);
            EXPECT_EQ(c->Partition.Length, grown);
            // expected still has the old disk's size here. Where free space behind the partition
            // takes the growth, the disk keeps that size; otherwise it ends with the partition.
            EXPECT_EQ(c->VirtualSize, std::max<ULONGLONG>(base + grown, expected.size()));
            VdVolumeSource source = MemoryVolumeSource(&volume);
            Bytes buffer(VD_COPY_BUFFER_SIZE);
            ASSERT_EQ(VdCopyVolume(c, &source, buffer.data(), 1, old), VD_OK);
            ASSERT_EQ(VdCommit(c->Disk, 0), VD_OK);
            expected.resize(c->VirtualSize, 0);
            std::memcpy(&expected[base], volume.Data.data(), volume.Data.size());
            // The table begins at byte 446 of the MBR and an entry keeps its sector count at 12,
            // so 6 MiB more adds 12288 to it. A whole-disk volume has no entry, and the write
            // would damage its own bytes.
            if (c->Partition.Kind == VD_PARTITION_MBR)
                VdPutLe32(&expected[446 + 12], (ULONG)(grown / 512));
        }
        ExpectQemuAccepts(path, expected, path);
        OpenImage reopened(path);
        ASSERT_EQ(reopened.Status, STATUS_SUCCESS);
        EXPECT_EQ(reopened.Context->Partition.Offset, base);
        EXPECT_EQ(reopened.Context->Partition.Length, grown);
    }
}

} // namespace
