// Memory volumes loaded from VHD and VHDX files made at test time with qemu-img from a raw
// source: the store holds exactly the raw bytes, only where they are not zero; refusals
// keep the file; saves never overwrite another virtual disk.
#include "vdisk_fixture.h"

#include <cstdlib>

#include "image/image_save.h"
#include "protocol/bit_words.h"
#include "store/dirty_map.h"

namespace {

using ImageVdiskTest = VdiskImageTest;

// Each format is loaded twice from one unchanged file, with the dynamic flags and with the full
// ones, and both loads must give the same volume bytes.
TEST_F(ImageVdiskTest, LoadGivesTheRawBytesAndChunksOnlyWhereData) {
    MakeRaw("src.raw");
    const auto raw = ReadFile("src.raw");
    struct Case {
        const char *format;
        LONG kind;
    } cases[] = {{"vhdx", IMG_BACKEND_FROM_VHDX}, {"vpc", IMG_BACKEND_FROM_VHD}, {"vpc-fixed", IMG_BACKEND_FROM_VHD}};
    for (const Case &c : cases) {
        std::string image = std::string(c.format) + ".img";
        ASSERT_TRUE(Convert("src.raw", c.format, image)) << c.format;
        const auto before = ReadFile(image);
        for (ULONG flags : {kDynamic, kFull}) {
            TvBackend *b = Load(flags, image);
            ASSERT_NE(b, nullptr) << c.format;
            // Both format flags are masked in, so a backend that carries the wrong one, or both,
            // fails as well.
            EXPECT_EQ(b->flags & (IMG_BACKEND_FROM_VHD | IMG_BACKEND_FROM_VHDX), c.kind) << c.format;
            EXPECT_EQ(StoreGetSize(b->store), kDisk) << c.format;
            EXPECT_TRUE(Contents(b) == raw) << c.format << " " << flags;
            // The chunk count is checked for the dynamic load only: the zero ranges of the source
            // must take no chunks there.
            if (flags == kDynamic) {
                EXPECT_EQ(Chunks(b), 3u) << c.format;
            }
            // A load must leave the dirty map empty, or the next incremental save would write back
            // data that the file already holds.
            ULONGLONG run = 0, count = 0;
            EXPECT_EQ(StoreDirtyMapFindSet(StoreGetDirtyMap(b->store), 0, &run, &count), STATUS_RANGE_NOT_FOUND);
            // Each backend is released and dropped from the fixture's list before the next load,
            // so that the memory count after the loops can reach zero.
            ImgReleaseBackend(&backends_.back());
            backends_.pop_back();
        }
        EXPECT_EQ(ReadFile(image), before) << c.format;
    }
    EXPECT_EQ(StatsAllocatedMemory, 0);
}

TEST_F(ImageVdiskTest, TheDataPartitionIsTheVolume) {
    MakeRaw("part.raw");
    // sfdisk counts in 512-byte sectors: start 2048 is 1 MiB and size 16384 is 8 MiB, so the
    // volume must be bytes 1 MiB to 9 MiB of the disk. The sbin directories are added because
    // sfdisk is often not on a user's PATH.
    std::string layout = "echo 'start=2048, size=16384, type=7' | PATH=\"$PATH:/usr/sbin:/sbin\" sfdisk -q '" +
                         Host("part.raw") + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(layout.c_str()), 0);
    ASSERT_TRUE(Convert("part.raw", "vhdx", "part.vhdx"));
    TvBackend *b = Load(kDynamic, "part.vhdx");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->virtualDiskOffset, kMiB);
    EXPECT_EQ(StoreGetSize(b->store), 8 * kMiB);
    auto raw = ReadFile("part.raw");
    EXPECT_TRUE(Contents(b) == std::vector<UCHAR>(raw.begin() + kMiB, raw.begin() + 9 * kMiB));
}

TEST_F(ImageVdiskTest, RefusalsKeepTheFile) {
    MakeRaw("src.raw");
    ASSERT_TRUE(Convert("src.raw", "vhdx", "a.vhdx"));
    ASSERT_TRUE(Convert("src.raw", "vpc-fixed", "bad.vhd"));
    auto damaged = ReadFile("bad.vhd");
    // The footer is the last 512 bytes of a VHD and its checksum starts at byte 64; flipping one
    // bit there breaks it. A fixed VHD has no second footer at its start, as a dynamic one has, to
    // fall back on.
    WriteAt("bad.vhd", damaged.size() - 512 + 64, {(UCHAR)(damaged[damaged.size() - 512 + 64] ^ 1)});
    struct Case {
        const char *name;
        const char *file;
        ULONG flags;
        NTSTATUS status;
        ULONG problem;
    } cases[] = {
        {"data left in the file", "a.vhdx", 0, STATUS_NOT_SUPPORTED, TV_PROBLEM_NOT_NATIVE_IMAGE},
        {"hard-disk emulation", "a.vhdx", kDynamic | TV_MOUNT_HARD_DISK, STATUS_NOT_SUPPORTED,
         TV_PROBLEM_HARD_DISK_FROM_VHD},
        {"footer checksum", "bad.vhd", kDynamic, STATUS_FILE_CORRUPT_ERROR, TV_PROBLEM_DAMAGED},
    };
    for (const Case &c : cases) {
        auto before = ReadFile(c.file);
        // Neither 99 nor a status of 0 is an expected result, so a refusal that fails to report
        // its reason is noticed.
        ULONG problem = 99;
        NTSTATUS status = 0;
        EXPECT_EQ(Load(c.flags, c.file, &problem, &status), nullptr) << c.name;
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(problem, c.problem) << c.name;
        EXPECT_EQ(ReadFile(c.file), before) << c.name;
    }
    // No backend was handed out to release, so a refused load must itself free what it allocated.
    EXPECT_EQ(StatsAllocatedMemory, 0);
}

TEST_F(ImageVdiskTest, SavesNeverOverwriteAVirtualDisk) {
    MakeRaw("src.raw");
    ASSERT_TRUE(Convert("src.raw", "vhdx", "a.vhdx"));
    ASSERT_TRUE(Convert("src.raw", "vpc", "other.vhd"));
    const auto vhdx = ReadFile("a.vhdx");
    const auto vhd = ReadFile("other.vhd");
    TvBackend *b = Load(kDynamic, "a.vhdx");
    ASSERT_NE(b, nullptr);
    auto data = Pattern(4096, 9);
    // This change exists only in memory, so the later comparisons can tell the volume from the
    // file it came from.
    ASSERT_EQ(Write(b, 20 * kMiB, data), STATUS_SUCCESS);
    // Into its own file it is saved as a virtual disk (image_vdisk_save_test.cpp).
    EXPECT_EQ(ImgSaveImage(b, 0, Nt("other.vhd")), STATUS_NOT_SUPPORTED);
    // The refused save must touch neither its target nor the volume's own file.
    EXPECT_EQ(ReadFile("a.vhdx"), vhdx);
    EXPECT_EQ(ReadFile("other.vhd"), vhd);
    // Elsewhere it is saved whole, even when asked for the changes only.
    ASSERT_EQ(ImgSaveImage(b, TV_SAVE_INCREMENTAL, Nt("copy.img")), STATUS_SUCCESS);
    auto expected = ReadFile("src.raw");
    std::copy(data.begin(), data.end(), expected.begin() + 20 * kMiB);
    auto copy = ReadFile("copy.img");
    // The native image is a 4096-byte header followed by the whole volume; a save of the changes
    // alone would lack the source's data.
    ASSERT_EQ(copy.size(), 4096 + kDisk);
    EXPECT_TRUE(std::vector<UCHAR>(copy.begin() + 4096, copy.end()) == expected);

    // A load-only mount keeps neither the virtual disk nor a file handle, yet its contents must be
    // complete.
    TvBackend *once = Load(kDynamic | TV_MOUNT_LOAD_ONLY, "other.vhd");
    ASSERT_NE(once, nullptr);
    EXPECT_EQ(once->virtualDisk, nullptr);
    EXPECT_EQ(once->imageHandle, nullptr);
    EXPECT_TRUE(Contents(once) == ReadFile("src.raw"));
}

} // namespace
