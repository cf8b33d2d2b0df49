// Port-disk volumes end to end inside one kernel: the engine asks the real tvport for each
// disk, the disk class driver makes its partition volumes, the mount manager their letters.
#include "port_volume_fixture.h"

#include "disks/disk_queries.h"
#include "letters/mount_letter_links.h"
#include "object_name.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

constexpr ULONG kFat = 1;
constexpr ULONGLONG kSize = 64ull << 20;

// The NT name of the volume of partition number on the (only) port disk; empty when none.
std::u16string PartitionName(ULONG number) {
    PDEVICE_OBJECT device = nullptr;
    if (!NT_SUCCESS(MountFindPartitionVolume(MOUNT_ANY, number, FILE_DEVICE_DISK, &device, nullptr))) {
        return {};
    }
    PUNICODE_STRING name = nullptr;
    std::u16string text;
    if (NT_SUCCESS(PxGetObjectName(device, &name))) {
        text.assign(name->Buffer, name->Length / 2);
        PxFreeString(&name);
    }
    ObDereferenceObject(device);
    return text;
}

std::vector<UCHAR> Sector(const std::u16string &path, ULONGLONG offset = 0) {
    std::vector<UCHAR> sector(512);
    EXPECT_EQ(PortVolumeTest::NamedTransfer(path, false, offset, &sector), STATUS_SUCCESS);
    return sector;
}

TEST_F(PortVolumeTest, FormattedDiskGetsItsPartitionVolumeALetterAndGoesAgain) {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    TvVolumeHandle handle = CreatePortVolume(kSize, kFat, 0x8 | 0x80, &status);
    ASSERT_NE(handle, 0u) << std::hex << status;
    TvVolumeInfo info = Query(handle);
    EXPECT_EQ(info.State & (TV_STATE_PORT_DISK | TV_STATE_LISTED), TV_STATE_PORT_DISK | TV_STATE_LISTED);

    ASSERT_EQ(SetLetters(handle, u'h'), STATUS_SUCCESS);
    std::optional<std::u16string> target = LetterTarget(u'H');
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->rfind(u"\\Device\\HarddiskVolume", 0), 0u);
    info = Query(handle);
    EXPECT_NE(info.State & TV_STATE_HAS_LETTERS, 0u);
    EXPECT_EQ(info.DriveLetter, u'H');

    // The partition starts at the second sector and holds the FAT the engine wrote there.
    std::vector<UCHAR> boot = Sector(u"\\GLOBAL??\\H:");
    EXPECT_EQ(boot[510], 0x55);
    EXPECT_EQ(boot[511], 0xAA);
    EXPECT_EQ(std::memcmp(boot.data() + 54, "FAT16", 5), 0);

    ASSERT_EQ(SetLetters(handle, u'H', u"", 0xFFFFFFFF, 2), STATUS_SUCCESS);
    EXPECT_FALSE(LetterTarget(u'H').has_value());
    Unmount(handle);
    EXPECT_TRUE(WaitFor([] { return ListVolumes().empty(); }));
}

} // namespace

namespace {

// A raw disk image of size bytes partitioned by an outside tool (the command ends with the
// image's path); the image's path.
std::string ToolImage(const std::string &folder, const std::string &command, ULONGLONG size) {
    std::string path = folder + "/tool.img";
    FILE *file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(ftruncate(fileno(file), (off_t)size), 0);
    std::fclose(file);
    std::string line = command + " " + path + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    return path;
}

struct ThreePartitionCase {
    const char *name;
    const char *command;
    ULONG mountFlags;
};

class ThreePartitions : public PortVolumeTest, public ::testing::WithParamInterface<ThreePartitionCase> {};

// F and G go to the first two partitions found; the third keeps the letter the system gave
// it, unless mount flag 0x200 strips it.
TEST_P(ThreePartitions, LettersGoInWalkOrderAndTheRestFollowsTheStripFlag) {
    const ThreePartitionCase &c = GetParam();
    std::string image = ToolImage(folder_, c.command, 48ull << 20);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    ControlReply reply = Control(IOCTL_TV_CREATE_MEMORY_VOLUME,
                                 MemoryVolumeRequest(0, 0x8 | 0x20 | 0x80 | c.mountFlags, 0, NtPath(image)), 16);
    auto result = Read<TvCreateResult>(reply.Output);
    status = NT_SUCCESS(reply.Status) ? result.Status : reply.Status;
    ASSERT_EQ(status, STATUS_SUCCESS) << std::hex << status << " problem " << result.Problem;
    TvVolumeHandle handle = result.Handle;

    // The system's own letters went with the creation; the third partition gets one now,
    // as the system would give it.
    for (WCHAR letter : {u'F', u'G', u'K'}) {
        EXPECT_FALSE(LetterTarget(letter).has_value());
    }
    std::vector<std::u16string> partitions;
    for (ULONG number = 1; number <= 3; number++) {
        partitions.push_back(PartitionName(number));
        ASSERT_FALSE(partitions.back().empty()) << number;
    }
    PDEVICE_OBJECT third = nullptr;
    ASSERT_EQ(MountFindPartitionVolume(MOUNT_ANY, 3, FILE_DEVICE_DISK, &third, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(MountCreateLetterLink(third, u'K'), STATUS_SUCCESS);
    ObDereferenceObject(third);

    ASSERT_EQ(SetLetters(handle, u'F', u"G"), STATUS_SUCCESS);
    EXPECT_EQ(LetterTarget(u'F'), partitions[0]);
    EXPECT_EQ(LetterTarget(u'G'), partitions[1]);
    if ((c.mountFlags & 0x200) != 0) {
        EXPECT_FALSE(LetterTarget(u'K').has_value());
    } else {
        EXPECT_EQ(LetterTarget(u'K'), partitions[2]);
    }
    TvVolumeInfo info = Query(handle);
    EXPECT_EQ(info.DriveLetter, u'F');

    ASSERT_EQ(SetLetters(handle, u'F', u"", 0xFFFFFFFF, 2), STATUS_SUCCESS);
    for (WCHAR letter : {u'F', u'G', u'K'}) {
        EXPECT_FALSE(LetterTarget(letter).has_value());
    }
    Unmount(handle);
    EXPECT_TRUE(WaitFor([] { return ListVolumes().empty(); }));
}

INSTANTIATE_TEST_SUITE_P(
    PortDisks, ThreePartitions,
    ::testing::Values(
        ThreePartitionCase{"GptKeepsTheThird",
                           "sgdisk -n 1:2048:+8M -t 1:0700 -n 2:0:+8M -t 2:0700 -n 3:0:+8M -t 3:0700", 0},
        ThreePartitionCase{"GptStripsTheThird",
                           "sgdisk -n 1:2048:+8M -t 1:0700 -n 2:0:+8M -t 2:0700 -n 3:0:+8M -t 3:0700", 0x200},
        ThreePartitionCase{"MbrKeepsTheThird", "printf 'label: dos\\n,8M,7\\n,8M,7\\n,8M,7\\n' | sfdisk", 0}),
    [](const auto &info) { return std::string(info.param.name); });

// Transfers keep running through the partition volume while the disk is removed by force:
// tvport answers the removal only once no call into the engine runs any more, so the
// volume is never freed under one (AddressSanitizer would say so).
TEST_F(PortVolumeTest, RemovalWhileTransfersRunFreesNothingInUse) {
    for (int round = 0; round < 3; round++) {
        TvVolumeHandle handle = CreatePortVolume(kSize, kFat);
        ASSERT_NE(handle, 0u);
        ASSERT_EQ(SetLetters(handle, u'T'), STATUS_SUCCESS);
        std::optional<std::u16string> partition = LetterTarget(u'T');
        ASSERT_TRUE(partition.has_value());
        ASSERT_EQ(SetLetters(handle, u'T', u"", 0xFFFFFFFF, 2), STATUS_SUCCESS);
        std::atomic<bool> stop{false};
        std::atomic<int> transfers{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; t++) {
            threads.emplace_back([&, t] {
                std::vector<UCHAR> data(t == 0 ? 4096 : 1 << 20, (UCHAR)t);
                while (!stop && NT_SUCCESS(NamedTransfer(*partition, t != 1, (ULONGLONG)t << 21, &data))) {
                    transfers++;
                }
            });
        }
        EXPECT_TRUE(WaitFor([&] { return transfers.load() > 20; }));
        Unmount(handle);
        EXPECT_TRUE(WaitFor([] { return ListVolumes().empty(); }));
        stop = true;
        for (std::thread &thread : threads) {
            thread.join();
        }
    }
}

} // namespace
