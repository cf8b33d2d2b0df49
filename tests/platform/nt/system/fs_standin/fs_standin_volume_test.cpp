// The disk file systems' stand-in mounts on a formatted disk at the first open of a file
// on it and reports the file system's name, label, serial and size; a disk whose boot
// sector is damaged stays unmounted and its opens reach the disk itself.
#include "disk_image_fixture.h"

namespace {

struct Format {
    const char *Tool;
    std::string Command;
    size_t Size;
    std::u16string Name;
    std::u16string Label;
    size_t SerialAt; // in the boot sector
    bool FreeCounted;
};

const Format Formats[] = {
    {"mkfs.fat", "mkfs.fat -F 12 -n SMALL %s", 2 << 20, u"FAT", u"SMALL", 39, true},
    {"mkfs.fat", "mkfs.fat -F 16 -n MIDDLE %s", 16 << 20, u"FAT", u"MIDDLE", 39, true},
    {"mkfs.fat", "mkfs.fat -F 32 -s 1 -n LARGE %s", 40 << 20, u"FAT32", u"LARGE", 67, true},
    {"mkfs.fat", "mkfs.fat -F 16 %s", 16 << 20, u"FAT", u"", 39, true},
    // Sizes at which every FAT entry maps a cluster: the FAT is exactly full.
    {"mkfs.fat", "mkfs.fat -F 12 -n FULL12 %s", 700 << 10, u"FAT", u"FULL12", 39, true},
    {"mkfs.fat", "mkfs.fat -F 32 -s 1 -n FULL32 %s", 74960 << 10, u"FAT32", u"FULL32", 67, true},
    {"mkfs.exfat", "mkfs.exfat -L Exlabel %s", 8 << 20, u"exFAT", u"Exlabel", 100, true},
    {"mkntfs", "mkntfs -F -f -q -L NtfsVolume %s", 8 << 20, u"NTFS", u"NtfsVolume", 72, false},
};

class FsStandinVolumeTest : public DiskImageTest, public ::testing::WithParamInterface<Format> {};

TEST_P(FsStandinVolumeTest, ReportsNameLabelSerialAndSize) {
    const Format &format = GetParam();
    if (!HaveTool(format.Tool))
        GTEST_SKIP() << format.Tool << " is not installed";
    Bytes image = FormattedImage(format.Command, format.Size);
    ASSERT_FALSE(image.empty()) << format.Command;
    Disks()[Disk].Image = image;

    HANDLE root = nullptr;
    ASSERT_EQ(Open(u"\\", FILE_READ_DATA, &root), STATUS_SUCCESS);
    EXPECT_TRUE(Mounted());
    EXPECT_EQ(Disks()[Disk].Creates, 0u);
    Bytes record;
    ASSERT_EQ(Query(root, FileFsVolumeInformation, &record), STATUS_SUCCESS);
    EXPECT_EQ(Text(record, 12, 18), format.Label);
    ULONG serial = 0, expected = 0;
    std::memcpy(&serial, record.data() + 8, 4);
    std::memcpy(&expected, image.data() + format.SerialAt, 4);
    EXPECT_EQ(serial, expected);
    ASSERT_EQ(Query(root, FileFsAttributeInformation, &record), STATUS_SUCCESS);
    EXPECT_EQ(Text(record, 8, 12), format.Name);
    LONG component = 0;
    std::memcpy(&component, record.data() + 4, 4);
    EXPECT_EQ(component, 255);

    ASSERT_EQ(Query(root, FileFsFullSizeInformation, &record), STATUS_SUCCESS);
    FILE_FS_FULL_SIZE_INFORMATION size;
    std::memcpy(&size, record.data(), sizeof(size));
    ULONGLONG bytes =
        (ULONGLONG)size.TotalAllocationUnits.QuadPart * size.SectorsPerAllocationUnit * size.BytesPerSector;
    EXPECT_EQ(size.BytesPerSector, 512u);
    EXPECT_LE(bytes, format.Size);
    EXPECT_GT(bytes, format.Size / 2);
    if (format.FreeCounted) {
        // A fresh volume: nearly all clusters are free, and never more than there are.
        EXPECT_LE(size.ActualAvailableAllocationUnits.QuadPart, size.TotalAllocationUnits.QuadPart);
        EXPECT_GT(size.ActualAvailableAllocationUnits.QuadPart * 10, size.TotalAllocationUnits.QuadPart * 8);
    } else {
        EXPECT_EQ(size.ActualAvailableAllocationUnits.QuadPart, 0);
    }
    // Files are not served.
    HANDLE file = nullptr;
    EXPECT_EQ(Open(u"\\file.txt", FILE_READ_DATA, &file), STATUS_INVALID_DEVICE_REQUEST);
    ZwClose(root);
}

INSTANTIATE_TEST_SUITE_P(Formats, FsStandinVolumeTest, ::testing::ValuesIn(Formats));

// A damaged field of a formatted boot sector (or MFT record).
struct Damage {
    const char *Tool;
    std::string Command;
    size_t Size;
    size_t At;
    UCHAR Value;
    bool Mounts; // damage outside the boot sector: mounted, without a label
};

const Damage Damages[] = {
    {"mkfs.fat", "mkfs.fat -F 16 -n LABEL %s", 16 << 20, 12, 0, false}, // bytes per sector
    {"mkfs.fat", "mkfs.fat -F 16 -n LABEL %s", 16 << 20, 13, 3, false}, // sectors per cluster
    {"mkfs.fat", "mkfs.fat -F 32 -s 1 %s", 40 << 20, 47, 0x7F, false},  // root cluster beyond the volume
    {"mkfs.fat", "mkfs.fat -F 16 %s", 16 << 20, 511, 0, false},         // signature
    {"mkfs.exfat", "mkfs.exfat %s", 8 << 20, 99, 0x7F, false},          // root cluster
    {"mkfs.exfat", "mkfs.exfat %s", 8 << 20, 108, 30, false},           // sector shift
    {"mkntfs", "mkntfs -F -f -q -L X %s", 8 << 20, 64, 0x40, false},    // MFT record size
    {"mkntfs", "mkntfs -F -f -q -L X %s", 8 << 20, 48, 0xFF, false},    // MFT beyond the volume
};

class FsStandinDamageTest : public DiskImageTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(FsStandinDamageTest, DamagedBootSectorIsNotMounted) {
    const Damage &damage = GetParam();
    if (!HaveTool(damage.Tool))
        GTEST_SKIP() << damage.Tool << " is not installed";
    Bytes image = FormattedImage(damage.Command, damage.Size);
    ASSERT_FALSE(image.empty()) << damage.Command;
    image[damage.At] = damage.Value;
    if (damage.At == 48) // all bytes of the MFT's cluster number
        std::memset(&image[48], 0x7F, 8);
    Disks()[Disk].Image = image;

    HANDLE root = nullptr;
    ASSERT_EQ(Open(u"\\", FILE_READ_DATA, &root), STATUS_SUCCESS);
    EXPECT_FALSE(Mounted());
    EXPECT_EQ(Disks()[Disk].Creates, 1u); // the open went to the disk, raw
    Bytes record;
    EXPECT_EQ(Query(root, FileFsVolumeInformation, &record), STATUS_INVALID_DEVICE_REQUEST);
    ZwClose(root);
}

INSTANTIATE_TEST_SUITE_P(Damages, FsStandinDamageTest, ::testing::ValuesIn(Damages));

// A damaged $Volume record leaves the volume mounted without a label.
TEST_F(DiskImageTest, NtfsWithDamagedVolumeRecordHasNoLabel) {
    if (!HaveTool("mkntfs"))
        GTEST_SKIP() << "mkntfs is not installed";
    Bytes image = FormattedImage("mkntfs -F -f -q -L Named %s", 8 << 20);
    ASSERT_FALSE(image.empty());
    ULONGLONG cluster = (ULONGLONG)(image[11] | image[12] << 8) * image[13];
    ULONGLONG mft = 0;
    std::memcpy(&mft, &image[48], 8);
    size_t volumeRecord = (size_t)(mft * cluster + 3 * 1024);
    ASSERT_EQ(std::memcmp(&image[volumeRecord], "FILE", 4), 0);
    image[volumeRecord + 510] ^= 0xFF; // the first sector's update sequence no longer matches
    Disks()[Disk].Image = image;

    HANDLE root = nullptr;
    ASSERT_EQ(Open(u"\\", FILE_READ_DATA, &root), STATUS_SUCCESS);
    EXPECT_TRUE(Mounted());
    Bytes record;
    ASSERT_EQ(Query(root, FileFsVolumeInformation, &record), STATUS_SUCCESS);
    EXPECT_EQ(Text(record, 12, 18), u"");
    ZwClose(root);
}

} // namespace
