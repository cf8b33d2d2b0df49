// The engine's five requests on the control device: every length rule and every
// validation, and, while no bus device exists, the outcomes that need one.
#include <cstring>
#include <vector>

#include "engine_registration.h"
#include "port_fixture.h"
#include "protocol/port_interface.h"

namespace {

// Sends the control device its register, create, remove, find and resize requests and checks
// status, byte count and reply bytes. The case table starts from valid records, changes them or
// cuts them to a wrong length, and expects the status that follows. The parameterised test sends
// each case to a newly loaded driver, while the registration tests read BusEngine directly to see
// which callback table was stored. The last two tests call the resize rule and the flag mask as
// plain functions, with no kernel booted.
constexpr NTSTATUS kOk = STATUS_SUCCESS;
constexpr NTSTATUS IBS = STATUS_INVALID_BUFFER_SIZE;
constexpr NTSTATUS IUB = STATUS_INVALID_USER_BUFFER;
constexpr NTSTATUS IDS = STATUS_INVALID_DEVICE_STATE;
constexpr NTSTATUS DNR = STATUS_DEVICE_NOT_READY;

NTSTATUS NotifyA(ULONG, TvPortEvent *) {
    return STATUS_SUCCESS;
}
// Returns another value than NotifyA, so the two bodies differ and even a linker that folds
// identical functions keeps their addresses apart. The registration tests tell tables apart by
// that address.
NTSTATUS NotifyB(ULONG, TvPortEvent *) {
    return STATUS_UNSUCCESSFUL;
}
NTSTATUS Read(TvPortVolumeContext, ULONGLONG, ULONG, PVOID, PIO_STATUS_BLOCK, TvPortCopyRoutine) {
    return 0;
}
NTSTATUS Write(TvPortVolumeContext, ULONGLONG, ULONG, PVOID, PIO_STATUS_BLOCK, TvPortCopyRoutine) {
    return 0;
}
NTSTATUS Query(TvPortVolumeContext, ULONG, PVOID) {
    return 0;
}

TvPortCallbackTable Table(TvPortNotifyRoutine notify = NotifyA) {
    // The nonzero first field lets a test see that Reserved is stored as sent. The record is 40
    // bytes long, which is why the length cases use 39 and 41.
    return {0x1234, notify, Read, Write, Query};
}

// A request that passes the length and field checks, so a case can break one rule at a time. 8 MiB
// is 2048 sectors of 4096 bytes, and the maximum transfer is exactly one sector, so halving it to
// 2048 falls below the limit.
TvPortCreateDiskRequest Disk() {
    TvPortCreateDiskRequest request = {};
    request.CreationFlags = TVPORT_CREATE_REMOVABLE;
    request.Context = 0x5000;
    request.DiskSize = 8ull << 20;
    request.SectorSize = 4096;
    request.AlignmentRequirement = 1;
    request.MaximumTransfer = 4096;
    request.Geometry.BytesPerSector = 4096;
    return request;
}

// A valid resize to 16 MiB, which is 32768 sectors of 512 bytes. The record is 40 bytes long.
TvPortResizeDiskRequest Resize() {
    TvPortResizeDiskRequest request = {};
    request.Context = 0x5000;
    request.DiskSize = 16ull << 20;
    request.Geometry.BytesPerSector = 512;
    return request;
}

// The record's bytes, cut or padded with zeros to length.
template <typename T> std::vector<UCHAR> RecordBytes(const T &record, size_t length = sizeof(T)) {
    std::vector<UCHAR> bytes(length, 0);
    // The smaller of the two lengths bounds both the read and the write: a 40-byte record asked
    // for at 39 loses its last byte, and at 41 it is copied whole with one zero byte after it. T
    // must be trivially copyable.
    std::memcpy(bytes.data(), &record, std::min(length, sizeof(T)));
    return bytes;
}

// Takes the record by value, so the change lands on a copy and the caller's record stays valid.
template <typename T, typename F> T With(T record, F change) {
    change(record);
    return record;
}

struct RequestCase {
    const char *name;
    ULONG code;
    std::vector<UCHAR> input;
    // Zero makes the test pass a null output buffer.
    ULONG outputLength;
    NTSTATUS status;
    // Also the number of zero bytes expected in the reply. It can be nonzero beside a failure
    // status: a valid create without a bus fails and still reports 8.
    ULONG_PTR information;
};

using C = TvPortCreateDiskRequest;
using R = TvPortResizeDiskRequest;

// Register, create, find and resize want an exact input length, but remove also takes a longer
// record: 24 bytes pass where 15 fail. Register and resize accept an output length they have no
// use for. Context 0 gives IUB on create but IP on remove and resize. The last three codes follow
// the CTL_CODE layout: 0x222018 is device type 0x22 with function 0x806, since 0x806 << 2 is
// 0x2018.
const RequestCase kRequestCases[] = {
    {"register short", IOCTL_TVPORT_REGISTER_ENGINE, RecordBytes(Table(), 39), 0, IBS, 0},
    {"register long", IOCTL_TVPORT_REGISTER_ENGINE, RecordBytes(Table(), 41), 0, IBS, 0},
    {"register no notify", IOCTL_TVPORT_REGISTER_ENGINE,
     RecordBytes(With(Table(), [](auto &t) { t.Notify = nullptr; })), 0, IUB, 0},
    {"register no read", IOCTL_TVPORT_REGISTER_ENGINE, RecordBytes(With(Table(), [](auto &t) { t.Read = nullptr; })), 0,
     IUB, 0},
    {"register no write", IOCTL_TVPORT_REGISTER_ENGINE, RecordBytes(With(Table(), [](auto &t) { t.Write = nullptr; })),
     0, IUB, 0},
    {"register no query", IOCTL_TVPORT_REGISTER_ENGINE, RecordBytes(With(Table(), [](auto &t) { t.Query = nullptr; })),
     0, IUB, 0},
    {"register zero reserved", IOCTL_TVPORT_REGISTER_ENGINE,
     RecordBytes(With(Table(), [](auto &t) { t.Reserved = 0; })), 0, kOk, 0},
    {"register any output", IOCTL_TVPORT_REGISTER_ENGINE, RecordBytes(Table()), 64, kOk, 0},

    {"create short input", IOCTL_TVPORT_CREATE_DISK, RecordBytes(Disk(), 63), 8, IBS, 0},
    {"create long input", IOCTL_TVPORT_CREATE_DISK, RecordBytes(Disk(), 65), 8, IBS, 0},
    {"create short output", IOCTL_TVPORT_CREATE_DISK, RecordBytes(Disk()), 7, IBS, 0},
    {"create long output", IOCTL_TVPORT_CREATE_DISK, RecordBytes(Disk()), 16, IBS, 0},
    {"create context 0", IOCTL_TVPORT_CREATE_DISK, RecordBytes(With(Disk(), [](C &d) { d.Context = 0; })), 8, IUB, 0},
    {"create size 0", IOCTL_TVPORT_CREATE_DISK, RecordBytes(With(Disk(), [](C &d) { d.DiskSize = 0; })), 8, IUB, 0},
    {"create sector 256", IOCTL_TVPORT_CREATE_DISK,
     RecordBytes(With(Disk(),
                      [](C &d) {
                          // 4096 is 16 sectors of 256 bytes and 8 MiB is 32768 of them, so neither
                          // whole-sector rule can be the reason for the refusal.
                          d.SectorSize = 256;
                          d.MaximumTransfer = 4096;
                      })),
     8, IUB, 0},
    {"create sector 0", IOCTL_TVPORT_CREATE_DISK, RecordBytes(With(Disk(), [](C &d) { d.SectorSize = 0; })), 8, IUB, 0},
    {"create transfer below sector", IOCTL_TVPORT_CREATE_DISK,
     RecordBytes(With(Disk(), [](C &d) { d.MaximumTransfer = 2048; })), 8, IUB, 0},
    {"create transfer not whole sectors", IOCTL_TVPORT_CREATE_DISK,
     RecordBytes(With(Disk(), [](C &d) { d.MaximumTransfer = 6144; })), 8, IUB, 0},
    {"create size not whole sectors", IOCTL_TVPORT_CREATE_DISK,
     RecordBytes(With(Disk(), [](C &d) { d.DiskSize += 512; })), 8, IUB, 0},
    {"create sector 520", IOCTL_TVPORT_CREATE_DISK,
     RecordBytes(With(Disk(),
                      [](C &d) {
                          // The transfer is 8 sectors and the disk 1024 sectors of 520 bytes, so
                          // both whole-sector rules hold and the refusal must come from elsewhere.
                          d.SectorSize = 520;
                          d.MaximumTransfer = 520 * 8;
                          d.DiskSize = 520 * 1024;
                      })),
     8, IUB, 0},
    {"create valid, no bus", IOCTL_TVPORT_CREATE_DISK, RecordBytes(Disk()), 8, IDS, 8},
    {"create flag 0x20 and high bits", IOCTL_TVPORT_CREATE_DISK,
     RecordBytes(With(Disk(), [](C &d) { d.CreationFlags |= 0x20 | 0xFFFFFF80u; })), 8, IDS, 8},
    {"create reserved fields ignored", IOCTL_TVPORT_CREATE_DISK,
     RecordBytes(With(Disk(),
                      [](C &d) {
                          d.Reserved1 = d.Reserved2 = 7;
                          d.Reserved3 = 9;
                      })),
     8, IDS, 8},

    {"remove short", IOCTL_TVPORT_REMOVE_DISK, RecordBytes(TvPortRemoveDiskRequest{0, 0x5000}, 15), 0, IBS, 0},
    {"remove context 0", IOCTL_TVPORT_REMOVE_DISK, RecordBytes(TvPortRemoveDiskRequest{0, 0}), 0, IP, 0},
    {"remove no bus", IOCTL_TVPORT_REMOVE_DISK, RecordBytes(TvPortRemoveDiskRequest{0, 0x5000}), 0, IDS, 0},
    {"remove longer input", IOCTL_TVPORT_REMOVE_DISK, RecordBytes(TvPortRemoveDiskRequest{0, 0x5000}, 24), 0, IDS, 0},

    {"find short input", IOCTL_TVPORT_FIND_DISK, RecordBytes(TvPortDiskHandle{0x7000}, 7), 16, IBS, 0},
    {"find long input", IOCTL_TVPORT_FIND_DISK, RecordBytes(TvPortDiskHandle{0x7000}, 9), 16, IBS, 0},
    {"find short output", IOCTL_TVPORT_FIND_DISK, RecordBytes(TvPortDiskHandle{0x7000}), 15, IBS, 0},
    {"find long output", IOCTL_TVPORT_FIND_DISK, RecordBytes(TvPortDiskHandle{0x7000}), 17, IBS, 0},
    {"find no bus", IOCTL_TVPORT_FIND_DISK, RecordBytes(TvPortDiskHandle{0x7000}), 16, DNR, 16},
    {"find no bus before handle 0", IOCTL_TVPORT_FIND_DISK, RecordBytes(TvPortDiskHandle{0}), 16, DNR, 16},

    {"resize short", IOCTL_TVPORT_RESIZE_DISK, RecordBytes(Resize(), 39), 0, IBS, 0},
    {"resize long", IOCTL_TVPORT_RESIZE_DISK, RecordBytes(Resize(), 41), 0, IBS, 0},
    {"resize context 0", IOCTL_TVPORT_RESIZE_DISK, RecordBytes(With(Resize(), [](R &r) { r.Context = 0; })), 0, IP, 0},
    {"resize no bus", IOCTL_TVPORT_RESIZE_DISK, RecordBytes(Resize()), 0, IDS, 0},
    {"resize no bus before size", IOCTL_TVPORT_RESIZE_DISK, RecordBytes(With(Resize(), [](R &r) { r.DiskSize = 0; })),
     0, IDS, 0},
    {"resize any output", IOCTL_TVPORT_RESIZE_DISK, RecordBytes(Resize()), 32, IDS, 0},

    {"function 0x800", 0x222000, RecordBytes(Table()), 0, IDR, 0},
    {"function 0x806", 0x222018, RecordBytes(Table()), 0, IDR, 0},
    {"other device type", 0x2D1080, RecordBytes(Table()), 0, IDR, 0},
};

// SetUp boots the kernel and loads the driver for each case, so a table registered by one case is
// not there for the next.
class EngineRequestsTest : public PortTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(EngineRequestsTest, StatusInformationAndOutput) {
    const RequestCase &c = GetParam();
    // Eight bytes more than the driver is told about, filled with a pattern, so that a write
    // beyond the stated length shows up in the comparison for failed requests.
    std::vector<UCHAR> output(c.outputLength + 8, 0xAB);
    // SendControl casts const away from its input, so the request gets a copy and the shared table
    // stays as written.
    std::vector<UCHAR> input = c.input;
    PortReply reply =
        Internal(c.code, input.data(), (ULONG)input.size(), c.outputLength ? output.data() : nullptr, c.outputLength);
    EXPECT_EQ(reply.Status, c.status);
    // CaptureReply reads the system buffer at completion, before the failure status stops the copy
    // to the caller. That is how the reported bytes can be compared even for a failed request.
    EXPECT_EQ(reply.Information, c.information);
    // Without a disk every reported byte reads zero: handle 0, or context 0 and not found.
    EXPECT_EQ(reply.Reported, std::vector<UCHAR>(c.information, 0));
    // A failed request hands the caller nothing back.
    if (NT_ERROR(c.status)) {
        EXPECT_EQ(output, std::vector<UCHAR>(output.size(), 0xAB));
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, EngineRequestsTest, ::testing::ValuesIn(kRequestCases), [](const auto &info) {
    std::string name = info.param.name;
    for (char &ch : name) {
        // GoogleTest allows no spaces or punctuation in these names, and they must stay unique
        // after the replacement. The cast matters because isalnum is undefined for negative char
        // values.
        if (!isalnum((unsigned char)ch)) {
            ch = '_';
        }
    }
    return name;
});

using RegistrationTest = PortTest;

TEST_F(RegistrationTest, EmptyUntilRegisteredThenReplacedByTheNextTable) {
    EXPECT_EQ(BusEngine.Notify, nullptr);
    TvPortCallbackTable first = Table(NotifyA);
    ASSERT_EQ(Internal(IOCTL_TVPORT_REGISTER_ENGINE, &first, sizeof(first)).Status, kOk);
    EXPECT_EQ(BusEngine.Notify, NotifyA);
    EXPECT_EQ(BusEngine.Reserved, 0x1234u);

    TvPortCallbackTable second = Table(NotifyB);
    // A zero here must overwrite the 0x1234 of the first table, so the comparison below fails if
    // old fields survive.
    second.Reserved = 0;
    ASSERT_EQ(Internal(IOCTL_TVPORT_REGISTER_ENGINE, &second, sizeof(second)).Status, kOk);
    EXPECT_EQ(std::memcmp(&BusEngine, &second, sizeof(second)), 0);
}

TEST_F(RegistrationTest, RefusedTablesLeaveTheRegisteredOne) {
    TvPortCallbackTable table = Table(NotifyA);
    ASSERT_EQ(Internal(IOCTL_TVPORT_REGISTER_ENGINE, &table, sizeof(table)).Status, kOk);
    // Carries the other notify routine, so even a partly stored table would differ from the
    // registered one.
    TvPortCallbackTable broken = Table(NotifyB);
    broken.Write = nullptr;
    EXPECT_EQ(Internal(IOCTL_TVPORT_REGISTER_ENGINE, &broken, sizeof(broken)).Status, IUB);
    // This record is both one byte short and without a write routine. IBS shows that the length is
    // checked before the fields.
    EXPECT_EQ(Internal(IOCTL_TVPORT_REGISTER_ENGINE, &broken, sizeof(broken) - 1).Status, IBS);
    EXPECT_EQ(std::memcmp(&BusEngine, &table, sizeof(table)), 0);
}

TEST_F(RegistrationTest, DeviceControlIsNotTheEngineInterface) {
    TvPortCallbackTable table = Table();
    // The false argument builds an ordinary device-control request instead of an internal one. The
    // same code and table must then be refused and leave BusEngine empty.
    PortReply reply =
        SendControl(BusControlDevice, false, IOCTL_TVPORT_REGISTER_ENGINE, &table, sizeof(table), nullptr, 0);
    EXPECT_EQ(reply.Status, IDR);
    EXPECT_EQ(reply.Information, 0u);
    EXPECT_EQ(BusEngine.Notify, nullptr);
}

// The rule the bus applies to a new size once it has found the disk.
TEST(ResizeRuleTest, SizeMustBeWholeSectorsOfTheNewGeometry) {
    EXPECT_EQ(TvPortCheckResizeDisk(Resize()), kOk);
    EXPECT_EQ(TvPortCheckResizeDisk(With(Resize(), [](R &r) { r.DiskSize = 0; })), IP);
    // A zero sector size has to be refused before it can serve as a divisor.
    EXPECT_EQ(TvPortCheckResizeDisk(With(Resize(), [](R &r) { r.Geometry.BytesPerSector = 0; })), IP);
    EXPECT_EQ(TvPortCheckResizeDisk(With(Resize(),
                                         [](R &r) {
                                             // 16 MiB + 512 is 32769 whole sectors of 512 bytes
                                             // but not a whole number of 4096-byte ones, so the
                                             // size has to be measured against the geometry in the
                                             // request.
                                             r.Geometry.BytesPerSector = 4096;
                                             r.DiskSize += 512;
                                         })),
              IP);
}

TEST(CreationFlagsTest, BitTwentyAndHighBitsAreDropped) {
    // Twenty is hexadecimal: the mask keeps the low seven bits, 0x7F, less 0x20, which leaves
    // 0x5F.
    EXPECT_EQ(TvPortDiskFlags(0xFFFFFFFFu), 0x5Fu);
    EXPECT_EQ(TvPortDiskFlags(TVPORT_CREATE_QUEUED_IO | 0x20), (ULONG)TVPORT_CREATE_QUEUED_IO);
}

} // namespace
