// The whole disk stack over tvport: a root device in the machine's registry, tvport as its
// bus driver, a test engine behind the four routines, the disk class driver and partition
// manager on every disk. Partition tables are written by sfdisk and sgdisk.
#include "disk_stack_fixture.h"

namespace {

using namespace disk_stack;

struct Expected {
    ULONGLONG Start, Sectors;
};

// The partition manager finds the partitions the tools wrote, at their offsets and sizes.
TEST_F(DiskStackTest, FindsThePartitionsSfdiskAndSgdiskWrote) {
    const Expected parts[] = {{2048, 3001}, {6144, 5003}, {12288, 777}};
    std::string mbr = "printf 'start=2048,size=3001,type=83\\nstart=6144,size=5003,type=7\\nstart=12288,size=777,"
                      "type=c\\n' | sfdisk -q";
    std::string gpt = "sgdisk -n 1:2048:+3001 -n 2:6144:+5003 -n 3:12288:+777";
    for (auto [command, style] : {std::pair{mbr, PARTITION_STYLE_MBR}, std::pair{gpt, PARTITION_STYLE_GPT}}) {
        SCOPED_TRACE(command);
        PDEVICE_OBJECT disk = CreateDisk(ImageByTool(command, 16u << 20));
        ASSERT_NE(disk, nullptr);
        PARTITION_STYLE found = PARTITION_STYLE_RAW;
        auto layout = Layout(disk, &found);
        EXPECT_EQ(found, style);
        ASSERT_EQ(layout.size(), 3u);
        for (size_t i = 0; i < 3; i++) {
            const ULONGLONG sectors = parts[i].Sectors;
            EXPECT_EQ(layout[i].StartingOffset.QuadPart, (LONGLONG)(parts[i].Start * 512)) << i;
            EXPECT_EQ(layout[i].PartitionLength.QuadPart, (LONGLONG)(sectors * 512)) << i;
            EXPECT_EQ(layout[i].PartitionNumber, i + 1);
        }
    }
}

// Writes while the store is busy (a save, a flush, a range walk) are retried by the disk
// class driver and all land.
TEST_F(DiskStackTest, WritesDuringABusyStoreAllLand) {
    PDEVICE_OBJECT disk = CreateDisk(std::vector<UCHAR>(4u << 20));
    ASSERT_NE(disk, nullptr);
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(disk);
    engine_.BusyWrites = 25;
    for (ULONG i = 0; i < 8; i++) {
        std::vector<UCHAR> data(64 * 1024, (UCHAR)(i + 1));
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IO_STATUS_BLOCK io = {};
        LARGE_INTEGER offset = {.QuadPart = (LONGLONG)i * 65536};
        PIRP irp =
            IoBuildSynchronousFsdRequest(IRP_MJ_WRITE, top, data.data(), (ULONG)data.size(), &offset, &done, &io);
        ASSERT_NE(irp, nullptr);
        if (IoCallDriver(top, irp) == STATUS_PENDING)
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        EXPECT_EQ(io.Status, STATUS_SUCCESS) << i;
        EXPECT_EQ(io.Information, data.size());
    }
    ObDereferenceObject(top);
    EXPECT_GE(engine_.BusyAnswers.load(), 25);
    for (ULONG i = 0; i < 8; i++)
        EXPECT_EQ(engine_.Disks[0][i * 65536 + 100], i + 1) << i;
}

// A removed disk leaves the bus relations, gets its removal requests and is deleted.
TEST_F(DiskStackTest, RemovedDiskGoes) {
    PDEVICE_OBJECT disk = CreateDisk(std::vector<UCHAR>(1u << 20));
    ASSERT_NE(disk, nullptr);
    TvPortDiskHandle handle = reinterpret_cast<TvPortDiskHandle>(disk);
    tvnt::PnpDeviceFacts facts;
    ASSERT_TRUE(tvnt::PnpQueryDevice(disk, &facts));
    EXPECT_EQ(facts.DeviceId, u"TVBUS\\00000000");
    EXPECT_EQ(facts.InstanceId, u"5&101d9493&0&6&0");
    EXPECT_EQ(facts.Description, u"Tellvane Virtual Disk");
    EXPECT_EQ(facts.Location, u"Tellvane Virtual Bus");
    EXPECT_TRUE(facts.Started);
    TvPortRemoveDiskRequest remove = {0, 1};
    EXPECT_EQ(SendControl(BusControlDevice, true, IOCTL_TVPORT_REMOVE_DISK, &remove, sizeof(remove), nullptr, 0).Status,
              STATUS_SUCCESS);
    tvnt::PnpWaitIdle();
    TvPortFindDiskReply reply = {};
    PortReply found =
        SendControl(BusControlDevice, true, IOCTL_TVPORT_FIND_DISK, &handle, sizeof(handle), &reply, sizeof(reply));
    EXPECT_EQ(found.Status, STATUS_NOT_FOUND);
}

} // namespace

namespace {

using namespace disk_stack;

// Each partition is a volume device of its own, listed as a disk device (a device file of
// the machine) and reading the partition's bytes; the disk's own device is listed too.
TEST_F(DiskStackTest, PartitionsAreVolumeDevices) {
    std::vector<UCHAR> image =
        ImageByTool("printf 'start=2048,size=4096,type=83\\nstart=8192,size=2048,type=7\\n' | sfdisk -q", 8u << 20);
    for (size_t i = 0; i < 512; i++) {
        image[2048 * 512 + i] = (UCHAR)(i * 3);
        image[8192 * 512 + i] = (UCHAR)(i * 5);
    }
    std::vector<std::u16string> before = tvnt::DiskDeviceNames();
    PDEVICE_OBJECT disk = CreateDisk(image);
    ASSERT_NE(disk, nullptr);
    std::vector<std::u16string> volumes;
    for (const std::u16string &name : tvnt::DiskDeviceNames())
        if (name.starts_with(u"\\Device\\HarddiskVolume") &&
            std::find(before.begin(), before.end(), name) == before.end())
            volumes.push_back(name);
    ASSERT_EQ(volumes.size(), 2u);
    for (size_t v = 0; v < volumes.size(); v++) {
        UNICODE_STRING name = {(USHORT)(volumes[v].size() * 2), (USHORT)(volumes[v].size() * 2),
                               const_cast<char16_t *>(volumes[v].data())};
        PFILE_OBJECT file = nullptr;
        PDEVICE_OBJECT device = nullptr;
        ASSERT_EQ(IoGetDeviceObjectPointer(&name, FILE_READ_DATA, &file, &device), STATUS_SUCCESS);
        STORAGE_DEVICE_NUMBER number = {};
        PortReply reply =
            SendControl(device, false, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof(number));
        ASSERT_EQ(reply.Status, STATUS_SUCCESS);
        std::memcpy(&number, reply.Reported.data(), sizeof(number));
        const ULONG partition = number.PartitionNumber;
        ASSERT_TRUE(partition == 1 || partition == 2);
        GET_LENGTH_INFORMATION length = {};
        reply = SendControl(device, false, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof(length));
        std::memcpy(&length, reply.Reported.data(), sizeof(length));
        EXPECT_EQ(length.Length.QuadPart, partition == 1 ? 4096 * 512 : 2048 * 512);
        std::vector<UCHAR> sector(512);
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IO_STATUS_BLOCK io = {};
        LARGE_INTEGER zero = {};
        PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_READ, device, sector.data(), 512, &zero, &done, &io);
        if (IoCallDriver(device, irp) == STATUS_PENDING)
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        EXPECT_EQ(io.Status, STATUS_SUCCESS);
        EXPECT_EQ(sector[7], (UCHAR)(7 * (partition == 1 ? 3 : 5)));
        // Nothing reads past the partition's end.
        LARGE_INTEGER end = {.QuadPart = length.Length.QuadPart};
        KeClearEvent(&done);
        irp = IoBuildSynchronousFsdRequest(IRP_MJ_READ, device, sector.data(), 512, &end, &done, &io);
        if (IoCallDriver(device, irp) == STATUS_PENDING)
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        EXPECT_EQ(io.Status, STATUS_END_OF_FILE);
        ObDereferenceObject(file);
    }
}

} // namespace
