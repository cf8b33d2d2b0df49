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
