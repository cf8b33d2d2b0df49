// The whole disk stack over tvport: a root device in the machine's registry, tvport as its
// bus driver, a test engine behind the four routines, the disk class driver and partition
// manager on every disk. Partition tables are written by sfdisk and sgdisk.
#include "disk_stack_fixture.h"

namespace {

using namespace disk_stack;

struct Expected {
    ULONGLONG Start, Sectors;
};

// The partition manager finds the partitions the tools wrote, at their offsets and sizes: MBR
// primaries, GPT entries, and a primary with two logical drives of an extended partition.
TEST_F(DiskStackTest, FindsThePartitionsSfdiskAndSgdiskWrote) {
    const struct {
        std::string Command;
        PARTITION_STYLE Style;
        Expected Parts[3];
    } tables[] = {
        {"printf 'start=2048,size=3001,type=83\\nstart=6144,size=5003,type=7\\nstart=12288,size=777,type=c\\n' | "
         "sfdisk -q",
         PARTITION_STYLE_MBR,
         {{2048, 3001}, {6144, 5003}, {12288, 777}}},
        {"sgdisk -n 1:2048:+3001 -n 2:6144:+5003 -n 3:12288:+777",
         PARTITION_STYLE_GPT,
         {{2048, 3001}, {6144, 5003}, {12288, 777}}},
        {"printf 'label: dos\\np1 : start=2048,size=3001,type=83\\np2 : start=6144,size=20000,type=5\\np5 : "
         "size=5003,type=7\\np6 : size=777,type=c\\n' | sfdisk -q",
         PARTITION_STYLE_MBR,
         {{2048, 3001}, {8192, 5003}, {16384, 777}}},
    };
    for (const auto &table : tables) {
        SCOPED_TRACE(table.Command);
        PDEVICE_OBJECT disk = CreateDisk(ImageByTool(table.Command, 16u << 20));
        ASSERT_NE(disk, nullptr);
        PARTITION_STYLE found = PARTITION_STYLE_RAW;
        auto layout = Layout(disk, &found);
        EXPECT_EQ(found, table.Style);
        ASSERT_EQ(layout.size(), 3u);
        for (size_t i = 0; i < 3; i++) {
            EXPECT_EQ(layout[i].StartingOffset.QuadPart, (LONGLONG)(table.Parts[i].Start * 512)) << i;
            EXPECT_EQ(layout[i].PartitionLength.QuadPart, (LONGLONG)(table.Parts[i].Sectors * 512)) << i;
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
    // The creation returns once the disk has seen its start; PnP records the start when
    // the start request has come back to it, which may be a moment later.
    tvnt::PnpWaitIdle();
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

namespace {

using namespace disk_stack;

// The volume devices of the stack that are not in before.
std::vector<std::u16string> NewVolumes(const std::vector<std::u16string> &before) {
    std::vector<std::u16string> volumes;
    for (const std::u16string &name : tvnt::DiskDeviceNames())
        if (name.starts_with(u"\\Device\\HarddiskVolume") &&
            std::find(before.begin(), before.end(), name) == before.end())
            volumes.push_back(name);
    return volumes;
}

// The length a volume device answers, or -1 when it cannot be opened.
LONGLONG VolumeLength(const std::u16string &volume) {
    UNICODE_STRING name = {(USHORT)(volume.size() * 2), (USHORT)(volume.size() * 2),
                           const_cast<char16_t *>(volume.data())};
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT device = nullptr;
    if (!NT_SUCCESS(IoGetDeviceObjectPointer(&name, FILE_READ_DATA, &file, &device)))
        return -1;
    GET_LENGTH_INFORMATION length = {};
    PortReply reply = SendControl(device, false, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof(length));
    ObDereferenceObject(file);
    if (!NT_SUCCESS(reply.Status) || reply.Reported.size() != sizeof(length))
        return -1;
    std::memcpy(&length, reply.Reported.data(), sizeof(length));
    return length.Length.QuadPart;
}

// A request to the top of the disk's stack, as the engine sends it.
PortReply ToDisk(PDEVICE_OBJECT disk, ULONG code, const void *input = nullptr, ULONG inputLength = 0,
                 void *output = nullptr, ULONG outputLength = 0) {
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(disk);
    PortReply reply = SendControl(top, false, code, input, inputLength, output, outputLength);
    ObDereferenceObject(top);
    return reply;
}

// Volume interfaces that arrive and leave while it is registered.
struct VolumeNotices {
    std::atomic<int> Arrivals{0}, Removals{0};
    PVOID Entry = nullptr;
    VolumeNotices() {
        EXPECT_EQ(IoRegisterPlugPlayNotification(EventCategoryDeviceInterfaceChange, 0,
                                                 const_cast<GUID *>(&GUID_DEVINTERFACE_VOLUME), nullptr, Count, this,
                                                 &Entry),
                  STATUS_SUCCESS);
    }
    ~VolumeNotices() { IoUnregisterPlugPlayNotification(Entry); }
    static NTSTATUS Count(PVOID notice, PVOID context) {
        auto *self = static_cast<VolumeNotices *>(context);
        const GUID &event = static_cast<PDEVICE_INTERFACE_CHANGE_NOTIFICATION>(notice)->Event;
        if (std::memcmp(&event, &GUID_DEVICE_INTERFACE_ARRIVAL, sizeof(GUID)) == 0)
            self->Arrivals++;
        else
            self->Removals++;
        return STATUS_SUCCESS;
    }
};

// The engine grows a disk as it resizes a volume: the port's disk grows, the class driver reads
// the capacity again at UPDATE_DRIVE_SIZE and answers the new geometry, the partition grows into
// the new sectors, and its volume answers the new length; the table on the disk is what sfdisk
// reads, and IoReadPartitionTableEx reads it too.
TEST_F(DiskStackTest, AGrownDiskGrowsItsPartition) {
    std::vector<UCHAR> bytes = ImageByTool("printf 'start=2048,size=8192,type=7\\n' | sfdisk -q", 8u << 20);
    bytes.resize(16u << 20);
    std::vector<std::u16string> before = tvnt::DiskDeviceNames();
    PDEVICE_OBJECT disk = CreateDisk(bytes, 0, 8u << 20);
    ASSERT_NE(disk, nullptr);
    std::vector<std::u16string> volumes = NewVolumes(before);
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(VolumeLength(volumes[0]), 8192 * 512);

    TvPortResizeDiskRequest resize = {1, 16u << 20, {}};
    resize.Geometry.Cylinders = 200;
    resize.Geometry.BytesPerSector = 512;
    resize.Geometry.SectorsPerTrack = 63;
    ASSERT_EQ(SendControl(BusControlDevice, true, IOCTL_TVPORT_RESIZE_DISK, &resize, sizeof(resize), nullptr, 0).Status,
              STATUS_SUCCESS);
    GET_LENGTH_INFORMATION length = {};
    PortReply reply = ToDisk(disk, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof(length));
    std::memcpy(&length, reply.Reported.data(), sizeof(length));
    EXPECT_EQ(length.Length.QuadPart, 8 << 20) << "the class driver knows the size it last read";

    DISK_GEOMETRY geometry = {};
    std::memcpy(&geometry, &resize.Geometry, sizeof(geometry));
    reply = ToDisk(disk, IOCTL_DISK_UPDATE_DRIVE_SIZE, &geometry, sizeof(geometry), &geometry, sizeof(geometry));
    ASSERT_EQ(reply.Status, STATUS_SUCCESS);
    ASSERT_EQ(reply.Reported.size(), sizeof(geometry));
    std::memcpy(&geometry, reply.Reported.data(), sizeof(geometry));
    EXPECT_EQ(geometry.Cylinders.QuadPart, 200);
    reply = ToDisk(disk, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof(length));
    std::memcpy(&length, reply.Reported.data(), sizeof(length));
    EXPECT_EQ(length.Length.QuadPart, 16 << 20);

    DISK_GROW_PARTITION grow = {1, {.QuadPart = 8 << 20}};
    EXPECT_EQ(ToDisk(disk, IOCTL_DISK_GROW_PARTITION, &grow, sizeof(grow)).Status, STATUS_SUCCESS);
    EXPECT_EQ(VolumeLength(volumes[0]), (8192 + 16384) * 512);
    std::vector<partition_tools::Listed> listed = partition_tools::ListedBySfdisk(engine_.Disks[0]);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].Sectors, 8192u + 16384);
    std::vector<std::u16string> now = NewVolumes(before);
    EXPECT_EQ(now, volumes) << "the grown partition keeps its volume";
    PDRIVE_LAYOUT_INFORMATION_EX layout = nullptr;
    ASSERT_EQ(IoReadPartitionTableEx(disk, &layout), STATUS_SUCCESS);
    ASSERT_EQ(layout->PartitionCount, 1u);
    EXPECT_EQ(layout->PartitionEntry[0].PartitionLength.QuadPart, (8192 + 16384) * 512);
    EXPECT_EQ(layout->PartitionEntry[0].Mbr.PartitionType, 7);
    ExFreePool(layout);
    // Nothing grows past the disk's new end.
    grow.BytesToGrow.QuadPart = (32768 - 26624 + 1) * 512;
    EXPECT_EQ(ToDisk(disk, IOCTL_DISK_GROW_PARTITION, &grow, sizeof(grow)).Status, STATUS_INVALID_PARAMETER);
}

// A layout written on a blank disk brings its partition's volume (an interface arrival); a
// second layout takes it away again and brings its own; a table changed below the stack is
// seen at UPDATE_PROPERTIES.
TEST_F(DiskStackTest, VolumesFollowTheLayout) {
    const ULONGLONG size = 8u << 20;
    std::vector<std::u16string> before = tvnt::DiskDeviceNames();
    PDEVICE_OBJECT disk = CreateDisk(std::vector<UCHAR>(size));
    ASSERT_NE(disk, nullptr);
    EXPECT_TRUE(NewVolumes(before).empty());
    VolumeNotices notices;

    // The engine's fresh layout: one partition from the second sector, three empty slots.
    std::vector<UCHAR> buffer(offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) +
                              4 * sizeof(PARTITION_INFORMATION_EX));
    auto *layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX *>(buffer.data());
    layout->PartitionStyle = PARTITION_STYLE_MBR;
    layout->PartitionCount = 4;
    layout->Mbr.Signature = 0xA5A5F00D;
    for (ULONG i = 0; i < 4; i++) {
        layout->PartitionEntry[i].PartitionNumber = i + 1;
        layout->PartitionEntry[i].RewritePartition = TRUE;
    }
    layout->PartitionEntry[0].StartingOffset.QuadPart = 512;
    layout->PartitionEntry[0].PartitionLength.QuadPart = (LONGLONG)size - 512;
    layout->PartitionEntry[0].Mbr.PartitionType = 7;
    layout->PartitionEntry[0].Mbr.RecognizedPartition = TRUE;
    ASSERT_EQ(ToDisk(disk, IOCTL_DISK_SET_DRIVE_LAYOUT_EX, buffer.data(), (ULONG)buffer.size()).Status, STATUS_SUCCESS);
    std::vector<std::u16string> first = NewVolumes(before);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(VolumeLength(first[0]), (LONGLONG)size - 512);
    EXPECT_EQ(notices.Arrivals.load(), 1);
    std::vector<partition_tools::Listed> listed = partition_tools::ListedBySfdisk(engine_.Disks[0]);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].Start, 1u);
    EXPECT_EQ(listed[0].Sectors, size / 512 - 1);

    // Two partitions elsewhere: the first volume leaves, two arrive.
    layout->PartitionEntry[0].StartingOffset.QuadPart = 1 << 20;
    layout->PartitionEntry[0].PartitionLength.QuadPart = 2 << 20;
    layout->PartitionEntry[1] = layout->PartitionEntry[0];
    layout->PartitionEntry[1].StartingOffset.QuadPart = 4 << 20;
    layout->PartitionEntry[1].Mbr.PartitionType = 0x83;
    ASSERT_EQ(ToDisk(disk, IOCTL_DISK_SET_DRIVE_LAYOUT_EX, buffer.data(), (ULONG)buffer.size()).Status, STATUS_SUCCESS);
    std::vector<std::u16string> second = NewVolumes(before);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(std::find(second.begin(), second.end(), first[0]), second.end());
    EXPECT_EQ(notices.Arrivals.load(), 3);
    EXPECT_EQ(notices.Removals.load(), 1);

    // The table changes below the stack (a tool wrote it): the stack learns it when told.
    std::vector<UCHAR> tool = ImageByTool("printf 'start=2048,size=4096,type=7\\n' | sfdisk -q", size);
    {
        std::lock_guard guard(engine_.BytesLock);
        std::memcpy(engine_.Disks[0].data(), tool.data(), 512);
    }
    EXPECT_EQ(NewVolumes(before).size(), 2u);
    EXPECT_EQ(ToDisk(disk, IOCTL_DISK_UPDATE_PROPERTIES).Status, STATUS_SUCCESS);
    std::vector<std::u16string> third = NewVolumes(before);
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(VolumeLength(third[0]), 4096 * 512) << "the partition at 1 MiB keeps its volume, with its new length";
    EXPECT_NE(std::find(second.begin(), second.end(), third[0]), second.end());
    EXPECT_EQ(notices.Removals.load(), 2);
}

} // namespace
