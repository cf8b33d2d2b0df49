// Port-disk volumes end to end inside one kernel: the engine asks the real tvport for each
// disk, the disk class driver makes its partition volumes, the mount manager their letters.
#include "port_volume_fixture.h"

#include "client_events_fixture.h"

#include "disks/disk_queries.h"
#include "ioctl.h"
#include "pool.h"
#include "letters/mount_letter_links.h"
#include "object_name.h"
#include "volume/volume.h"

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
    // A failed lookup returns no device, so there is nothing to release on this path.
    if (!NT_SUCCESS(DiskFindPartitionVolume(DISK_ANY, number, FILE_DEVICE_DISK, &device, nullptr))) {
        return {};
    }
    PUNICODE_STRING name = nullptr;
    std::u16string text;
    if (NT_SUCCESS(PxGetObjectName(device, &name))) {
        // Length counts bytes and the name has two-byte characters, so it is halved.
        text.assign(name->Buffer, name->Length / 2);
        PxFreeString(&name);
    }
    // The lookup returned a referenced device; the reference is dropped whether or not the name
    // could be read.
    ObDereferenceObject(device);
    return text;
}

// Reads one sector through a named path. A failed read is reported here but does not stop the
// test; the sector returned may then still be zeros.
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

    // Given in lower case on purpose: the link and the query below both show the letter as H.
    ASSERT_EQ(SetLetters(handle, u'h'), STATUS_SUCCESS);
    std::optional<std::u16string> target = LetterTarget(u'H');
    ASSERT_TRUE(target.has_value());
    // A match at position 0 means that the target begins with this prefix, so the letter leads to
    // a partition volume and not to the disk itself.
    EXPECT_EQ(target->rfind(u"\\Device\\HarddiskVolume", 0), 0u);
    // The first query was a snapshot from before the letter was set, so the volume is asked again.
    info = Query(handle);
    EXPECT_NE(info.State & TV_STATE_HAS_LETTERS, 0u);
    EXPECT_EQ(info.DriveLetter, u'H');

    // The partition starts at the second sector and holds the FAT the engine wrote there.
    std::vector<UCHAR> boot = Sector(u"\\GLOBAL??\\H:");
    // A boot sector ends with the bytes 55 AA at offsets 510 and 511, and a FAT16 volume carries
    // its type name at offset 54.
    EXPECT_EQ(boot[510], 0x55);
    EXPECT_EQ(boot[511], 0xAA);
    EXPECT_EQ(std::memcmp(boot.data() + 54, "FAT16", 5), 0);

    // This form of the request takes the letter away again, as the next check shows.
    ASSERT_EQ(SetLetters(handle, u'H', u"", 0xFFFFFFFF, 2), STATUS_SUCCESS);
    EXPECT_FALSE(LetterTarget(u'H').has_value());
    Unmount(handle);
    // The volume may leave the list a little after the unmount, so the test waits for the list to
    // become empty.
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
    // Extending the new, empty file gives it its full size filled with zeros, so the tool finds a
    // blank disk with no old partition table.
    EXPECT_EQ(ftruncate(fileno(file), (off_t)size), 0);
    std::fclose(file);
    std::string line = command + " " + path + " >/dev/null 2>&1";
    // The shell reports the exit status of the last command in a pipe, so with a piped script it
    // is the partitioning tool that is checked. A tool that is not installed fails here too, and
    // the message shows the whole command.
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    return path;
}

// The name becomes the suffix of the test's name, and the flags are added to those every case
// mounts with.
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
    // The control request can succeed while the creation it carried out failed, so the status
    // inside the record counts once the request itself went through.
    status = NT_SUCCESS(reply.Status) ? result.Status : reply.Status;
    ASSERT_EQ(status, STATUS_SUCCESS) << std::hex << status << " problem " << result.Problem;
    TvVolumeHandle handle = result.Handle;

    // The system's own letters went with the creation; the third partition gets one now,
    // as the system would give it.
    for (WCHAR letter : {u'F', u'G', u'K'}) {
        EXPECT_FALSE(LetterTarget(letter).has_value());
    }
    // The names are noted by partition number before any letter is set; later each letter's target
    // is compared with them to see which partition it went to.
    std::vector<std::u16string> partitions;
    for (ULONG number = 1; number <= 3; number++) {
        partitions.push_back(PartitionName(number));
        ASSERT_FALSE(partitions.back().empty()) << number;
    }
    PDEVICE_OBJECT third = nullptr;
    ASSERT_EQ(DiskFindPartitionVolume(DISK_ANY, 3, FILE_DEVICE_DISK, &third, nullptr), STATUS_SUCCESS);
    // K is linked straight to the partition's volume and not through the engine, so the engine
    // meets a letter it did not make itself.
    ASSERT_EQ(LettersCreateLink(third, u'K'), STATUS_SUCCESS);
    ObDereferenceObject(third);

    // F is the main letter and G the extra one. Two letters for three partitions leave the last
    // one to the strip flag.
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

    // The removal takes K along with F and G in every case, whether or not it was stripped before.
    ASSERT_EQ(SetLetters(handle, u'F', u"", 0xFFFFFFFF, 2), STATUS_SUCCESS);
    for (WCHAR letter : {u'F', u'G', u'K'}) {
        EXPECT_FALSE(LetterTarget(letter).has_value());
    }
    Unmount(handle);
    EXPECT_TRUE(WaitFor([] { return ListVolumes().empty(); }));
}

// The first two cases differ only in the strip flag, and the third repeats the keeping case with
// an MBR table, so the walk is tried on both partition styles.
INSTANTIATE_TEST_SUITE_P(
    PortDisks, ThreePartitions,
    ::testing::Values(
        ThreePartitionCase{"GptKeepsTheThird",
                           "sgdisk -n 1:2048:+8M -t 1:0700 -n 2:0:+8M -t 2:0700 -n 3:0:+8M -t 3:0700", 0},
        ThreePartitionCase{"GptStripsTheThird",
                           "sgdisk -n 1:2048:+8M -t 1:0700 -n 2:0:+8M -t 2:0700 -n 3:0:+8M -t 3:0700", 0x200},
        ThreePartitionCase{"MbrKeepsTheThird", "printf 'label: dos\\n,8M,7\\n,8M,7\\n,8M,7\\n' | sfdisk", 0}),
    [](const auto &info) { return std::string(info.param.name); });

// Transfers keep running on the disk while it is removed by force: tvport answers the
// removal only once no call into the engine runs any more, so the volume is never freed
// under one (AddressSanitizer would say so).
NTSTATUS DiskTransfer(PDEVICE_OBJECT top, bool write, ULONGLONG offset, std::vector<UCHAR> *data) {
    // The event and the status block live on this stack frame, so the function must not return
    // before the request has ended.
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io = {};
    LARGE_INTEGER at;
    at.QuadPart = (LONGLONG)offset;
    // A request built this way is freed by the I/O manager when it completes, so it is not touched
    // after the call.
    PIRP irp = IoBuildSynchronousFsdRequest(write ? IRP_MJ_WRITE : IRP_MJ_READ, top, data->data(), (ULONG)data->size(),
                                            &at, &done, &io);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = IoCallDriver(top, irp);
    // Only a pending request needs the wait, and its outcome is then in the block; in the other
    // cases the returned status is already final.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = io.Status;
    }
    return status;
}

TEST_F(PortVolumeTest, RemovalWhileTransfersRunFreesNothingInUse) {
    for (int round = 0; round < 3; round++) {
        TvVolumeHandle handle = CreatePortVolume(kSize, kFat);
        ASSERT_NE(handle, 0u);
        auto *volume = reinterpret_cast<TvVolume *>(VolDecodeHandle(handle));
        // The reference keeps the top device object valid while the threads send to it, even after
        // the unmount has taken the disk away.
        PDEVICE_OBJECT top = IoGetAttachedDeviceReference(volume->device); // the disk class driver's
        std::atomic<bool> stop{false};
        std::atomic<int> transfers{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; t++) {
            threads.emplace_back([&, t] {
                // The first thread moves 4 KiB at a time and the other two 1 MiB, so short and
                // long transfers are both under way when the removal comes.
                std::vector<UCHAR> data(t == 0 ? 4096 : 1 << 20, (UCHAR)t);
                // Thread 1 reads and the other two write, at 2, 4 and 6 MiB, so no two ranges
                // overlap. The first transfer that fails, as the removal makes it, ends the
                // thread's loop.
                while (!stop && NT_SUCCESS(DiskTransfer(top, t != 1, (ULONGLONG)(t + 1) << 21, &data))) {
                    transfers++;
                }
            });
        }
        // The removal starts only after more than twenty transfers have succeeded, so it meets a
        // disk that is really in use.
        EXPECT_TRUE(WaitFor([&] { return transfers.load() > 20; }));
        Unmount(handle);
        EXPECT_TRUE(WaitFor([] { return ListVolumes().empty(); }));
        stop = true;
        for (std::thread &thread : threads) {
            thread.join();
        }
        // Dropped only after the join, when no thread can send to the device any more.
        ObDereferenceObject(top);
    }
}

} // namespace

namespace {

// Gives the tests the engine's own record behind a handle. They use the pointer only while the
// volume is still mounted.
TvVolume *VolumeOf(TvVolumeHandle handle) {
    return reinterpret_cast<TvVolume *>(VolDecodeHandle(handle));
}

NTSTATUS PnpToDisk(PDEVICE_OBJECT disk, UCHAR minor) {
    PIRP irp = IoAllocateIrp(disk->StackSize, FALSE);
    // A PnP request has to start with this status, so that a driver which does not handle it can
    // pass it on unchanged.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    // The minor code is all these requests carry; zeroing the rest keeps stray parameters out of
    // the next driver's view.
    std::memset(stack, 0, sizeof(*stack));
    stack->MajorFunction = IRP_MJ_PNP;
    stack->MinorFunction = minor;
    return PxCallAndWait(disk, irp, nullptr);
}

// Asks the device itself for its length and not the engine's record, so it shows what the system
// would see.
ULONGLONG DiskLength(PDEVICE_OBJECT device) {
    GET_LENGTH_INFORMATION length = {};
    EXPECT_EQ(PxSendIoctl(device, 0, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof(length), nullptr),
              STATUS_SUCCESS);
    return (ULONGLONG)length.Length.QuadPart;
}

TEST_F(PortVolumeTest, ResizeGrowsTheDiskTheSystemSees) {
    TvVolumeHandle handle = CreatePortVolume(kSize, kFat);
    ASSERT_NE(handle, 0u);
    PDEVICE_OBJECT disk = VolumeOf(handle)->device;
    // The starting size is checked first, so that the later 96 MiB can only come from the resize.
    ASSERT_EQ(DiskLength(disk), kSize);
    TvResizeRequest request = {handle, 96ull << 20};
    ControlReply reply = Control(IOCTL_TV_RESIZE_VOLUME, Bytes(request), sizeof(TvResizeResult));
    ASSERT_EQ(reply.Status, STATUS_SUCCESS);
    auto result = Read<TvResizeResult>(reply.Output);
    EXPECT_EQ(result.Status, STATUS_SUCCESS);
    // EXPECT_EQ binds its arguments by reference, which does not work for a field of a packed
    // record, hence the copy.
    const ULONGLONG grown = result.Size; // the record is packed
    EXPECT_EQ(grown, 96ull << 20);
    EXPECT_EQ(DiskLength(disk), 96ull << 20) << "the disk stack read the new capacity";
    // 96 MiB are 196,608 sectors; divided by 63 that is 3120 tracks, and by 255 heads 12 whole
    // cylinders. The rest is cut off, so the geometry covers a little less than the disk.
    EXPECT_EQ(VolumeOf(handle)->geometry.Cylinders.QuadPart, (LONGLONG)((96ull << 20) / 512 / 63 / 255));
    Unmount(handle);
    EXPECT_TRUE(WaitFor([] { return ListVolumes().empty(); }));
}

// A user's eject only tells the engine, which marks the volume and tells its clients
// (event 1); the disk stays.
TEST_F(PortVolumeTest, EjectMarksTheVolumeTellsClientsAndKeepsTheDisk) {
    LUID logon = {};
    PEPROCESS process = nullptr;
    ASSERT_EQ(tvnt::CreateLogonSession({1000, 1, false}, &logon), STATUS_SUCCESS);
    ASSERT_EQ(tvnt::CreateUserProcess(logon, &process), STATUS_SUCCESS);
    gReceived.events.clear();
    // The client is connected before the disk exists, so it cannot miss an event, and the check
    // before the eject is a true baseline.
    ClientThread client(process);
    ASSERT_EQ(client.status, STATUS_SUCCESS);
    TvVolumeHandle handle = CreatePortVolume(kSize, kFat);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(Query(handle).State & TV_STATE_EJECT_REQUESTED, 0u);
    EXPECT_FALSE(gReceived.Has(handle, TV_EVENT_EJECT_REQUESTED));
    // The request goes to the port's disk device, so the news reaches the engine through the
    // port's notice and not through a call of the engine's own interface.
    EXPECT_EQ(PnpToDisk(VolumeOf(handle)->device, IRP_MN_EJECT), STATUS_SUCCESS);
    TvVolumeInfo info = Query(handle);
    EXPECT_NE(info.State & TV_STATE_EJECT_REQUESTED, 0u);
    EXPECT_NE(info.State & TV_STATE_LISTED, 0u);
    // The client receives events on its own thread, so the arrival has to be waited for, while the
    // state above was already set when the eject returned.
    EXPECT_TRUE(WaitFor([&] { return gReceived.Has(handle, TV_EVENT_EJECT_REQUESTED); }));
    EXPECT_FALSE(PartitionName(1).empty()) << "the disk and its partition stay";
    // The client ends first, then the process it runs in, and the logon session last, since each
    // depends on the next.
    client.Finish();
    ObDereferenceObject(process);
    tvnt::EndLogonSession(logon);
    Unmount(handle);
    EXPECT_TRUE(WaitFor([] { return ListVolumes().empty(); }));
}

// A disk loaded from an image and marked to save at shutdown is saved on the bus's
// shutdown notice, with what was written into its partition.
TEST_F(PortVolumeTest, ShutdownNoticeSavesWhatThePartitionHolds) {
    std::string image = ToolImage(folder_, "printf 'label: dos\\n,16M,7\\n' | sfdisk", 32ull << 20);
    ControlReply reply =
        Control(IOCTL_TV_CREATE_MEMORY_VOLUME, MemoryVolumeRequest(0, 0x8 | 0x20 | 0x80, 0, NtPath(image)), 16);
    auto result = Read<TvCreateResult>(reply.Output);
    ASSERT_EQ(result.Status, STATUS_SUCCESS) << std::hex << result.Status;
    TvSetPropertiesRequest properties = {result.Handle, TV_PROPERTY_SAVE_AT_SHUTDOWN, 0};
    ASSERT_EQ(Control(IOCTL_TV_SET_PROPERTIES, Bytes(properties)).Status, STATUS_SUCCESS);
    std::vector<UCHAR> pattern(4096, 0xC3);
    // Written through the partition's volume, so the offset counts from the start of the partition
    // and not of the disk.
    ASSERT_EQ(NamedTransfer(PartitionName(1), true, 8192, &pattern), STATUS_SUCCESS);

    tvnt::IoRunSystemShutdown();
    // Filled with zeros and read from the file itself while the volume is still mounted, so the
    // pattern can only get there by way of the save.
    std::vector<UCHAR> saved(pattern.size());
    FILE *file = std::fopen(image.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // Sector 2048 times 512 bytes is 1 MiB, so the pattern is expected at 1,048,576 + 8192 =
    // 1,056,768 in the image.
    ASSERT_EQ(std::fseek(file, (1 << 20) + 8192, SEEK_SET), 0); // sfdisk starts at sector 2048
    ASSERT_EQ(std::fread(saved.data(), 1, saved.size(), file), saved.size());
    std::fclose(file);
    EXPECT_EQ(saved, pattern);
}

} // namespace

namespace {

// Six GPT partitions need a layout larger than the first 768-byte try; each partition's
// volume is found by its number and lies where the layout says.
TEST_F(PortVolumeTest, DiskQueriesAnswerForEveryPartition) {
    std::string command = "sgdisk";
    for (int i = 1; i <= 6; i++) {
        // Start 0 leaves the position to sgdisk, so the expected offsets are taken from the layout
        // below and not written into the test.
        command += " -n " + std::to_string(i) + ":0:+2M -t " + std::to_string(i) + ":0700";
    }
    std::string image = ToolImage(folder_, command, 32ull << 20);
    ControlReply reply =
        Control(IOCTL_TV_CREATE_MEMORY_VOLUME, MemoryVolumeRequest(0, 0x8 | 0x20 | 0x80, 0, NtPath(image)), 16);
    auto result = Read<TvCreateResult>(reply.Output);
    ASSERT_EQ(result.Status, STATUS_SUCCESS) << std::hex << result.Status;
    PDEVICE_OBJECT disk = VolumeOf(result.Handle)->device;

    STORAGE_DEVICE_NUMBER number = {};
    ASSERT_EQ(DiskGetDeviceNumber(disk, &number), STATUS_SUCCESS);
    PDRIVE_LAYOUT_INFORMATION_EX layout = nullptr;
    ASSERT_EQ(DiskGetDriveLayout(disk, &layout), STATUS_SUCCESS);
    ASSERT_EQ(layout->PartitionStyle, (ULONG)PARTITION_STYLE_GPT);
    // The layout has a 48-byte head and 144 bytes for each entry: five entries fill 768 bytes
    // exactly, and six need 912, so the query has to try again with a larger buffer.
    ASSERT_EQ(layout->PartitionCount, 6u);
    for (ULONG i = 0; i < 6; i++) {
        const PARTITION_INFORMATION_EX &entry = layout->PartitionEntry[i];
        PDEVICE_OBJECT volume = nullptr;
        DiskPartitionSummary summary = {};
        ASSERT_EQ(
            DiskFindPartitionVolume(number.DeviceNumber, entry.PartitionNumber, FILE_DEVICE_DISK, &volume, &summary),
            STATUS_SUCCESS)
            << entry.PartitionNumber;
        // The summary describes the volume that was found, the entry comes from the disk's table;
        // equal values show that the number led to the right partition.
        EXPECT_EQ(summary.startingOffset, entry.StartingOffset.QuadPart);
        EXPECT_EQ(summary.length, entry.PartitionLength.QuadPart);
        EXPECT_EQ(summary.partitionType, 0) << "a GPT partition has no MBR type";
        EXPECT_EQ(DiskCheckVolume(volume, FILE_DEVICE_DISK, number.DeviceNumber, entry.PartitionNumber),
                  STATUS_SUCCESS);
        // Only the disk number is wrong here and the other two conditions accept anything, so the
        // mismatch must come from that number.
        EXPECT_EQ(DiskCheckVolume(volume, DISK_ANY, number.DeviceNumber + 1, DISK_ANY), STATUS_NO_MATCH);
        // Starts as TRUE so that the FALSE below is an answer and not the initial value.
        UCHAR dynamic = TRUE;
        EXPECT_EQ(DiskIsDynamicVolume(volume, &dynamic), STATUS_SUCCESS);
        EXPECT_FALSE(dynamic);
        EXPECT_TRUE(DiskIsVolumeIoCapable(volume));
        ObDereferenceObject(volume);
    }
    // The query allocated the layout at the size it needed, and the caller has to free it.
    PxFree(layout);
    PDEVICE_OBJECT none = nullptr;
    // One past the last partition: the search fails and leaves the caller's pointer null, so there
    // is nothing to release.
    EXPECT_EQ(DiskFindPartitionVolume(number.DeviceNumber, 7, FILE_DEVICE_DISK, &none, nullptr), STATUS_NOT_FOUND);
    EXPECT_EQ(none, nullptr);
    Unmount(result.Handle);
    EXPECT_TRUE(WaitFor([] { return ListVolumes().empty(); }));
}

// An engine-owned device answers the same queries as the single partition it presents;
// it is not a dynamic volume by any of the three tests.
TEST_F(PortVolumeTest, DiskQueriesAnswerForAnEngineOwnedDevice) {
    TvVolumeHandle handle = CreateVolume(8ull << 20);
    ASSERT_NE(handle, 0u);
    PDEVICE_OBJECT device = VolumeOf(handle)->device;
    DiskPartitionSummary summary = {};
    ASSERT_EQ(DiskGetPartitionInfo(device, &summary), STATUS_SUCCESS);
    EXPECT_EQ(summary.startingOffset, 512) << "one partition behind a sector, as the device presents it";
    // The length is the full 8 MiB: the sector in front of the partition is not taken out of the
    // volume's size.
    EXPECT_EQ(summary.length, (LONGLONG)(8ull << 20));
    VOLUME_DISK_EXTENTS *extents = nullptr;
    ASSERT_EQ(DiskGetVolumeExtents(device, &extents), STATUS_SUCCESS);
    EXPECT_EQ(extents->NumberOfDiskExtents, 1u);
    EXPECT_EQ(extents->Extents[0].ExtentLength.QuadPart, (LONGLONG)(8ull << 20));
    PxFree(extents);
    UCHAR dynamic = TRUE;
    EXPECT_EQ(DiskIsDynamicVolume(device, &dynamic), STATUS_SUCCESS);
    EXPECT_FALSE(dynamic);
    DiskDynamicVolumeInfo *info = nullptr;
    // The third test: a volume that is not dynamic has no dynamic volume number, which is reported
    // as a wrong volume.
    EXPECT_EQ(DiskQueryVolumeNumber(device, &info), STATUS_WRONG_VOLUME);
    Unmount(handle);
    EXPECT_TRUE(WaitFor([] { return ListVolumes().empty(); }));
}

} // namespace

namespace {

// An auto volume with hard-disk emulation comes back at start-up as a port disk whose
// partition carries the recorded letter.
TEST_F(PortVolumeTest, AutoVolumeComesBackAsAPortDiskWithItsLetter) {
    ASSERT_EQ(Control(IOCTL_TV_ADD_AUTO_VOLUME, AutoVolumeRecord(u'P', 0x8 | 0x80, kSize, u"", "", kFat)).Status,
              STATUS_SUCCESS);
    // Adding the record only stores it; the volume is created when the engine starts again, so its
    // handle has to be taken from the list.
    RestartEngine();
    std::vector<TvVolumeHandle> volumes = ListVolumes();
    ASSERT_EQ(volumes.size(), 1u);
    TvVolumeInfo info = Query(volumes[0]);
    EXPECT_NE(info.State & TV_STATE_PORT_DISK, 0u);
    std::optional<std::u16string> target = LetterTarget(u'P');
    ASSERT_TRUE(target.has_value());
    // The letter must lead to the volume of the partition, not to the disk device that the engine
    // itself created.
    EXPECT_EQ(*target, PartitionName(1));
    std::vector<UCHAR> boot = Sector(u"\\GLOBAL??\\P:");
    EXPECT_EQ(std::memcmp(boot.data() + 54, "FAT16", 5), 0);
    // As in the other tests, the letter is removed before the unmount, so the disk goes without a
    // link still pointing at its partition.
    ASSERT_EQ(SetLetters(volumes[0], u'P', u"", 0xFFFFFFFF, 2), STATUS_SUCCESS);
    Unmount(volumes[0]);
    EXPECT_TRUE(WaitFor([] { return ListVolumes().empty(); }));
}

} // namespace
