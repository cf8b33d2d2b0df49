// Volumes loaded from VHD and VHDX files saved back into them, in full and only what changed;
// volumes written into new VHDX files; formatted VHDX files created; and volumes grown with
// their virtual disk. Every file is checked and read back by qemu-img.
#include "vdisk_fixture.h"

#include <algorithm>

#include "formatting/format_store.h"
#include "image/image_save.h"
#include "image/image_vdisk_save.h"
#include "protocol/bit_words.h"
#include "store/dirty_map.h"
#include "crc32c.h"
#include "vd_bytes.h"
#include "vd_context.h"

namespace {

class ImageVdiskSaveTest : public VdiskImageTest {
protected:
    ULONGLONG FileSize(const std::string &name) { return (ULONGLONG)Stat(name).st_size; }
    bool Dirty(TvBackend *b) {
        ULONGLONG run = 0, count = 0;
        return StoreDirtyMapFindSet(StoreGetDirtyMap(b->store), 0, &run, &count) != STATUS_RANGE_NOT_FOUND;
    }
};

struct Kind {
    const char *Convert; // for Convert
    const char *Qemu;    // qemu-img's name of the format
};
const Kind kKinds[] = {{"vhdx", "vhdx"}, {"vpc", "vpc"}, {"vpc-fixed", "vpc"}};

TEST_F(ImageVdiskSaveTest, SavesIntoTheOwnFileKeepItsFormat) {
    MakeRaw("src.raw");
    for (const Kind &k : kKinds) {
        SCOPED_TRACE(k.Convert);
        std::string image = std::string(k.Convert) + ".img";
        ASSERT_TRUE(Convert("src.raw", k.Convert, image));
        auto expected = ReadFile("src.raw");
        TvBackend *b = Load(kDynamic, image);
        ASSERT_NE(b, nullptr);

        // Only what changed: a sector into an empty region and one into data.
        auto one = Pattern(512, 4), two = Pattern(4096, 5);
        ASSERT_EQ(Write(b, 20 * kMiB, one), STATUS_SUCCESS);
        ASSERT_EQ(Write(b, 2 * kMiB + 8192, two), STATUS_SUCCESS);
        std::copy(one.begin(), one.end(), expected.begin() + 20 * kMiB);
        std::copy(two.begin(), two.end(), expected.begin() + 2 * kMiB + 8192);
        ULONGLONG before = FileSize(image);
        ASSERT_NE(b->virtualDisk, nullptr);
        ULONGLONG blockSize = static_cast<VdContext *>(b->virtualDisk)->BlockSize;
        struct stat was = Stat(image);
        ASSERT_EQ(ImgSaveImage(b, TV_SAVE_INCREMENTAL, nullptr), STATUS_SUCCESS);
        EXPECT_FALSE(Dirty(b));
        EXPECT_TRUE(QemuAccepts(image, k.Qemu));
        EXPECT_TRUE(QemuRaw(image, k.Qemu) == expected);
        // Written in place, not into a copy; no journal is left beside it.
        EXPECT_EQ(Stat(image).st_ino, was.st_ino);
        EXPECT_FALSE(std::filesystem::exists(Host(image + ".tvjournal")));
        // A VHD writes its blocks in place, at most one new with its bitmap; a VHDX gives the block
        // it changes new space too.
        bool vhdx = std::string(k.Qemu) == "vhdx";
        EXPECT_LE(FileSize(image), before + (vhdx ? 2 * blockSize : 2 * kMiB + 4096));
        EXPECT_NE(b->virtualDisk, nullptr); // kept for the next save

        // Nothing changed since: the file is left as it is.
        auto saved = ReadFile(image);
        ASSERT_EQ(ImgSaveImage(b, TV_SAVE_INCREMENTAL, nullptr), STATUS_SUCCESS);
        EXPECT_TRUE(ReadFile(image) == saved);

        // Everything, after the first data region was zeroed: a dynamic disk lets its block go, a
        // fixed one gets zeros where the volume never held data.
        ASSERT_EQ(Write(b, 2 * kMiB, std::vector<UCHAR>(2 * kMiB, 0)), STATUS_SUCCESS);
        std::fill(expected.begin() + 2 * kMiB, expected.begin() + 4 * kMiB, 0);
        ASSERT_EQ(ImgSaveImage(b, TV_SAVE_AUTOMATIC, nullptr), STATUS_SUCCESS);
        EXPECT_TRUE(QemuAccepts(image, k.Qemu));
        EXPECT_TRUE(QemuRaw(image, k.Qemu) == expected);
        if (std::string(k.Convert) != "vpc-fixed") {
            EXPECT_LT(FileSize(image), saved.size());
        }
        // A fresh load sees the saved volume.
        ImgReleaseBackend(&backends_.back());
        backends_.pop_back();
        TvBackend *again = Load(kDynamic, image);
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(Contents(again) == expected);
    }
}

// A full save into the own file starts from a copy of the file without the blocks' data it writes
// again: what lies in the disk outside the volume's partition, in blocks the partition shares and in
// blocks of their own, stays.
TEST_F(ImageVdiskSaveTest, FullSaveKeepsWhatLiesOutsideThePartition) {
    constexpr ULONGLONG kStart = kMiB, kLength = 20 * kMiB; // blocks 0 and 10 lie partly outside
    MakeFile("disk.raw", kDisk);
    std::vector<UCHAR> mbr(512, 0);
    UCHAR *entry = mbr.data() + 446;
    entry[4] = 0x07;
    VdPutLe32(entry + 8, (ULONG)(kStart / 512));
    VdPutLe32(entry + 12, (ULONG)(kLength / 512));
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    WriteAt("disk.raw", 0, mbr);
    WriteAt("disk.raw", 64 * 1024, Pattern(4096, 1));                     // before the partition
    WriteAt("disk.raw", kStart + 3 * kMiB, Pattern(8192, 2));             // in it
    WriteAt("disk.raw", kStart + kLength + 512 * 1024, Pattern(4096, 3)); // after it, in its last block
    WriteAt("disk.raw", kDisk - 8192, Pattern(8192, 4));                  // in a block of its own
    for (const Kind &k : kKinds) {
        SCOPED_TRACE(k.Convert);
        std::string image = std::string(k.Convert) + ".img";
        ASSERT_TRUE(Convert("disk.raw", k.Convert, image));
        TvBackend *b = Load(kDynamic, image);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(StoreGetSize(b->store), kLength);
        auto expected = ReadFile("disk.raw");
        auto first = Pattern(4096, 5), last = Pattern(4096, 6);
        ASSERT_EQ(Write(b, 0, first), STATUS_SUCCESS);
        ASSERT_EQ(Write(b, kLength - 4096, last), STATUS_SUCCESS);
        ASSERT_EQ(Write(b, 3 * kMiB, std::vector<UCHAR>(8192, 0)), STATUS_SUCCESS);
        std::copy(first.begin(), first.end(), expected.begin() + kStart);
        std::copy(last.begin(), last.end(), expected.begin() + kStart + kLength - 4096);
        std::fill(expected.begin() + kStart + 3 * kMiB, expected.begin() + kStart + 3 * kMiB + 8192, 0);
        struct stat was = Stat(image);
        ASSERT_EQ(ImgSaveImage(b, 0, nullptr), STATUS_SUCCESS);
        EXPECT_NE(Stat(image).st_ino, was.st_ino); // a new file took the old one's place
        EXPECT_TRUE(QemuAccepts(image, k.Qemu));
        EXPECT_TRUE(QemuRaw(image, k.Qemu) == expected);
        // The next full save starts from the file the first one made.
        ASSERT_EQ(ImgSaveImage(b, 0, nullptr), STATUS_SUCCESS);
        EXPECT_TRUE(QemuRaw(image, k.Qemu) == expected);
    }
}

TEST_F(ImageVdiskSaveTest, NewVhdxHoldsTheVolumeAtTwoMiB) {
    MakeRaw("src.raw");
    ASSERT_TRUE(Convert("src.raw", "vpc", "a.vhd"));
    TvBackend *b = Load(kDynamic, "a.vhd");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ImgSaveImage(b, TV_SAVE_NEW_VHDX, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ImgSaveImage(b, TV_SAVE_NEW_VHDX | TV_SAVE_INCREMENTAL, Nt("n.vhdx")), STATUS_INVALID_PARAMETER);
    EXPECT_FALSE(std::filesystem::exists(Host("n.vhdx")));
    ASSERT_EQ(ImgSaveImage(b, TV_SAVE_NEW_VHDX, Nt("n.vhdx")), STATUS_SUCCESS);
    EXPECT_TRUE(QemuAccepts("n.vhdx", "vhdx"));
    auto disk = QemuRaw("n.vhdx", "vhdx");
    ASSERT_EQ(disk.size(), kDisk + 2 * kMiB);
    auto raw = ReadFile("src.raw");
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), disk.begin() + 2 * kMiB));
    EXPECT_EQ(disk[446 + 4], 0x07); // no FAT in the volume
    EXPECT_EQ(disk[510], 0x55);
    // The volume stays bound to its own image.
    EXPECT_TRUE(RtlEqualUnicodeString(b->imagePath, Nt("a.vhd"), TRUE));

    // A memory volume without image, larger than an MBR partition holds, is refused.
    TvBackend *big = nullptr;
    ULONG problem = 0;
    ASSERT_EQ(ImgCreateBackend(kDynamic, 0, 2ull << 40, nullptr, &big, &problem), STATUS_SUCCESS);
    backends_.push_back(big);
    EXPECT_EQ(ImgSaveImage(big, TV_SAVE_NEW_VHDX, Nt("big.vhdx")), STATUS_FILE_TOO_LARGE);
    EXPECT_FALSE(std::filesystem::exists(Host("big.vhdx")));
}

TEST_F(ImageVdiskSaveTest, CreatedVhdxHoldsAFormattedVolume) {
    struct Case {
        ULONG Spec;
        ULONGLONG Size;
        UCHAR Type;
    } cases[] = {{TV_FS_FAT, 8 * kMiB, 0x0E}, {TV_FS_NTFS, 8 * kMiB, 0x07}}; // FAT32 (0x0C): end to end
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Spec);
        TvBackend *formatted = nullptr;
        ULONG problem = 0;
        ASSERT_EQ(ImgCreateBackend(kDynamic, 0, c.Size, nullptr, &formatted, &problem), STATUS_SUCCESS);
        ASSERT_EQ(FormattingFormatStore(formatted->store, 0, c.Spec, "NEW", 0, 0), STATUS_SUCCESS);
        UCHAR created = 9;
        EXPECT_EQ(ImgCreateVirtualDiskFile(Nt("c.vhdx"), formatted, &created), STATUS_SUCCESS);
        ImgReleaseBackend(&formatted);
        EXPECT_EQ(created, 1);
        EXPECT_TRUE(QemuAccepts("c.vhdx", "vhdx"));
        auto disk = QemuRaw("c.vhdx", "vhdx");
        ASSERT_EQ(disk.size(), c.Size + 2 * kMiB);
        EXPECT_EQ(disk[446 + 4], c.Type);
        EXPECT_EQ(VdLe32(&disk[446 + 8]), 4096u);
        EXPECT_EQ(VdLe32(&disk[446 + 12]), c.Size / 512);
        TvBackend *b = Load(kDynamic, "c.vhdx");
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(StoreGetSize(b->store), c.Size);
        // Its MBR partition holds 2 TiB - 512 at most, and the store grows by whole 2 MiB.
        EXPECT_EQ(ImgCheckVirtualDiskGrowth(b, (2ull << 40) - 2 * kMiB), STATUS_SUCCESS);
        EXPECT_EQ(ImgCheckVirtualDiskGrowth(b, (2ull << 40) - 512), STATUS_FILE_TOO_LARGE);
        EXPECT_EQ(ImgCheckVirtualDiskGrowth(b, (2ull << 40) - 1024), STATUS_FILE_TOO_LARGE);
        ImgReleaseBackend(&backends_.back());
        backends_.pop_back();
    }
    UCHAR created = 9;
    EXPECT_EQ(ImgCreateVirtualDiskFile(Nt("none.vhdx"), nullptr, &created), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(created, 0);
    EXPECT_FALSE(std::filesystem::exists(Host("none.vhdx")));
}

// A volume grows only as far as its disk can follow; the next save grows the disk.
TEST_F(ImageVdiskSaveTest, ResizedVolumeGrowsItsDiskAtTheNextSave) {
    MakeRaw("src.raw");
    ASSERT_TRUE(Convert("src.raw", "vpc", "dyn.vhd"));
    TvBackend *dynamic = Load(kDynamic, "dyn.vhd");
    ASSERT_NE(dynamic, nullptr);
    EXPECT_EQ(ImgCheckVirtualDiskGrowth(dynamic, kDisk + 2 * kMiB), STATUS_NOT_SUPPORTED); // its table is full
    EXPECT_EQ(ImgCheckVirtualDiskGrowth(dynamic, kDisk + 100), STATUS_INVALID_PARAMETER);

    for (const Kind &k : {kKinds[0], kKinds[2]}) {
        SCOPED_TRACE(k.Convert);
        std::string image = std::string(k.Convert) + ".img";
        ASSERT_TRUE(Convert("src.raw", k.Convert, image));
        TvBackend *b = Load(kDynamic, image);
        ASSERT_NE(b, nullptr);
        if (std::string(k.Qemu) == "vpc") {
            EXPECT_EQ(ImgCheckVirtualDiskGrowth(b, 0x1FE00000000ull), STATUS_SUCCESS);
            EXPECT_EQ(ImgCheckVirtualDiskGrowth(b, 0x1FE00000000ull + 2 * kMiB), STATUS_FILE_TOO_LARGE);
        }
        const ULONGLONG grown = kDisk + 6 * kMiB;
        ASSERT_EQ(ImgCheckVirtualDiskGrowth(b, grown), STATUS_SUCCESS);
        ASSERT_EQ(StoreResize(b->store, grown), STATUS_SUCCESS);
        auto tail = Pattern(4096, 7);
        ASSERT_EQ(Write(b, grown - 4096, tail), STATUS_SUCCESS);
        ASSERT_EQ(ImgSaveImage(b, TV_SAVE_INCREMENTAL, nullptr), STATUS_SUCCESS);
        EXPECT_TRUE(QemuAccepts(image, k.Qemu));
        auto expected = ReadFile("src.raw");
        expected.resize(grown, 0);
        std::copy(tail.begin(), tail.end(), expected.end() - 4096);
        EXPECT_TRUE(QemuRaw(image, k.Qemu) == expected);
    }
}

// A VHDX without a log cannot be saved in place: an incremental save goes through a copy, in full.
TEST_F(ImageVdiskSaveTest, AVhdxWithoutALogIsSavedThroughACopy) {
    MakeRaw("src.raw");
    ASSERT_TRUE(Convert("src.raw", "vhdx", "nolog.vhdx"));
    for (ULONGLONG at : {64 * 1024ull, 128 * 1024ull}) {
        std::vector<UCHAR> header = ReadAt("nolog.vhdx", at, 4096);
        VdPutLe32(header.data() + 68, 0);
        VdPutLe32(header.data() + 4, VdCrc32cOfStructure(header.data(), 4096, 4));
        WriteAt("nolog.vhdx", at, header);
    }
    TvBackend *b = Load(kDynamic, "nolog.vhdx");
    ASSERT_NE(b, nullptr);
    auto expected = ReadFile("src.raw");
    auto change = Pattern(4096, 9);
    ASSERT_EQ(Write(b, 6 * kMiB, change), STATUS_SUCCESS);
    std::copy(change.begin(), change.end(), expected.begin() + 6 * kMiB);
    struct stat was = Stat("nolog.vhdx");
    ASSERT_EQ(ImgSaveImage(b, TV_SAVE_INCREMENTAL, nullptr), STATUS_SUCCESS);
    EXPECT_NE(Stat("nolog.vhdx").st_ino, was.st_ino);
    EXPECT_FALSE(Dirty(b));
    ImgReleaseBackend(&backends_.back());
    backends_.pop_back();
    TvBackend *again = Load(kDynamic, "nolog.vhdx");
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(Contents(again) == expected);
}

} // namespace
