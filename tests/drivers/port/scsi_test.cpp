// The SCSI target's answers, command by command, against the block and primary command
// sets: the reply bytes, SRB status, IRP status and byte count of each.
#include "disk_stack_fixture.h"

namespace {

using namespace disk_stack;
using Bytes = std::vector<UCHAR>;

// Sends SCSI commands to a disk through the whole driver stack and compares what comes back. Each
// table row gives a command block and a buffer length with the expected SRB status, IRP status,
// byte count and leading reply bytes, and ScsiTest runs it on a disk of its own. The ScsiDiskTest
// cases cover what one row can't express: a disk of 2^32 blocks, an eject that the engine accepts
// and then refuses, and SRB functions that carry no command.
struct ScsiCase {
    const char *Name;
    Bytes Cdb;
    ULONG Length; // DataTransferLength (and the buffer's size)
    // In the table 0x01 goes with OK, 0x12 with BTS, 0x06 with IDR or IP, and 0x15 and 0x22 with
    // IP.
    UCHAR SrbStatus;
    NTSTATUS Status;
    // Expected both in the IRP's Information and in the SRB's DataTransferLength, which the driver
    // lowers to what it really moved.
    ULONG Count;
    std::vector<UCHAR> Prefix; // the reply's first bytes
};

// The full 36-byte reply of a disk that is not removable, hence the 0 in byte 1. The shorter
// INQUIRY cases expect a prefix of it: the count is the smaller of the allocation length and the
// buffer, so 36 asked for with a buffer of 8 gives 8.
const Bytes kInquiry = {0x00, 0x00, 0x02, 0x02, 0x1F, 0x00, 0x02, 0x52, 'T', 'e', 'l', 'l',
                        'v',  'a',  'n',  'e',  'V',  'i',  'r',  't',  'u', 'a', 'l', ' ',
                        'V',  'o',  'l',  'u',  'm',  'e',  ' ',  ' ',  ' ', ' ', ' ', ' '};

// For replies that can't be cut to the buffer: MODE SENSE with 3 bytes and READ CAPACITY(10) with
// 7 fail with a count of 0, where INQUIRY would return a shortened reply.
constexpr NTSTATUS BTS = STATUS_BUFFER_TOO_SMALL;

// A disk of 8 MiB = 16384 blocks of 512 bytes.
const ScsiCase kScsiCases[] = {
    {"test unit ready", {0x00, 0, 0, 0, 0, 0}, 0, 0x01, OK, 0, {}},
    {"inquiry standard", {0x12, 0, 0, 0, 36, 0}, 64, 0x01, OK, 36, kInquiry},
    {"inquiry allocation 5", {0x12, 0, 0, 0, 5, 0}, 64, 0x01, OK, 5, Bytes(kInquiry.begin(), kInquiry.begin() + 5)},
    {"inquiry buffer 8", {0x12, 0, 0, 0, 36, 0}, 8, 0x01, OK, 8, Bytes(kInquiry.begin(), kInquiry.begin() + 8)},
    {"inquiry evpd page 0", {0x12, 0x01, 0x00, 0, 255, 0}, 64, 0x01, OK, 5, {0, 0, 0, 1, 0}},
    {"inquiry evpd page 0x80", {0x12, 0x01, 0x80, 0, 255, 0}, 64, 0x06, IDR, 0, {}},
    {"inquiry page without evpd", {0x12, 0x00, 0x83, 0, 255, 0}, 64, 0x06, IDR, 0, {}},
    {"mode sense 4", {0x1A, 0, 0x3F, 0, 255, 0}, 4, 0x01, OK, 4, {3, 0, 0, 0}},
    {"mode sense 3", {0x1A, 0, 0x3F, 0, 255, 0}, 3, 0x12, BTS, 0, {}},
    {"mode sense 12 all pages", {0x1A, 0, 0x3F, 0, 255, 0}, 12, 0x01, OK, 12, {11, 0, 0, 8, 0, 0, 0x40, 0, 0, 0, 2, 0}},
    {"mode sense 48 all pages", {0x1A, 0, 0x3F, 0, 255, 0}, 48, 0x01, OK, 48, {47,   0, 0, 8, 0,    0,    0x40, 0,
                                                                               0,    0, 2, 0, 0x03, 0x16, 0,    0,
                                                                               0,    0, 0, 0, 0,    0,    0,    0,
                                                                               2,    0, 0, 0, 0,    0,    0,    0,
                                                                               0x80, 0, 0, 0, 0x08, 0x0A, 0x04}},
    {"mode sense caching only", {0x1A, 0, 0x08, 0, 255, 0}, 48, 0x01, OK, 24, {23, 0, 0, 8}},
    {"mode sense unknown page", {0x1A, 0, 0x1C, 0, 255, 0}, 48, 0x01, OK, 12, {11, 0, 0, 8}},
    {"read capacity 10", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, 0x01, OK, 8, {0, 0, 0x3F, 0xFF, 0, 0, 2, 0}},
    {"read capacity 10 short", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 7, 0x12, BTS, 0, {}},
    {"read capacity 16",
     {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0},
     64,
     0x01,
     OK,
     32,
     {0, 0, 0, 0, 0, 0, 0x3F, 0xFF, 0, 0, 2, 0, 0, 0, 0, 0}},
    {"read capacity 16 allocation 12", {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0}, 64, 0x01, OK, 12, {}},
    {"service action other", {0x9E, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, 64, 0x06, IDR, 0, {}},
    {"start unit", {0x1B, 0, 0, 0, 0x01, 0}, 0, 0x01, OK, 0, {}},
    {"load and start", {0x1B, 0, 0, 0, 0x03, 0}, 0, 0x01, OK, 0, {}},
    {"stop without eject", {0x1B, 0, 0, 0, 0x00, 0}, 0, 0x01, OK, 0, {}},
    {"synchronize cache 10", {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0x01, OK, 0, {}},
    {"synchronize cache 16", {0x91, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0x06, IDR, 0, {}},
    {"verify 10", {0x2F, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 0, 0x01, OK, 0, {}},
    {"mode select", {0x15, 0, 0, 0, 0, 0}, 0, 0x01, OK, 0, {}},
    {"medium removal", {0x1E, 0, 0, 0, 1, 0}, 0, 0x01, OK, 0, {}},
    {"request sense", {0x03, 0, 0, 0, 18, 0}, 18, 0x06, IDR, 0, {}},
    {"read 6", {0x08, 0, 0, 0, 1, 0}, 512, 0x06, IDR, 0, {}},
    {"mode sense 10", {0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 48, 0}, 48, 0x06, IDR, 0, {}},
    {"report luns", {0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0}, 16, 0x06, IDR, 0, {}},
    {"unmap", {0x42, 0, 0, 0, 0, 0, 0, 0, 24, 0}, 24, 0x06, IDR, 0, {}},
    {"read 10", {0x28, 0, 0, 0, 0, 1, 0, 0, 2, 0}, 1024, 0x01, OK, 1024, {}},
    {"read 10 last block", {0x28, 0, 0, 0, 0x3F, 0xFF, 0, 0, 1, 0}, 512, 0x01, OK, 512, {}},
    {"read 10 past the end", {0x28, 0, 0, 0, 0x3F, 0xFF, 0, 0, 2, 0}, 1024, 0x06, IP, 0, {}},
    {"read 10 at the end", {0x28, 0, 0, 0, 0x40, 0x00, 0, 0, 1, 0}, 512, 0x06, IP, 0, {}},
    {"read 10 length mismatch", {0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0}, 512, 0x15, IP, 0, {}},
    {"write 10", {0x2A, 0, 0, 0, 0, 4, 0, 0, 1, 0}, 512, 0x01, OK, 512, {}},
    {"read 16", {0x88, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0}, 512, 0x01, OK, 512, {}},
    {"write 16 past the end", {0x8A, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 1, 0, 0}, 512, 0x06, IP, 0, {}},
    {"read 16 address overflow",
     {0x88, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0, 0},
     512,
     0x06,
     IP,
     0,
     {}},
    {"read 16 length overflow", {0x88, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x80, 0, 0, 0, 0}, 512, 0x06, IP, 0, {}},
    {"read with a 12-byte cdb", {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, 512, 0x22, IP, 0, {}},
};

class ScsiTest : public DiskStackTest, public ::testing::WithParamInterface<ScsiCase> {};

TEST_P(ScsiTest, Answers) {
    const ScsiCase &c = GetParam();
    // The disk reports 8 MiB although it is given 1 MiB of bytes. Its last block is 16383, or
    // 0x3FFF, so a one-block read there succeeds, while two blocks from there or one block at
    // 0x4000 are refused.
    PDEVICE_OBJECT disk = CreateDisk(Bytes(1u << 20), 0, 8u << 20);
    ASSERT_NE(disk, nullptr);
    auto *buffer = static_cast<UCHAR *>(ExAllocatePoolWithTag(NonPagedPoolNx, 4096, 0x74736554u));
    // The fill differs from the zeros many replies contain, so an expected zero matches only if
    // the driver wrote it. The buffer is larger than any length in the table, the longest being
    // 1024.
    std::memset(buffer, 0xCC, 4096);
    // Commands without data get a null buffer, as their length is 0.
    SrbResult result = SendSrb(disk, c.Cdb, c.Length ? buffer : nullptr, c.Length);
    EXPECT_EQ(result.Srb.SrbStatus, c.SrbStatus);
    EXPECT_EQ(result.Status, c.Status);
    EXPECT_EQ(result.Information, c.Count);
    // The SRB goes in with the buffer's length and must come back with the count: 64 becomes 36
    // for a full INQUIRY, and 0 for a refused command.
    EXPECT_EQ(result.Srb.DataTransferLength, c.Count);
    // Stays 0 for refused commands as well: the failure is told by the SRB and IRP statuses, not
    // by a SCSI status.
    EXPECT_EQ(result.Srb.ScsiStatus, 0);
    // An empty prefix compares nothing, so for those rows only the statuses and the count are
    // checked.
    EXPECT_EQ(Bytes(buffer, buffer + c.Prefix.size()), c.Prefix);
    ExFreePoolWithTag(buffer, 0x74736554u);
}

INSTANTIATE_TEST_SUITE_P(Commands, ScsiTest, ::testing::ValuesIn(kScsiCases), [](const auto &info) {
    // The row's name becomes part of the test's name, so two rows must not differ in punctuation
    // alone.
    std::string name = info.param.Name;
    for (char &ch : name)
        ch = std::isalnum((unsigned char)ch) ? ch : '_';
    return name;
});

using ScsiDiskTest = DiskStackTest;

// Past 2^32 blocks READ CAPACITY(10) says "use the 16-byte form"; READ CAPACITY(16) has it.
TEST_F(ScsiDiskTest, CapacityPastFourGigaBlocks) {
    // Exactly 2^32 blocks, or 2 TiB, put the last block at 0xFFFFFFFF, the very value the 10-byte
    // reply uses as its marker. This is the smallest disk that gives that answer. The 1ull keeps
    // the product in 64 bits.
    PDEVICE_OBJECT disk = CreateDisk(Bytes(1u << 20), 0, (1ull << 32) * 512);
    ASSERT_NE(disk, nullptr);
    UCHAR reply[32] = {};
    SrbResult ten = SendSrb(disk, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, reply, 8);
    EXPECT_EQ(ten.Srb.SrbStatus, 0x01);
    EXPECT_EQ(Bytes(reply, reply + 8), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0}));
    SrbResult sixteen = SendSrb(disk, {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, reply, 32);
    EXPECT_EQ(sixteen.Srb.SrbStatus, 0x01);
    // The same buffer still held FF FF FF FF from the first command, so the leading zeros prove
    // that the 16-byte form wrote its own eight-byte address. The block size, 0x200, follows it.
    EXPECT_EQ(Bytes(reply, reply + 12), (Bytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0}));
}

// A removable disk sets RMB; an eject (LOEJ without START) is an event the engine answers.
TEST_F(ScsiDiskTest, RemovableDiskAndEject) {
    PDEVICE_OBJECT disk = CreateDisk(Bytes(1u << 20), TVPORT_CREATE_REMOVABLE);
    ASSERT_NE(disk, nullptr);
    UCHAR reply[36] = {};
    SendSrb(disk, {0x12, 0, 0, 0, 36, 0}, reply, 36);
    EXPECT_EQ(reply[1], 0x80);
    SrbResult eject = SendSrb(disk, {0x1B, 0, 0, 0, 0x02, 0}, nullptr, 0);
    EXPECT_EQ(eject.Srb.SrbStatus, 0x01);
    // One eject reaches the engine as exactly one event.
    EXPECT_EQ(engine_.Events[TVPORT_EVENT_EJECT].load(), 1);
    // From here the engine turns the event down. The next eject must then fail with the engine's
    // own status in the IRP and 0x30 in the SRB.
    engine_.EventStatus = STATUS_ACCESS_DENIED;
    eject = SendSrb(disk, {0x1B, 0, 0, 0, 0x02, 0}, nullptr, 0);
    EXPECT_EQ(eject.Srb.SrbStatus, 0x30);
    EXPECT_EQ(eject.Status, STATUS_ACCESS_DENIED);
}

// SRB functions other than EXECUTE_SCSI.
TEST_F(ScsiDiskTest, SrbFunctions) {
    PDEVICE_OBJECT disk = CreateDisk(Bytes(1u << 20));
    ASSERT_NE(disk, nullptr);
    SrbResult claim = SendSrb(disk, {}, nullptr, 0, SRB_FUNCTION_CLAIM_DEVICE);
    EXPECT_EQ(claim.Status, STATUS_SUCCESS);
    // A claim answers with the device object itself, placed in the SRB's data pointer.
    EXPECT_EQ(claim.Srb.DataBuffer, disk);
    // The entries run in order on the one disk claimed above, so RELEASE_DEVICE gives back a claim
    // that is really held.
    const struct {
        UCHAR Function;
        UCHAR SrbStatus;
        NTSTATUS Status;
    } functions[] = {{SRB_FUNCTION_IO_CONTROL, 0x06, IDR},    {SRB_FUNCTION_RECEIVE_EVENT, 0x22, IDR},
                     {SRB_FUNCTION_RELEASE_QUEUE, 0x22, IDR}, {SRB_FUNCTION_ATTACH_DEVICE, 0x22, IDR},
                     {SRB_FUNCTION_RELEASE_DEVICE, 0x01, OK}, {SRB_FUNCTION_FLUSH, 0x01, OK},
                     {SRB_FUNCTION_SHUTDOWN, 0x01, OK},       {0x09, 0x22, IDR}};
    for (const auto &f : functions) {
        SrbResult result = SendSrb(disk, {}, nullptr, 0, f.Function);
        // The cast prints the function code as a number, since a UCHAR would be streamed as a
        // character.
        EXPECT_EQ(result.Srb.SrbStatus, f.SrbStatus) << (int)f.Function;
        EXPECT_EQ(result.Status, f.Status) << (int)f.Function;
    }
    // The total over the whole loop is one, so FLUSH and SHUTDOWN can't both have raised this
    // event.
    EXPECT_EQ(engine_.Events[TVPORT_EVENT_SCSI_SHUTDOWN].load(), 1);
}

} // namespace
