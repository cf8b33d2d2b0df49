// Disk definitions without an engine: file-system names and specifications, labels, folder
// lines, size limits, image sizes and raw-image checks, problem texts and message formatting.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "disk_limits.h"
#include "image_status.h"
#include "test_files.h"
#include "user_volume.h"
#include "volume_error.h"

namespace mgr {
namespace {

// Most cases pass literal values straight to the definition functions, while the ImageFiles
// fixture writes images into a temporary folder for the checks that read bytes from disk. There
// Make lays out a zero-filled file and Entry supplies partition entries to place in it. Several
// functions answer through reference parameters reused from call to call, so an expectation
// belongs to the call just above it. Messages are compared word for word, so a changed text has to
// change here as well.
TEST(Definitions, LabelsLoseReservedCharactersAndAreCutByWholeCharacters) {
    EXPECT_EQ(SanitizeVolumeLabel(fsFAT32, "A:B.C"), "A_B_C");
    // Sixteen reserved characters go in and become underscores, and the 11-byte limit of FAT32
    // leaves eleven of them.
    EXPECT_EQ(SanitizeVolumeLabel(fsFAT32, "\"+,./:;<=>?[\\]|*"), "___________");
    EXPECT_EQ(SanitizeVolumeLabel(fsNTFS, "*star*"), "*star*");
    std::string forty(40, 'x');
    EXPECT_EQ(SanitizeVolumeLabel(fsNTFS, forty).size(), 32u);
    EXPECT_EQ(SanitizeVolumeLabel(fsExFAT, forty).size(), 11u);
    EXPECT_EQ(SanitizeVolumeLabel(fsRAW, "ANY"), "");
    // Ten ASCII letters and an "é" (two bytes) do not fit 11 bytes: the "é" goes whole.
    EXPECT_EQ(SanitizeVolumeLabel(fsFAT, "ABCDEFGHIJ\u00e9"), "ABCDEFGHIJ");
    EXPECT_EQ(SanitizeVolumeLabel(fsFAT, "ABCDEFGHI\u00e9"), "ABCDEFGHI\u00e9");
    // 30 letters and the three bytes of the euro sign make 33, one over the 32 NTFS allows, so the
    // sign goes whole and 30 bytes remain.
    EXPECT_EQ(SanitizeVolumeLabel(fsNTFS, std::string(30, 'a') + "\u20ac"), std::string(30, 'a'));
}

TEST(Definitions, FileSystemNamesAndSpecifications) {
    TFileSystem fs = fsFAT;
    EXPECT_TRUE(FileSystemFromName("", fs));
    EXPECT_EQ(fs, fsRAW);
    EXPECT_TRUE(FileSystemFromName("ntfs", fs));
    EXPECT_EQ(fs, fsNTFS);
    EXPECT_TRUE(FileSystemFromName("EXFAT", fs));
    EXPECT_EQ(fs, fsExFAT);
    EXPECT_FALSE(FileSystemFromName("ext4", fs));
    TUserVolume disk;
    disk.FileSystem = fsNTFS;
    EXPECT_EQ(GetFormatSpec(disk), 3u);
    disk.ClusterSize = 4096;
    // The upper 16 bits hold the cluster size as a power of two and the lower 16 the file system:
    // 4096 is 2 to the 12th, and NTFS is 3.
    EXPECT_EQ(GetFormatSpec(disk), (12u << 16) | 3u);
    disk.ClusterSize = 5000; // nearest power of two: 4096
    EXPECT_EQ(GetFormatSpec(disk) >> 16, 12u);
    EXPECT_TRUE(disk.HasLetter("") == false);
    disk.SetLetter(u'r');
    EXPECT_EQ(disk.Letter, u'R');
    EXPECT_TRUE(disk.HasLetter("r:\\"));
    EXPECT_EQ(disk.GetRootPath(), "R:\\");
    EXPECT_EQ(disk.GetCaption(), "R:");
}

TEST(Definitions, FolderLinesStayInsideTheDrive) {
    for (const char *good : {"Docs", "Docs\\Old", "Music\\2024\\Live", "a b"})
        EXPECT_TRUE(IsSafeFolder(good)) << good;
    // A backslash is the separator; a . or .. part refuses the whole line, even where, as in
    // x\.\y, it would stay inside the drive.
    for (const char *bad :
         {"", "..", "Docs\\..\\..", "\\Docs", "Docs/Old", "/etc", "C:\\x", "a\\\\b", ".", "a|b", "a*", "x\\.\\y"})
        EXPECT_FALSE(IsSafeFolder(bad)) << bad;
}

TEST(Definitions, SizeLimitsPerFileSystem) {
    EXPECT_EQ(FormatSize(64 * kMiB), "64 MB");
    // The unit changes at 1024 of the smaller one: 1536 / 1024 gives 1.5 GB, while 1023 MB on the
    // next line stays in megabytes.
    EXPECT_EQ(FormatSize(1536 * kMiB), "1.5 GB");
    EXPECT_EQ(FormatSize(1023 * kMiB), "1023 MB");
    EXPECT_EQ(FormatSize(kGiB), "1 GB");
    EXPECT_EQ(FormatSize(1ull << 40), "1 TB");
    EXPECT_EQ(FormatSize(kLargestDisk), "256 TB");
    try {
        CheckFileSystemSize(fsFAT, 3 * kGiB);
        ADD_FAILURE();
    } catch (const EFormattedError &error) {
        EXPECT_STREQ(error.what(), "FAT requires the disk to be 64 MB to 2 GB in size");
    }
    EXPECT_NO_THROW(CheckFileSystemSize(fsExFAT, 1ull << 40));
    EXPECT_NO_THROW(CheckFileSystemSize(fsRAW, 1));
    EXPECT_THROW(CheckFileSystemSize(fsNTFS, 32 * kMiB), EFormattedError);
}

TEST(Definitions, FormattedTexts) {
    EXPECT_EQ(FormatText("%s and %s", {"a", "b"}), "a and b");
    // Numbered placeholders count from zero, so %1:s takes the second argument and a text can
    // reorder its values.
    EXPECT_EQ(FormatText("%1:s before %0:s", {"a", "b"}), "b before a");
    EXPECT_EQ(FormatText("100%% of %d", {"7"}), "100% of 7");
    EXPECT_EQ(FormatText("%s %s", {"only"}), "only ");
}

class ImageFiles : public ::testing::Test {
protected:
    void SetUp() override { Folder = MakeTempFolder("mgrimg"); }
    void TearDown() override { std::filesystem::remove_all(Folder); }
    // Setting the length first makes the rest read as zeros, so a test states just the bytes that
    // matter; a failed open shows up as the failed ftruncate.
    std::string Make(const std::string &name, uint64_t size,
                     const std::vector<std::pair<uint64_t, std::string>> &bytes = {}) {
        std::string path = Folder + "/" + name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(::ftruncate(fd, (off_t)size), 0);
        for (const auto &[offset, data] : bytes)
            EXPECT_EQ(::pwrite(fd, data.data(), data.size(), (off_t)offset), (ssize_t)data.size());
        ::close(fd);
        return path;
    }
    // Builds a 16-byte MBR partition entry: status at 0, type at 4, first sector at 8 and sector
    // count at 12, copied in host byte order, which matches the on-disk format on little-endian
    // machines.
    static std::string Entry(uint8_t status, uint8_t type, uint32_t start, uint32_t count) {
        std::string entry(16, '\0');
        entry[0] = (char)status;
        entry[4] = (char)type;
        std::memcpy(&entry[8], &start, 4);
        std::memcpy(&entry[12], &count, 4);
        return entry;
    }
    std::string Folder;
};

TEST_F(ImageFiles, RawImageLayouts) {
    const std::string signature = "\x55\xAA";
    bool layout = true;
    std::string message;
    EXPECT_FALSE(CheckRawImage(Folder + "/none", layout, message));
    EXPECT_EQ(message, "File not found");
    // 4608 is the 4096 bytes ahead of the volume plus one 512-byte sector, so this file is one
    // byte short.
    EXPECT_FALSE(CheckRawImage(Make("small", 4607), layout, message));
    EXPECT_EQ(message, "File too small");
    // The return value says whether the image can be used, layout whether it starts with a valid
    // partition table; zeros carry no signature, so the two differ.
    EXPECT_TRUE(CheckRawImage(Make("zeros", 4608), layout, message));
    EXPECT_FALSE(layout);
    EXPECT_TRUE(message.empty());
    const uint64_t table = 4096 + 446;
    std::string one =
        Make("one", 8192,
             {{table, Entry(0x80, 0x07, 2048, 100)}, {table + 16, Entry(0, 0xEE, 0, 5)}, {4096 + 510, signature}});
    EXPECT_TRUE(CheckRawImage(one, layout, message));
    EXPECT_TRUE(layout);
    std::string twoActive = Make(
        "two", 8192,
        {{table, Entry(0x80, 0x07, 2048, 100)}, {table + 16, Entry(0x80, 0x07, 4096, 100)}, {4096 + 510, signature}});
    EXPECT_TRUE(CheckRawImage(twoActive, layout, message));
    EXPECT_FALSE(layout);
    std::string noStart = Make("nostart", 8192, {{table, Entry(0, 0x07, 0, 100)}, {4096 + 510, signature}});
    EXPECT_TRUE(CheckRawImage(noStart, layout, message));
    EXPECT_FALSE(layout);
    std::string badStatus = Make("status", 8192, {{table, Entry(0x10, 0x07, 1, 1)}, {4096 + 510, signature}});
    EXPECT_TRUE(CheckRawImage(badStatus, layout, message));
    EXPECT_FALSE(layout);
}

TEST_F(ImageFiles, DataSizes) {
    // A file without the native header counts as 4096 bytes followed by data, so 1 GiB + 4096
    // yields 1 GiB.
    EXPECT_EQ(GetImageVolumeSize(Make("raw.img", kGiB + 4096)), kGiB);
    EXPECT_EQ(GetImageVolumeSize(Make("tiny.img", 4096)), 0u);
    std::string header(128, '\0');
    uint32_t magic = 0x1D475F3E;
    uint64_t size = 96 * kMiB;
    std::memcpy(&header[0], &magic, 4);
    std::memcpy(&header[88], &size, 8);
    // The size stored at byte 88 wins over the file's length, which alone would give 4096.
    EXPECT_EQ(GetImageVolumeSize(Make("native.img", 4096 + 4096, {{0, header}})), 96 * kMiB);
    EXPECT_EQ(GetImageVolumeSize(Folder + "/missing.vhdx"), 0u);
}

TEST(Definitions, ImageNamesAndProblemTexts) {
    EXPECT_TRUE(IsVhdxFileName("C:\\a\\disk.VhDx"));
    EXPECT_FALSE(IsVhdxFileName("disk.vhd"));
    EXPECT_TRUE(IsVhdFileName("disk.VHD"));
    EXPECT_TRUE(IsVhdFileName("disk.vhdx"));
    EXPECT_FALSE(IsVhdFileName("disk.vhd.img"));
    EXPECT_FALSE(IsVhdFileName("folder.vhd\\disk"));
    EXPECT_EQ(ImageStatusText(0), "Image load succeeded");
    EXPECT_EQ(ImageStatusText(16), "The virtual hard disk is damaged or uses an unsupported feature");
    EXPECT_EQ(ImageStatusText(11), "The virtual hard disk is damaged or uses an unsupported feature");
    // A code without a text of its own is shown in hexadecimal, padded to eight characters: 20 is
    // 0x14.
    EXPECT_EQ(ImageStatusText(20), "      14");
    EXPECT_EQ(ImageStatusShortText(17), "Damaged or unsupported");
    EXPECT_EQ(ImageStatusShortText(7), "Image file could not be opened");
}

TEST(Definitions, SavesAndImagesRefuseVhdNamesBeforeAnythingIsSent) {
    TMemoryVolume volume;
    EXPECT_THROW(volume.Save("C:\\disk.vhd"), EVolumeError);
    volume.HddEmulation = true;
    try {
        volume.Save("C:\\disk.vhdx");
        ADD_FAILURE();
    } catch (const EVolumeError &error) {
        EXPECT_STREQ(error.what(), "A Ardeno with hard disk emulation cannot be saved as a VHDX");
        EXPECT_EQ(error.ErrorCode, 0u);
    }
    volume.HddEmulation = false;
    EXPECT_NO_THROW(volume.Save("C:\\disk.img")); // not opened: nothing happens
    TImageCreator creator;
    creator.FileName = "C:\\new.VHD";
    EXPECT_THROW(creator.Execute(), EVolumeError);
    TVirtualVolume letterless;
    letterless.Letter = u'1';
    EXPECT_THROW(letterless.CheckLetter(), EVolumeError);
}

TEST(Definitions, CreationFlags) {
    TMemoryVolume volume;
    volume.OptionDisk = true;
    volume.Dynamic = true;
    volume.Trim = true;
    EXPECT_EQ(volume.GetCreateFlags(), 0x4u | 0x800u | 0x1000u);
    volume.HddEmulation = true;
    EXPECT_EQ(volume.GetCreateFlags() & 0xB0280u, 0xB0280u);
    volume.ImagePath = "C:\\disk.img";
    volume.NumaSpecified = true;
    // Masks pick out single bits: with an image path and a NUMA node, 0x80000 is absent although
    // HddEmulation is still on, and 0x100 is present.
    EXPECT_EQ(volume.GetCreateFlags() & 0x80000u, 0u);
    EXPECT_NE(volume.GetCreateFlags() & 0x100u, 0u);
}

} // namespace
} // namespace mgr
