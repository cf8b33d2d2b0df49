// A disk's answers to device controls, sent to the disk device itself as the class driver
// passes them down: replies by the room given, property descriptors, TRIM, volume state.
#include "disk_stack_fixture.h"

namespace {

using namespace disk_stack;
using Bytes = std::vector<UCHAR>;

// One request and the answer it must get. Input and Room set the two buffer lengths; Status,
// Information and Prefix are checked against the reply.
struct IoctlCase {
    const char *Name;
    ULONG Code;
    Bytes Input;
    // Output bytes offered; 0 sends no output buffer at all. Replies treat spare or missing room
    // differently: the extended geometry comes in fixed steps (31 fails, 40 gives 32, 56 gives 56,
    // 200 gives 112), while a property descriptor is cut to the room.
    ULONG Room;
    NTSTATUS Status;
    // Bytes the driver says it returned, which may be less than the descriptor's own size: the
    // adapter descriptor asked for with 8 bytes of room reports 8, yet its size field still reads
    // 32.
    ULONG_PTR Information;
    // The first bytes of the reply, little-endian; whatever follows them is not compared, and an
    // empty prefix checks no content. The length of 8 MiB is 0x800000, hence 0, 0, 0x80 and then
    // zeros.
    Bytes Prefix;
};

// Builds a 12-byte STORAGE_PROPERTY_QUERY. Only the property id is filled in; the query type at
// offset 4 stays 0, which is PropertyStandardQuery.
Bytes Property(ULONG id) {
    Bytes query(12, 0);
    std::memcpy(query.data(), &id, 4);
    return query;
}

// Lays a 28-byte header at the front of a zeroed request, so total must be at least 28. The ranges
// are left as zeros, and the offset and length are written as given even if they do not fit:
// offset 32 with length 24 ends exactly at a total of 56, while 48 with 16 ends at 64, past the
// input.
Bytes TrimRequest(ULONG action, ULONG rangesOffset, ULONG rangesLength, size_t total) {
    Bytes request(total, 0);
    DEVICE_MANAGE_DATA_SET_ATTRIBUTES head = {28, action, 0, 0, 0, rangesOffset, rangesLength};
    std::memcpy(request.data(), &head, sizeof(head));
    return request;
}

// A disk of 8 MiB with geometry 100 cylinders, 63 sectors per track, 512-byte sectors;
// discard supported.
const IoctlCase kIoctlCases[] = {
    {"scsi address", IOCTL_SCSI_GET_ADDRESS, {}, 8, OK, 8, {8, 0, 0, 0, 0, 0, 0, 0}},
    {"scsi address short", IOCTL_SCSI_GET_ADDRESS, {}, 7, STATUS_BUFFER_TOO_SMALL, 0, {}},
    {"geometry", IOCTL_DISK_GET_DRIVE_GEOMETRY, {}, 24, OK, 24, {100, 0, 0, 0, 0, 0, 0, 0}},
    {"geometry ex 40", IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, {}, 40, OK, 32, {}},
    {"geometry ex 56", IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, {}, 56, OK, 56, {}},
    {"geometry ex 200", IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, {}, 200, OK, 112, {}},
    {"geometry ex 31", IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, {}, 31, STATUS_BUFFER_TOO_SMALL, 0, {}},
    {"length", IOCTL_DISK_GET_LENGTH_INFO, {}, 8, OK, 8, {0, 0, 0x80, 0, 0, 0, 0, 0}},
    {"partition info", IOCTL_DISK_GET_PARTITION_INFO, {}, 32, OK, 32, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0}},
    {"partition info ex", IOCTL_DISK_GET_PARTITION_INFO_EX, {}, 144, OK, 144, {0, 0, 0, 0}},
    {"hotplug", IOCTL_STORAGE_GET_HOTPLUG_INFO, {}, 8, OK, 8, {8, 0, 0, 0, 0, 1, 1, 1}},
    {"device number", IOCTL_STORAGE_GET_DEVICE_NUMBER, {}, 12, OK, 12, {7, 0, 0, 0}},
    {"device descriptor",
     IOCTL_STORAGE_QUERY_PROPERTY,
     Property(0),
     64,
     OK,
     40,
     {40, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 1}},
    {"adapter in 8 bytes", IOCTL_STORAGE_QUERY_PROPERTY, Property(1), 8, OK, 8, {32, 0, 0, 0, 32, 0, 0, 0}},
    {"adapter", IOCTL_STORAGE_QUERY_PROPERTY, Property(1), 64, OK, 32, {32, 0, 0,    0, 32, 0, 0, 0, 0, 0, 0x10,
                                                                        0,  0, 0x10, 0, 0,  1, 0, 0, 0, 1, 1,
                                                                        1,  1, 0,    0, 1,  0, 0, 0, 0, 0}},
    {"alignment", IOCTL_STORAGE_QUERY_PROPERTY, Property(6), 64, OK, 28, {28, 0, 0, 0, 28, 0, 0, 0, 0, 2, 0, 0}},
    {"seek penalty", IOCTL_STORAGE_QUERY_PROPERTY, Property(7), 64, OK, 12, {12, 0, 0, 0, 12, 0, 0, 0, 0}},
    {"trim descriptor", IOCTL_STORAGE_QUERY_PROPERTY, Property(8), 64, OK, 12, {12, 0, 0, 0, 12, 0, 0, 0, 1}},
    {"provisioning",
     IOCTL_STORAGE_QUERY_PROPERTY,
     Property(11),
     64,
     OK,
     40,
     {40, 0, 0, 0, 40, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 8}},
    {"attributes", IOCTL_STORAGE_QUERY_PROPERTY, Property(55), 64, OK, 16, {16, 0, 0, 0, 16, 0, 0, 0, 2}},
    {"other property", IOCTL_STORAGE_QUERY_PROPERTY, Property(3), 64, STATUS_INVALID_DEVICE_REQUEST, 0, {}},
    {"property query short", IOCTL_STORAGE_QUERY_PROPERTY, Bytes(11, 0), 64, STATUS_INVALID_BUFFER_SIZE, 0, {}},
    {"trim one range of 24 bytes", IOCTL_STORAGE_MANAGE_DATA_SET_ATTRIBUTES, TrimRequest(1, 32, 24, 56), 0, OK, 0, {}},
    {"trim ranges of 8 bytes",
     IOCTL_STORAGE_MANAGE_DATA_SET_ATTRIBUTES,
     TrimRequest(1, 32, 8, 56),
     0,
     STATUS_INVALID_PARAMETER,
     0,
     {}},
    {"trim ranges past the input",
     IOCTL_STORAGE_MANAGE_DATA_SET_ATTRIBUTES,
     TrimRequest(1, 48, 16, 56),
     0,
     STATUS_INVALID_PARAMETER,
     0,
     {}},
    {"trim other action",
     IOCTL_STORAGE_MANAGE_DATA_SET_ATTRIBUTES,
     TrimRequest(2, 32, 16, 56),
     0,
     STATUS_NOT_SUPPORTED,
     0,
     {}},
    {"trim short input", IOCTL_STORAGE_MANAGE_DATA_SET_ATTRIBUTES, Bytes(27, 0), 0, STATUS_BUFFER_TOO_SMALL, 0, {}},
    {"link created", 0x4DC010, {}, 0, OK, 0, {}},
    {"supports online", IOCTL_VOLUME_SUPPORTS_ONLINE_OFFLINE, {}, 0, OK, 0, {}},
    {"is io capable fixed", IOCTL_VOLUME_IS_IO_CAPABLE, {}, 0, STATUS_INVALID_DEVICE_REQUEST, 0, {}},
    {"is clustered", IOCTL_VOLUME_IS_CLUSTERED, {}, 0, STATUS_UNSUCCESSFUL, 0, {}},
    {"gpt attributes", IOCTL_VOLUME_GET_GPT_ATTRIBUTES, {}, 8, OK, 8, {0, 0, 0, 0, 0, 0, 0, 0}},
    {"stable guid neither", 0x66001B, {}, 0, OK, 0, {}},
    {"unknown", 0x70024, {}, 0, STATUS_INVALID_DEVICE_REQUEST, 0, {}},
};

class DiskIoctlTest : public DiskStackTest, public ::testing::WithParamInterface<IoctlCase> {};

TEST_P(DiskIoctlTest, Answers) {
    const IoctlCase &c = GetParam();
    engine_.Discard = true;
    // The backing store is 1 MiB while the disk is given a size of 8 MiB; the sizes expected in
    // the table follow the latter.
    PDEVICE_OBJECT disk = CreateDisk(Bytes(1u << 20), 0, 8u << 20);
    ASSERT_NE(disk, nullptr);
    Bytes input = c.Input;
    // Filled with 0xCC, so zeros found here were written by the request. The minimum of one byte
    // only keeps the vector from being empty; with no room a null pointer is passed instead.
    std::vector<UCHAR> output(std::max<ULONG>(c.Room, 1), 0xCC);
    PortReply reply = SendControl(disk, false, c.Code, input.empty() ? nullptr : input.data(), (ULONG)input.size(),
                                  c.Room ? output.data() : nullptr, c.Room);
    EXPECT_EQ(reply.Status, c.Status);
    EXPECT_EQ(reply.Information, c.Information);
    // Has to stop the test here, since the next comparison would otherwise read past the end of a
    // short reply.
    ASSERT_GE(reply.Reported.size(), c.Prefix.size());
    EXPECT_EQ(Bytes(reply.Reported.begin(), reply.Reported.begin() + c.Prefix.size()), c.Prefix);
    // A successful TRIM returns no data, so the engine's counter shows that it got there. The 24
    // bytes of the passing case hold one whole 16-byte range and 8 bytes over, which must count as
    // 1.
    if (c.Code == IOCTL_STORAGE_MANAGE_DATA_SET_ATTRIBUTES && NT_SUCCESS(c.Status)) {
        EXPECT_EQ(engine_.TrimRanges.load(), 1u);
    }
}

// GoogleTest takes only letters, digits and underscores in these names, so "geometry ex 40"
// becomes geometry_ex_40. Names in the table must still differ after this replacement.
INSTANTIATE_TEST_SUITE_P(Codes, DiskIoctlTest, ::testing::ValuesIn(kIoctlCases), [](const auto &info) {
    std::string name = info.param.Name;
    for (char &ch : name)
        ch = std::isalnum((unsigned char)ch) ? ch : '_';
    return name;
});

using DiskVolumeStateTest = DiskStackTest;

TEST_F(DiskVolumeStateTest, OfflineOnlineAndIoCapable) {
    PDEVICE_OBJECT fixed = CreateDisk(Bytes(1u << 20));
    PDEVICE_OBJECT removable = CreateDisk(Bytes(1u << 20), TVPORT_CREATE_REMOVABLE);
    ASSERT_NE(fixed, nullptr);
    ASSERT_NE(removable, nullptr);
    // These requests carry no buffers; the status alone is the answer.
    auto send = [](PDEVICE_OBJECT disk, ULONG code) {
        return SendControl(disk, false, code, nullptr, 0, nullptr, 0).Status;
    };
    // For this query success means yes and STATUS_UNSUCCESSFUL means no, so a started disk that
    // was never taken offline must answer with the failure status.
    EXPECT_EQ(send(fixed, IOCTL_VOLUME_IS_OFFLINE), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(send(fixed, IOCTL_VOLUME_OFFLINE), STATUS_SUCCESS);
    EXPECT_EQ(send(fixed, IOCTL_VOLUME_IS_OFFLINE), STATUS_SUCCESS);
    EXPECT_EQ(send(fixed, IOCTL_VOLUME_ONLINE), STATUS_SUCCESS);
    EXPECT_EQ(send(fixed, IOCTL_VOLUME_IS_OFFLINE), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(send(removable, IOCTL_VOLUME_IS_IO_CAPABLE), STATUS_SUCCESS);
    // The state is written straight into the record, without a PnP stop request, to test the
    // answer in that state alone. It is put back afterwards so that teardown finds the disk
    // started.
    BusDiskOf(removable)->PnpState = BusStopped;
    EXPECT_EQ(send(removable, IOCTL_VOLUME_IS_IO_CAPABLE), STATUS_INVALID_DEVICE_STATE);
    BusDiskOf(removable)->PnpState = BusStarted;
    // Without discard support TRIM is not passed on.
    Bytes trim = TrimRequest(1, 32, 16, 48);
    // The request is well formed (32 + 16 = 48, its full length), so the refusal comes from the
    // missing discard support and not from the range checks.
    EXPECT_EQ(
        SendControl(fixed, false, IOCTL_STORAGE_MANAGE_DATA_SET_ATTRIBUTES, trim.data(), (ULONG)trim.size(), nullptr, 0)
            .Status,
        STATUS_NOT_SUPPORTED);
}

} // namespace
