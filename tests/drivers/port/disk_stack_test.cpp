// The whole disk stack over tvport: a root device in the machine's registry, tvport as its
// bus driver, a test engine behind the four routines, the disk class driver and partition
// manager on every disk. Partition tables are written by sfdisk and sgdisk.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <nt/ntdddisk.h>
#include <nt/pnp.h>

#include "port_fixture.h"
#include "protocol/port_interface.h"

namespace {

// The engine's side: one memory buffer per disk context; writes can be answered busy.
struct TestEngine {
    std::mutex Lock;
    std::vector<std::vector<UCHAR>> Disks; // context = index + 1
    std::atomic<int> BusyWrites{0};        // this many writes are answered STATUS_DEVICE_BUSY first
    std::atomic<int> BusyAnswers{0};
};
TestEngine *Engine = nullptr;

NTSTATUS Notify(ULONG, TvPortEvent *) {
    return STATUS_SUCCESS;
}
NTSTATUS Move(TvPortVolumeContext context, ULONGLONG offset, ULONG length, PVOID buffer, PIO_STATUS_BLOCK io,
              TvPortCopyRoutine copy, bool read) {
    std::vector<UCHAR> &disk = Engine->Disks[context - 1];
    if (offset > disk.size() || disk.size() - offset < length)
        return STATUS_END_OF_FILE;
    if (read)
        copy(buffer, disk.data() + offset, length);
    else
        copy(disk.data() + offset, buffer, length);
    io->Status = STATUS_SUCCESS;
    io->Information = length;
    return STATUS_SUCCESS;
}
NTSTATUS Read(TvPortVolumeContext c, ULONGLONG o, ULONG l, PVOID b, PIO_STATUS_BLOCK io, TvPortCopyRoutine copy) {
    return Move(c, o, l, b, io, copy, true);
}
NTSTATUS Write(TvPortVolumeContext c, ULONGLONG o, ULONG l, PVOID b, PIO_STATUS_BLOCK io, TvPortCopyRoutine copy) {
    if (Engine->BusyWrites.fetch_sub(1) > 0) {
        Engine->BusyAnswers++;
        return STATUS_DEVICE_BUSY; // a save holds the store
    }
    return Move(c, o, l, b, io, copy, false);
}
NTSTATUS Query(TvPortVolumeContext, ULONG type, PVOID answer) {
    if (type == TVPORT_QUERY_MAY_REMOVE)
        *static_cast<UCHAR *>(answer) = 1;
    return STATUS_SUCCESS;
}

NTSTATUS CreateKey(const char16_t *path) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    NTSTATUS status = ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_VOLATILE, nullptr);
    if (NT_SUCCESS(status) && std::u16string(path).ends_with(u"0000")) {
        UNICODE_STRING value;
        RtlInitUnicodeString(&value, u"Service");
        static const char16_t service[] = u"TvPort";
        status = ZwSetValueKey(key, &value, 0, REG_SZ, const_cast<char16_t *>(service), sizeof(service));
    }
    if (key != nullptr)
        ZwClose(key);
    return status;
}

std::vector<UCHAR> ImageByTool(const std::string &command, size_t size) {
    char path[] = "/tmp/tvport-table-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, (off_t)size), 0);
    close(fd);
    std::string line = command + " " + path + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    std::ifstream file(path, std::ios::binary);
    std::vector<UCHAR> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::remove(path);
    return bytes;
}

class DiskStackTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine = &engine_;
        ASSERT_EQ(tvnt::Boot({}), STATUS_SUCCESS);
        for (const char16_t *path : {u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum",
                                     u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\ROOT",
                                     u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\ROOT\\TVBUS",
                                     u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\ROOT\\TVBUS\\0000"})
            ASSERT_EQ(CreateKey(path), STATUS_SUCCESS);
        ASSERT_EQ(tvnt::IoLoadDriver(u"TvPort", BusDriverEntry, kPortServiceKey, &driver_), STATUS_SUCCESS);
        TvPortCallbackTable table = {0, Notify, Read, Write, Query};
        ASSERT_EQ(
            SendControl(BusControlDevice, true, IOCTL_TVPORT_REGISTER_ENGINE, &table, sizeof(table), nullptr, 0).Status,
            STATUS_SUCCESS);
    }
    void TearDown() override {
        tvnt::IoUnloadDriver(driver_);
        EXPECT_EQ(tvnt::Shutdown(), 0u) << "pool blocks leaked";
        Engine = nullptr;
    }

    // A disk over bytes; its handle (the disk device), or null.
    PDEVICE_OBJECT CreateDisk(std::vector<UCHAR> bytes, ULONG flags = 0) {
        engine_.Disks.push_back(std::move(bytes));
        TvPortCreateDiskRequest request = {};
        request.CreationFlags = flags;
        request.Context = engine_.Disks.size();
        request.DiskSize = engine_.Disks.back().size();
        request.SectorSize = 512;
        request.MaximumTransfer = 1 << 20;
        request.Geometry.BytesPerSector = 512;
        TvPortDiskHandle handle = 0;
        PortReply reply =
            SendControl(BusControlDevice, true, IOCTL_TVPORT_CREATE_DISK, &request, sizeof(request), &handle, 8);
        EXPECT_EQ(reply.Status, STATUS_SUCCESS);
        std::memcpy(&handle, reply.Reported.data(), 8);
        return NT_SUCCESS(reply.Status) ? reinterpret_cast<PDEVICE_OBJECT>(handle) : nullptr;
    }

    static std::vector<PARTITION_INFORMATION_EX> Layout(PDEVICE_OBJECT disk, PARTITION_STYLE *style) {
        std::vector<UCHAR> buffer(4096);
        PDEVICE_OBJECT top = IoGetAttachedDeviceReference(disk);
        PortReply reply =
            SendControl(top, false, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer.data(), (ULONG)buffer.size());
        ObDereferenceObject(top);
        EXPECT_EQ(reply.Status, STATUS_SUCCESS);
        if (reply.Reported.size() < sizeof(DRIVE_LAYOUT_INFORMATION_EX))
            return {};
        auto *layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX *>(reply.Reported.data());
        *style = (PARTITION_STYLE)layout->PartitionStyle;
        return {layout->PartitionEntry, layout->PartitionEntry + layout->PartitionCount};
    }

    TestEngine engine_;
    PDRIVER_OBJECT driver_ = nullptr;
};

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
