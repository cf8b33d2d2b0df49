// Writing through the block engine: qemu-img must still accept the file (check: no errors, no
// leaks), convert it back to exactly the expected bytes, before and after growing, and each
// commit leaves the file no longer than its blocks and structures need.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "fixtures.h"
#include "host_file_io.h"
#include "memory_io.h"
#include "qemu_expect.h"
#include "vd_bytes.h"
#include "vd_vhd.h"

namespace {

struct EngineFormat {
    const char *Name;
    unsigned BlockMiB;
};

const EngineFormat kEngineFormats[] = {{"vpc", 0}, {"vpc-fixed", 0}, {"vhdx", 1}, {"vhdx", 0}, {"vhdx-fixed", 1}};

ULONGLONG FileLength(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (ULONGLONG)st.st_size : 0;
}

// The shortest file that holds every block and structure (and a VHD's footer).
ULONGLONG NeededLength(const VdDisk *d) {
    ULONGLONG used = 0;
    for (ULONG i = 0; i < d->ClaimedCount; i++)
        used = std::max(used, d->Claimed[i].End);
    if (!d->BlockTable)
        used = d->DataEnd;
    else
        for (ULONG b = 0; b < d->BlockCount; b++)
            if (d->BlockTable[b])
                used = std::max(used, d->BlockTable[b] + d->BlockSize);
    return used + d->Trailer;
}

struct OpenDisk {
    HostFile File;
    VdIoOps Io;
    VdDisk *Disk = nullptr;
    explicit OpenDisk(const std::string &path) {
        if (HostFileOpen(&File, path)) {
            Io = HostFileOps(&File);
            VdParseHeaders(&Io, &Disk);
        }
    }
    ~OpenDisk() {
        VdFree(Disk);
        HostFileClose(&File);
    }
};

// qemu sizes a dynamic VHD's table to the disk; give it room for 128 blocks (its BAT sector
// already has it) so that the disk can grow.
void RoomToGrow(const std::string &path) {
    Bytes b = ReadFile(path);
    if (std::memcmp(b.data(), "conectix", 8) != 0)
        return;
    UCHAR *h = &b[VdBe64(&b[16])];
    VdPutBe32(h + 28, 128);
    VdPutBe32(h + 36, VdVhdChecksum(h, 1024, 36));
    WriteFile(path, b);
}

void WriteBoth(VdDisk *disk, Bytes &expected, ULONGLONG offset, ULONG length, unsigned char seed) {
    Bytes data(length);
    for (ULONG i = 0; i < length; i++)
        data[i] = (unsigned char)(seed + i * 7);
    ASSERT_EQ(VdWriteAt(disk, offset, data.data(), length), VD_OK) << offset;
    std::memcpy(&expected[offset], data.data(), length);
}

TEST(BlockEngine, WritesCommitAndGrowStayValidForQemu) {
    ASSERT_EQ(MissingTools({"qemu-img", "sfdisk", "sgdisk", "mkfs.fat"}), "");
    ScratchDir dir;
    for (const EngineFormat &format : kEngineFormats) {
        std::string name = std::string(format.Name) + "-" + std::to_string(format.BlockMiB);
        SCOPED_TRACE(name);
        Fixture f = CachedFixture(RawLayout::MbrOne, format.Name, format.BlockMiB);
        ASSERT_EQ(f.Error, "");
        std::string path = dir.Path(name);
        std::filesystem::copy_file(f.Image, path);
        Bytes expected = ReadFile(f.Raw);
        {
            OpenDisk open(path);
            ASSERT_NE(open.Disk, nullptr);
            if (open.Disk->Kind == VD_KIND_DYNAMIC_VHD) {
                // A table sized to the disk leaves no room for another block.
                EXPECT_EQ(VdGrowDisk(open.Disk, expected.size() + (5ull << 20)), VD_TOO_MANY_BLOCKS);
                EXPECT_EQ(open.File.Writes + open.File.SizeChanges, 0u);
            }
        }
        RoomToGrow(path);
        {
            OpenDisk open(path);
            ASSERT_NE(open.Disk, nullptr);
            VdDisk *disk = open.Disk;
            WriteBoth(disk, expected, (9ull << 20) + 3 * 512, 4 * 512, 1); // an empty block
            WriteBoth(disk, expected, (4ull << 20) + 512 * 100, 512, 2);   // a full one
            WriteBoth(disk, expected, (6ull << 20), 2 * 512, 3);           // a partial one
            WriteBoth(disk, expected, (2ull << 20) - 1024, 4096, 4);       // across a boundary
            ASSERT_EQ(VdCommit(disk, 0), VD_OK);
            EXPECT_EQ(FileLength(path), NeededLength(disk));
        }
        ExpectQemuAccepts(path, expected, path);

        {
            OpenDisk open(path);
            ASSERT_NE(open.Disk, nullptr);
            VdDisk *disk = open.Disk;
            ULONGLONG grown = expected.size() + (5ull << 20);
            EXPECT_EQ(VdGrowDisk(disk, expected.size()), VD_BAD_ARGUMENT);
            ASSERT_EQ(VdGrowDisk(disk, grown), VD_OK);
            expected.resize(grown, 0);
            WriteBoth(disk, expected, grown - 4096, 1024, 5);
            ASSERT_EQ(VdCommit(disk, 0), VD_OK);
            EXPECT_EQ(FileLength(path), NeededLength(disk));
        }
        CommandResult info = RunCommand("qemu-img info -f " + QemuFormat(path) + " '" + path + "'");
        std::string bytes(1, '(');
        bytes += std::to_string(expected.size());
        bytes += " bytes)";
        EXPECT_NE(info.Output.find(bytes), std::string::npos) << info.Output;
        ExpectQemuAccepts(path, expected, path);

        OpenDisk reopened(path);
        ASSERT_NE(reopened.Disk, nullptr);
        EXPECT_EQ(reopened.Disk->VirtualSize, expected.size());
    }
}

// A dynamic VHDX with 1 MiB blocks: release a block, reuse its hole, move the highest block
// down, and trim.
TEST(BlockEngine, HolesAreReusedAndCommitCompacts) {
    ASSERT_EQ(MissingTools({"qemu-img", "sfdisk", "sgdisk", "mkfs.fat"}), "");
    ScratchDir dir;
    for (const char *formatName : {"vhdx", "vpc"}) {
        SCOPED_TRACE(formatName);
        Fixture f = CachedFixture(RawLayout::MbrOne, formatName, std::strcmp(formatName, "vhdx") == 0 ? 1 : 0);
        ASSERT_EQ(f.Error, "");
        std::string path = dir.Path(std::string(formatName) + ".img");
        std::filesystem::copy_file(f.Image, path);
        Bytes expected = ReadFile(f.Raw);
        OpenDisk open(path);
        ASSERT_NE(open.Disk, nullptr);
        VdDisk *disk = open.Disk;
        ULONG blockSize = disk->BlockSize;
        ULONGLONG slotBytes = disk->BitmapSize + blockSize;

        // The block holding 4 MiB is full of pattern data; release it (its bytes now read as zero).
        ULONG released = (ULONG)((4ull << 20) / blockSize);
        ASSERT_NE(disk->BlockTable[released], 0u);
        ULONGLONG hole = disk->BlockTable[released] - disk->BitmapSize;
        ASSERT_EQ(VdReleaseBlock(disk, released), VD_OK);
        std::memset(&expected[(ULONGLONG)released * blockSize], 0, blockSize);
        ASSERT_EQ(VdCommit(disk, 0), VD_OK); // no budget: nothing moves
        ULONGLONG lengthWithHole = FileLength(path);
        EXPECT_EQ(lengthWithHole, NeededLength(disk));
        ExpectQemuAccepts(path, expected, path);

        // One sector into an empty block fills the hole; the rest of that block reads as zeros.
        ULONG empty = (ULONG)((9ull << 20) / blockSize);
        ASSERT_EQ(disk->BlockTable[empty], 0u);
        ASSERT_GT(disk->FreeSorted, 0u);
        ULONGLONG lowest = disk->FreeSlots[disk->FreeSorted - 1];
        EXPECT_LE(lowest, hole);
        WriteBoth(disk, expected, (ULONGLONG)empty * blockSize + 512, 512, 9);
        EXPECT_EQ(disk->BlockTable[empty], lowest + disk->BitmapSize);
        Bytes back(blockSize);
        ASSERT_EQ(VdReadAt(disk, (ULONGLONG)empty * blockSize, back.data(), blockSize), VD_OK);
        EXPECT_TRUE(std::memcmp(back.data(), &expected[(ULONGLONG)empty * blockSize], blockSize) == 0);
        ASSERT_EQ(VdCommit(disk, 0), VD_OK);
        EXPECT_EQ(FileLength(path), lengthWithHole);
        ExpectQemuAccepts(path, expected, path);

        // Release it again; a budget of one block moves the highest block into the hole and the
        // file loses one block.
        ASSERT_EQ(VdReleaseBlock(disk, empty), VD_OK);
        std::memset(&expected[(ULONGLONG)empty * blockSize], 0, blockSize);
        ASSERT_EQ(VdCommit(disk, slotBytes), VD_OK);
        EXPECT_EQ(FileLength(path), NeededLength(disk));
        EXPECT_LE(FileLength(path) + slotBytes, lengthWithHole + (VdIsVhd(disk) ? 4096 : 0));
        ExpectQemuAccepts(path, expected, path);

        // Once the holes are used up, appending grows the file well ahead; the commit trims it.
        ULONG next = 0;
        auto nextEmpty = [&] {
            while (next < disk->BlockCount && disk->BlockTable[next])
                next++;
            return next;
        };
        while (disk->FreeSorted > 0 && nextEmpty() < disk->BlockCount)
            WriteBoth(disk, expected, (ULONGLONG)next * blockSize + 1024, 512, (unsigned char)next);
        ASSERT_LT(nextEmpty(), disk->BlockCount);
        ULONGLONG before = FileLength(path);
        WriteBoth(disk, expected, (ULONGLONG)next * blockSize, 512, 11);
        EXPECT_GE(FileLength(path), before + (60ull << 20));
        ASSERT_EQ(VdCommit(disk, 0), VD_OK);
        EXPECT_EQ(FileLength(path), NeededLength(disk));
        ExpectQemuAccepts(path, expected, path);
    }
}

TEST(BlockEngine, BoundsAndClaims) {
    MemoryFile memory;
    memory.Data.assign(1 << 20, 0);
    VdIoOps io = MemoryFileOps(&memory);
    VdDisk disk = {};
    disk.Io = io;
    disk.FileSize = 1 << 20;
    EXPECT_EQ(VdClaimRange(&disk, 0, 512), VD_OK);
    EXPECT_EQ(VdClaimRange(&disk, 512, 1536), VD_OK); // touches: merges
    EXPECT_EQ(disk.ClaimedCount, 1u);
    EXPECT_EQ(disk.Claimed[0].End, 1536u);
    EXPECT_EQ(VdClaimRange(&disk, 1000, 2000), VD_DAMAGED);
    EXPECT_EQ(VdClaimRange(&disk, 4096, 4096), VD_DAMAGED);
    EXPECT_EQ(VdClaimRange(&disk, 0, (1 << 20) + 1), VD_DAMAGED);
    for (ULONGLONG at = 8192; at < 8192 * 5; at += 8192)
        EXPECT_EQ(VdClaimRange(&disk, at, at + 512), VD_OK);
    EXPECT_EQ(disk.ClaimedCount, 5u);
    EXPECT_EQ(VdClaimRange(&disk, 100000, 100512), VD_UNSUPPORTED); // a sixth separate range
    EXPECT_EQ(VdClaimRange(&disk, 1536, 8192), VD_OK);              // fills a gap: two become one
    EXPECT_EQ(disk.ClaimedCount, 4u);
}

TEST(BlockEngine, WriteChecks) {
    ASSERT_EQ(MissingTools({"qemu-img", "sfdisk", "sgdisk", "mkfs.fat"}), "");
    Fixture f = CachedFixture(RawLayout::MbrOne, "vhdx", 1);
    ASSERT_EQ(f.Error, "");
    HostFile file;
    ASSERT_TRUE(HostFileOpen(&file, f.Image, true));
    VdIoOps io = HostFileOps(&file);
    VdDisk *disk = nullptr;
    ASSERT_EQ(VdParseHeaders(&io, &disk), VD_OK);
    UCHAR sector[1024] = {};
    EXPECT_EQ(VdWriteAt(disk, 256, sector, 512), VD_BAD_ARGUMENT);
    EXPECT_EQ(VdWriteAt(disk, 0, sector, 100), VD_BAD_ARGUMENT);
    EXPECT_EQ(VdWriteAt(disk, disk->VirtualSize, sector, 512), VD_OUTSIDE);
    EXPECT_EQ(VdWriteAt(disk, 0, sector, 0), VD_OK);
    EXPECT_EQ(file.Writes, 0u);
    UCHAR zero = 1;
    EXPECT_EQ(VdIsRangeZero(disk, 9ull << 20, 1 << 20, &zero), VD_OK);
    EXPECT_EQ(zero, 1);
    EXPECT_EQ(VdIsRangeZero(disk, 4ull << 20, 1 << 20, &zero), VD_OK);
    EXPECT_EQ(zero, 0);
    EXPECT_EQ(VdCheckVirtualSize(disk, disk->VirtualSize + 100), VD_BAD_ARGUMENT);
    EXPECT_EQ(VdCheckVirtualSize(disk, (4ull << 40) + 512), VD_TOO_LARGE);
    VdFree(disk);
    HostFileClose(&file);
}

} // namespace
