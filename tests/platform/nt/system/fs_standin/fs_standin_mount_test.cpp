// Mounting, locking and dismounting a volume of the disk file systems' stand-in: opens of
// the device itself do not mount, a mounted volume's handle reads the disk, a lock is refused while another file is
// open, a dismounted volume mounts again at the next open, and its last files may close together,
// also while the stand-in stops.
#include "disk_image_fixture.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

class FsStandinMountTest : public DiskImageTest {
protected:
    void SetUp() override {
        DiskImageTest::SetUp();
        if (!HaveTool("mkfs.fat"))
            GTEST_SKIP() << "mkfs.fat is not installed";
        Disks()[Disk].Image = FormattedImage("mkfs.fat -F 12 -n LOCKS %s", 2 << 20);
        ASSERT_FALSE(Disks()[Disk].Image.empty());
    }

    // Mounts the volume by an open of its root folder.
    void MountByRoot() {
        HANDLE root = nullptr;
        ASSERT_EQ(Open(u"\\", FILE_READ_DATA, &root), STATUS_SUCCESS);
        ZwClose(root);
        ASSERT_TRUE(Mounted());
    }
};

TEST_F(FsStandinMountTest, OpenOfTheDeviceItselfDoesNotMount) {
    for (ACCESS_MASK access : {FILE_READ_ATTRIBUTES, FILE_READ_DATA}) {
        HANDLE device = nullptr;
        ASSERT_EQ(Open(u"", access, &device), STATUS_SUCCESS);
        EXPECT_FALSE(Mounted());
        ZwClose(device);
    }
    EXPECT_EQ(Disks()[Disk].Creates, 2u);
}

TEST_F(FsStandinMountTest, VolumeHandleOfAMountedVolumeReadsTheDisk) {
    MountByRoot();
    HANDLE attributes = nullptr, volume = nullptr;
    ASSERT_EQ(Open(u"", FILE_READ_ATTRIBUTES, &attributes), STATUS_SUCCESS); // still the disk's own
    EXPECT_EQ(Disks()[Disk].Creates, 1u);
    ASSERT_EQ(Open(u"", FILE_READ_DATA, &volume), STATUS_SUCCESS);
    EXPECT_EQ(Disks()[Disk].Creates, 1u);
    Bytes sector(512);
    IO_STATUS_BLOCK io = {};
    LARGE_INTEGER at;
    at.QuadPart = 0;
    ASSERT_EQ(ZwReadFile(volume, nullptr, nullptr, nullptr, &io, sector.data(), 512, &at, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(sector, Bytes(Disks()[Disk].Image.begin(), Disks()[Disk].Image.begin() + 512));
    EXPECT_EQ(Control(volume, FSCTL_IS_VOLUME_MOUNTED), STATUS_SUCCESS);
    // The disk has no flush of its own (it refuses the request): the volume counts as flushed.
    EXPECT_EQ(ZwFlushBuffersFile(volume, &io), STATUS_SUCCESS);
    ZwClose(volume);
    ZwClose(attributes);
}

TEST_F(FsStandinMountTest, LockIsRefusedWhileAnotherFileIsOpen) {
    MountByRoot();
    HANDLE volume = nullptr, root = nullptr, other = nullptr;
    ASSERT_EQ(Open(u"", FILE_READ_DATA, &volume), STATUS_SUCCESS);
    ASSERT_EQ(Open(u"\\", FILE_READ_DATA, &root), STATUS_SUCCESS);
    EXPECT_EQ(Control(volume, FSCTL_LOCK_VOLUME), STATUS_ACCESS_DENIED);
    ZwClose(root);
    ASSERT_EQ(Control(volume, FSCTL_LOCK_VOLUME), STATUS_SUCCESS);
    EXPECT_TRUE(Disk->Vpb->Flags & VPB_LOCKED);
    EXPECT_EQ(Open(u"\\", FILE_READ_DATA, &other), STATUS_ACCESS_DENIED);
    EXPECT_EQ(Control(volume, FSCTL_LOCK_VOLUME), STATUS_ACCESS_DENIED);
    ASSERT_EQ(Control(volume, FSCTL_UNLOCK_VOLUME), STATUS_SUCCESS);
    EXPECT_EQ(Control(volume, FSCTL_UNLOCK_VOLUME), STATUS_NOT_LOCKED);
    ASSERT_EQ(Open(u"\\", FILE_READ_DATA, &other), STATUS_SUCCESS);
    ZwClose(other);
    // Closing the locking handle releases the lock.
    ASSERT_EQ(Control(volume, FSCTL_LOCK_VOLUME), STATUS_SUCCESS);
    ZwClose(volume);
    ASSERT_EQ(Open(u"\\", FILE_READ_DATA, &other), STATUS_SUCCESS);
    EXPECT_FALSE(Disk->Vpb->Flags & VPB_LOCKED);
    ZwClose(other);
}

TEST_F(FsStandinMountTest, DismountedVolumeMountsAgainAtTheNextOpen) {
    MountByRoot();
    HANDLE volume = nullptr, again = nullptr;
    ASSERT_EQ(Open(u"", FILE_READ_DATA, &volume), STATUS_SUCCESS);
    EXPECT_EQ(Control(volume, FSCTL_IS_VOLUME_MOUNTED), STATUS_SUCCESS);
    PDEVICE_OBJECT first = Disk->Vpb->DeviceObject;
    ASSERT_EQ(Control(volume, FSCTL_LOCK_VOLUME), STATUS_SUCCESS);
    ASSERT_EQ(Control(volume, FSCTL_DISMOUNT_VOLUME), STATUS_SUCCESS);
    EXPECT_FALSE(Mounted());
    // The old handle stays with the dismounted volume.
    EXPECT_EQ(Control(volume, FSCTL_IS_VOLUME_MOUNTED), STATUS_VOLUME_DISMOUNTED);
    Bytes sector(512);
    IO_STATUS_BLOCK io = {};
    LARGE_INTEGER at;
    at.QuadPart = 0;
    EXPECT_EQ(ZwReadFile(volume, nullptr, nullptr, nullptr, &io, sector.data(), 512, &at, nullptr),
              STATUS_VOLUME_DISMOUNTED);

    ASSERT_EQ(Open(u"\\", FILE_READ_DATA, &again), STATUS_SUCCESS);
    EXPECT_TRUE(Mounted());
    EXPECT_NE(Disk->Vpb->DeviceObject, first); // a new volume, while the old one still has a file
    EXPECT_EQ(Control(again, FSCTL_IS_VOLUME_MOUNTED), STATUS_SUCCESS);
    Bytes record;
    ASSERT_EQ(Query(again, FileFsVolumeInformation, &record), STATUS_SUCCESS);
    EXPECT_EQ(Text(record, 12, 18), u"LOCKS");
    ZwClose(volume);
    ZwClose(again);
    EXPECT_EQ(Disks()[Disk].Creates, 0u);
}

// The last files of a dismounted volume closing at once: one of them frees the volume, and none
// touches it after another may have (the address sanitizer saw a close read a freed volume).
TEST_F(FsStandinMountTest, LastFilesOfADismountedVolumeCloseTogether) {
    constexpr int kFiles = 6;
    for (int round = 0; round < 100; round++) {
        MountByRoot();
        std::vector<HANDLE> files(kFiles, nullptr);
        for (HANDLE &file : files)
            ASSERT_EQ(Open(u"", FILE_READ_DATA, &file), STATUS_SUCCESS);
        ASSERT_EQ(Control(files[0], FSCTL_DISMOUNT_VOLUME), STATUS_SUCCESS);
        std::atomic<int> ready{0};
        std::vector<std::thread> closers;
        for (HANDLE file : files)
            closers.emplace_back([&ready, file] {
                ready++;
                while (ready.load() < kFiles) {
                }
                ZwClose(file);
            });
        for (std::thread &closer : closers)
            closer.join();
    }
    EXPECT_EQ(Disks()[Disk].Creates, 0u);
}

// The stand-in stopping while the last files of dismounted volumes close: each volume is freed
// once, by whichever of them comes last, and the stop touches it no more after that.
TEST_F(FsStandinMountTest, StopWhileTheLastFilesOfDismountedVolumesClose) {
    constexpr int kVolumes = 8;
    for (int round = 0; round < 50; round++) {
        std::vector<HANDLE> files(kVolumes, nullptr); // one file kept on each of kVolumes volumes
        for (HANDLE &file : files) {
            MountByRoot();
            ASSERT_EQ(Open(u"", FILE_READ_DATA, &file), STATUS_SUCCESS);
            ASSERT_EQ(Control(file, FSCTL_DISMOUNT_VOLUME), STATUS_SUCCESS);
        }
        std::atomic<int> ready{0};
        auto together = [&ready] {
            ready++;
            while (ready.load() < kVolumes + 1) {
            }
        };
        std::vector<std::thread> threads;
        for (HANDLE file : files)
            threads.emplace_back([&together, file] {
                together();
                ZwClose(file);
            });
        threads.emplace_back([&together] {
            together();
            tvnt::FsStandinStop();
        });
        for (std::thread &thread : threads)
            thread.join();
        ASSERT_EQ(tvnt::FsStandinStart(), STATUS_SUCCESS);
    }
    EXPECT_EQ(Disks()[Disk].Creates, 0u);
}

} // namespace
