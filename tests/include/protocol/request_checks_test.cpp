// The check order of every code: each row fixes the fault of the row before it, so the
// expected status walks down the code's list of checks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "protocol/control_codes.h"
#include "protocol/image_problem.h"
#include "protocol/request_checks.h"

namespace {

// The one handle FakeEnv resolves. It must not be 0, because a row that pokes no handle leaves
// zeros in that field and counts on getting IH.
constexpr TvVolumeHandle kLive = 0x42;
constexpr TvVolumeHandle kDead = 0x43;
constexpr NTSTATUS kOk = STATUS_SUCCESS;
constexpr NTSTATUS IBS = STATUS_INVALID_BUFFER_SIZE;
constexpr NTSTATUS BTS = STATUS_BUFFER_TOO_SMALL;
constexpr NTSTATUS IUB = STATUS_INVALID_USER_BUFFER;
constexpr NTSTATUS IP = STATUS_INVALID_PARAMETER;
constexpr NTSTATUS PSB = STATUS_OBJECT_PATH_SYNTAX_BAD;
constexpr NTSTATUS IH = STATUS_INVALID_HANDLE;
constexpr NTSTATUS IDS = STATUS_INVALID_DEVICE_STATE;
// Differs from the other statuses used here, so a row that expects it shows that the result of the
// thread lookup is passed on unchanged.
constexpr NTSTATUS kNoThread = (NTSTATUS)0xC000071C;

// The defaults describe an ordinary user who owns a fully equipped volume while user access is
// open, so a row names only the answer it wants to change. Designated initializers must follow the
// member order, for instance admin before owner.
struct EnvState {
    bool userAccess = true;
    bool admin = false;
    bool backend = true;
    bool deviceName = true;
    bool imageOrStore = true;
    NTSTATUS thread = kOk;
    bool owner = true;
};

// Answers the questions of TvCheckRequest from a fixed EnvState, with no driver behind it. It does
// not record calls; the order of the checks shows only in which status comes back when several
// answers would fail.
class FakeEnv : public TvRequestEnv {
public:
    explicit FakeEnv(const EnvState &s) : s_(s) {}
    BOOLEAN UserAccessAllowed() override { return s_.userAccess; }
    BOOLEAN CallerIsAdmin() override { return s_.admin; }
    // The only question that receives the volume handle. The later ones about backend, device
    // name, image and owner take no argument, so they answer from the state alone, even for a dead
    // handle.
    BOOLEAN ReferenceVolume(TvVolumeHandle handle) override { return handle == kLive; }
    BOOLEAN VolumeHasBackend() override { return s_.backend; }
    BOOLEAN VolumeHasDeviceName() override { return s_.deviceName; }
    BOOLEAN VolumeHasImageOrStore() override { return s_.imageOrStore; }
    // Ignores the thread id, so it cannot tell 0 from a real one. The "client zero thread" row
    // makes this lookup fail too and still expects IP, which proves that the zero test runs first.
    NTSTATUS ReferenceClientThread(ULONGLONG) override { return s_.thread; }
    BOOLEAN CallerOwnsVolume() override { return s_.owner; }
    // Letter F belongs to someone else even for an owner, so a test can see whether the letter
    // from the request really arrives here.
    BOOLEAN CallerOwnsAutoVolume(WCHAR letter) override { return s_.owner && letter != u'F'; }

private:
    EnvState s_;
};

// One field write into an otherwise zeroed request: the lowest width bytes of value go to offset.
// Width must not exceed 8, the size of value.
struct Poke {
    ULONG offset;
    ULONG width;
    ULONGLONG value;
};

// With buffer false the request carries a null pointer while input and output keep their lengths,
// so length and pointer checks can be told apart. The field expectedCreate is for refusals
// reported inside the result record: there the request itself succeeds and expected stays kOk.
// Because env comes first, such rows write {} for it.
struct Row {
    const char *name;
    ULONG code;
    ULONG input;
    ULONG output;
    bool buffer;
    std::vector<Poke> pokes;
    NTSTATUS expected;
    EnvState env = {};
    NTSTATUS expectedCreate = kOk;
};

// Runs one row: clears the storage, applies the pokes, then calls TvCheckRequest with a fresh
// FakeEnv. It reads neither expected nor expectedCreate; comparing is left to the caller. The
// storage must hold at least 1024 bytes.
TvCheckOutcome Check(const Row &row, UCHAR *storage) {
    // Rows share one storage, so a live handle from the row before would otherwise survive and let
    // a row that expects IH pass the handle check.
    std::memset(storage, 0, 1024);
    for (const auto &p : row.pokes) {
        // Copies from the start of the 64-bit value, which holds its low bytes on a little-endian
        // machine: U16(16, 2) writes 02 00 at offsets 16 and 17.
        std::memcpy(storage + p.offset, &p.value, p.width);
    }
    TvRequest request = {row.code, row.buffer ? storage : nullptr, row.input, row.output};
    FakeEnv env(row.env);
    return TvCheckRequest(request, env);
}

// Also serves for other eight-byte fields: the client rows use Handle(0, 4) to write thread id 4.
Poke Handle(ULONG offset, TvVolumeHandle h = kLive) {
    return {offset, 8, h};
}
// The width keeps neighbouring fields untouched. U8(27, 27) sets only the letter count of a link
// request and leaves the first letter at offset 28 zero.
Poke U8(ULONG offset, ULONGLONG v) {
    return {offset, 1, v};
}
Poke U16(ULONG offset, ULONGLONG v) {
    return {offset, 2, v};
}
Poke U32(ULONG offset, ULONGLONG v) {
    return {offset, 4, v};
}

// Early rows often carry several faults at once, and the expected status says which check wins.
// "create-image short input" has both input 10 and output 3 wrong and expects IBS for the input;
// with input 18 the same output gives BTS. When a check is added or moved, the rows around it need
// the same change.
TEST(RequestChecks, OrderPerCode) {
    // The layout rows tie the announced lengths to the input length: 18 fixed bytes, a label of 3
    // and a path of 4 make 25. Folders are entries of a two-byte length and its data, so 8 bytes
    // hold two entries of 2 + 2, and 95 + 8 = 103 fits exactly. A label of 96 plus folders of
    // 0xFFFFFFFF would wrap to 95 in 32 bits, the input length itself, and must still fail. Format
    // spec 5 is refused but 0x000C0004 passes, so the limit of 4 does not apply to the whole
    // value.
    const Row rows[] = {
        // 0x222004: input >= 18, output 4, buffer, layout, path >= 2.
        {"create-image short input", IOCTL_TV_CREATE_IMAGE_FILE, 10, 3, true, {}, IBS},
        {"create-image output not 4", IOCTL_TV_CREATE_IMAGE_FILE, 18, 3, true, {}, BTS},
        {"create-image no buffer", IOCTL_TV_CREATE_IMAGE_FILE, 18, 4, false, {}, IP},
        {"create-image layout", IOCTL_TV_CREATE_IMAGE_FILE, 18, 4, true, {U16(16, 2)}, IBS},
        {"create-image path 1", IOCTL_TV_CREATE_IMAGE_FILE, 19, 4, true, {U16(16, 1)}, PSB},
        {"create-image good", IOCTL_TV_CREATE_IMAGE_FILE, 25, 4, true, {U16(16, 4), U16(14, 3)}, kOk},
        // 0x222008: output 16, input >= 8, buffer, layout, flag 0x8 clear, path >= 2 (soft).
        {"mount output", IOCTL_TV_MOUNT_IMAGE, 4, 15, true, {}, IBS},
        {"mount input", IOCTL_TV_MOUNT_IMAGE, 4, 16, true, {}, IBS},
        {"mount no buffer", IOCTL_TV_MOUNT_IMAGE, 8, 16, false, {}, IP},
        {"mount layout", IOCTL_TV_MOUNT_IMAGE, 8, 16, true, {U32(0, 8), U16(4, 2)}, IP},
        {"mount memory flag", IOCTL_TV_MOUNT_IMAGE, 10, 16, true, {U32(0, 8), U16(4, 2)}, IP},
        {"mount path 1", IOCTL_TV_MOUNT_IMAGE, 9, 16, true, {U16(4, 1)}, kOk, {}, PSB},
        {"mount good", IOCTL_TV_MOUNT_IMAGE, 12, 16, true, {U16(4, 4)}, kOk},
        // 0x22200C: output 16, input >= 30, buffer, layout (IUB), flag 0x8 set, path not 1 (soft).
        {"memory output", IOCTL_TV_CREATE_MEMORY_VOLUME, 2, 0, true, {}, IBS},
        {"memory input", IOCTL_TV_CREATE_MEMORY_VOLUME, 29, 16, true, {}, IBS},
        {"memory no buffer", IOCTL_TV_CREATE_MEMORY_VOLUME, 30, 16, false, {}, IP},
        {"memory layout", IOCTL_TV_CREATE_MEMORY_VOLUME, 30, 16, true, {U16(24, 1)}, IUB},
        {"memory flag", IOCTL_TV_CREATE_MEMORY_VOLUME, 31, 16, true, {U16(24, 1)}, IP},
        {"memory path 1", IOCTL_TV_CREATE_MEMORY_VOLUME, 31, 16, true, {U32(8, 8), U16(26, 1)}, kOk, {}, PSB},
        {"memory good", IOCTL_TV_CREATE_MEMORY_VOLUME, 30, 16, true, {U32(8, 0x808)}, kOk},
        // 0x222010: input 9, buffer, handle.
        {"unmount input", IOCTL_TV_UNMOUNT, 8, 0, true, {}, IBS},
        {"unmount buffer", IOCTL_TV_UNMOUNT, 9, 0, false, {}, IUB},
        {"unmount handle", IOCTL_TV_UNMOUNT, 9, 0, true, {Handle(0, kDead)}, IH},
        {"unmount good", IOCTL_TV_UNMOUNT, 9, 0, true, {Handle(0)}, kOk},
        // 0x222014: input >= 16, buffer, layout, path not 1, handle.
        {"save input", IOCTL_TV_SAVE_IMAGE, 15, 0, true, {}, IBS},
        {"save buffer", IOCTL_TV_SAVE_IMAGE, 16, 0, false, {}, IUB},
        {"save layout", IOCTL_TV_SAVE_IMAGE, 16, 0, true, {U16(12, 2)}, IBS},
        {"save path 1", IOCTL_TV_SAVE_IMAGE, 17, 0, true, {U16(12, 1)}, PSB},
        {"save handle", IOCTL_TV_SAVE_IMAGE, 16, 0, true, {Handle(0, kDead)}, IH},
        {"save good", IOCTL_TV_SAVE_IMAGE, 16, 0, true, {Handle(0)}, kOk},
        // 0x222018: input 8, buffer, handle, device name.
        {"name input", IOCTL_TV_GET_DEVICE_NAME, 9, 0, true, {}, IBS},
        {"name buffer", IOCTL_TV_GET_DEVICE_NAME, 8, 0, false, {}, IUB},
        {"name handle", IOCTL_TV_GET_DEVICE_NAME, 8, 0, true, {}, IH, {.deviceName = false}},
        {"name no device name", IOCTL_TV_GET_DEVICE_NAME, 8, 0, true, {Handle(0)}, IDS, {.deviceName = false}},
        // 0x22201C: input 16, buffer, thread not 0, thread lookup.
        {"client input", IOCTL_TV_REGISTER_CLIENT, 8, 0, true, {}, IBS},
        {"client buffer", IOCTL_TV_REGISTER_CLIENT, 16, 0, false, {}, IUB},
        {"client zero thread", IOCTL_TV_REGISTER_CLIENT, 16, 0, true, {}, IP, {.thread = kNoThread}},
        {"client foreign thread",
         IOCTL_TV_REGISTER_CLIENT,
         16,
         0,
         true,
         {Handle(0, 4)},
         kNoThread,
         {.thread = kNoThread}},
        {"client good", IOCTL_TV_REGISTER_CLIENT, 16, 0, true, {Handle(0, 4)}, kOk},
        // 0x222020: input 8, output 144, buffer, handle, backend.
        {"query input", IOCTL_TV_QUERY_VOLUME, 9, 100, true, {}, IBS},
        {"query output", IOCTL_TV_QUERY_VOLUME, 8, 143, true, {}, BTS},
        {"query buffer", IOCTL_TV_QUERY_VOLUME, 8, 144, false, {}, IUB},
        {"query handle", IOCTL_TV_QUERY_VOLUME, 8, 144, true, {}, IH, {.backend = false}},
        {"query backend", IOCTL_TV_QUERY_VOLUME, 8, 144, true, {Handle(0)}, IDS, {.backend = false}},
        {"query good", IOCTL_TV_QUERY_VOLUME, 8, 144, true, {Handle(0)}, kOk},
        // 0x222024: no checks of its own.
        {"enum", IOCTL_TV_ENUM_VOLUMES, 0, 0, false, {}, kOk},
        // 0x222028: input 80, buffer, letters <= 26, handle at +15.
        {"link input", IOCTL_TV_SET_LINK, 79, 0, true, {}, IBS},
        {"link buffer", IOCTL_TV_SET_LINK, 80, 0, false, {}, IUB},
        {"link letters", IOCTL_TV_SET_LINK, 80, 0, true, {U8(27, 27)}, IP},
        {"link handle", IOCTL_TV_SET_LINK, 80, 0, true, {U8(27, 26), Handle(0)}, IH},
        {"link good", IOCTL_TV_SET_LINK, 80, 0, true, {U8(27, 26), Handle(15)}, kOk},
        // 0x22202C: input 8, buffer, handle, backend (IP), image or store (IDS).
        {"path input", IOCTL_TV_GET_IMAGE_PATH, 7, 0, true, {}, IBS},
        {"path buffer", IOCTL_TV_GET_IMAGE_PATH, 8, 0, false, {}, IUB},
        {"path handle", IOCTL_TV_GET_IMAGE_PATH, 8, 0, true, {}, IH, {.backend = false}},
        {"path backend",
         IOCTL_TV_GET_IMAGE_PATH,
         8,
         0,
         true,
         {Handle(0)},
         IP,
         {.backend = false, .imageOrStore = false}},
        {"path image", IOCTL_TV_GET_IMAGE_PATH, 8, 0, true, {Handle(0)}, IDS, {.imageOrStore = false}},
        // 0x222030 and 0x222048: input 16, buffer, handle.
        {"props input", IOCTL_TV_SET_PROPERTIES, 15, 0, true, {}, IBS},
        {"props buffer", IOCTL_TV_SET_PROPERTIES, 16, 0, false, {}, IUB},
        {"props handle", IOCTL_TV_SET_PROPERTIES, 16, 0, true, {}, IH},
        {"props good", IOCTL_TV_SET_PROPERTIES, 16, 0, true, {Handle(0)}, kOk},
        {"flush input", IOCTL_TV_SET_FLUSH_STATE, 17, 0, true, {}, IBS},
        {"flush buffer", IOCTL_TV_SET_FLUSH_STATE, 16, 0, false, {}, IUB},
        {"flush handle", IOCTL_TV_SET_FLUSH_STATE, 16, 0, true, {}, IH},
        {"flush good", IOCTL_TV_SET_FLUSH_STATE, 16, 0, true, {Handle(0)}, kOk},
        // 0x222034: input >= 95, buffer, layout, letters <= 26, folders fill exactly.
        {"auto input", IOCTL_TV_ADD_AUTO_VOLUME, 94, 0, true, {}, IBS},
        {"auto buffer", IOCTL_TV_ADD_AUTO_VOLUME, 95, 0, false, {}, IUB},
        {"auto layout", IOCTL_TV_ADD_AUTO_VOLUME, 95, 0, true, {U16(26, 1)}, IBS},
        {"auto layout u32 folders", IOCTL_TV_ADD_AUTO_VOLUME, 95, 0, true, {U32(30, 0xFFFFFFFF), U16(26, 96)}, IBS},
        {"auto letters", IOCTL_TV_ADD_AUTO_VOLUME, 96, 0, true, {U16(26, 1), U8(42, 27)}, IP},
        {"auto folders short", IOCTL_TV_ADD_AUTO_VOLUME, 96, 0, true, {U32(30, 1)}, IBS},
        {"auto folders overrun", IOCTL_TV_ADD_AUTO_VOLUME, 99, 0, true, {U32(30, 4), U16(95, 4)}, IBS},
        {"auto folders exact", IOCTL_TV_ADD_AUTO_VOLUME, 103, 0, true, {U32(30, 8), U16(95, 2), U16(99, 2)}, kOk},
        // 0x22203C: input 2, buffer. 0x222040: none.
        {"delete auto input", IOCTL_TV_DELETE_AUTO_VOLUME, 4, 0, true, {}, IBS},
        {"delete auto buffer", IOCTL_TV_DELETE_AUTO_VOLUME, 2, 0, false, {}, IUB},
        {"delete all", IOCTL_TV_DELETE_ALL_AUTO_VOLUMES, 0, 0, false, {}, kOk},
        // 0x222044: input >= 22, buffer, layout, handle at +4, file system <= 4.
        {"format input", IOCTL_TV_FORMAT_VOLUME, 21, 0, true, {}, IBS},
        {"format buffer", IOCTL_TV_FORMAT_VOLUME, 22, 0, false, {}, IUB},
        {"format layout", IOCTL_TV_FORMAT_VOLUME, 22, 0, true, {U16(16, 3), U32(12, 5)}, IBS},
        {"format handle", IOCTL_TV_FORMAT_VOLUME, 25, 0, true, {U16(16, 3), U32(12, 5)}, IH},
        {"format fs", IOCTL_TV_FORMAT_VOLUME, 25, 0, true, {U16(16, 3), U32(12, 5), Handle(4)}, IP},
        {"format good", IOCTL_TV_FORMAT_VOLUME, 25, 0, true, {U16(16, 3), U32(12, 0x000C0004), Handle(4)}, kOk},
        // 0x22204C: input 16, output 12, buffer, handle, backend.
        {"resize input", IOCTL_TV_RESIZE_VOLUME, 8, 11, true, {}, IBS},
        {"resize output", IOCTL_TV_RESIZE_VOLUME, 16, 11, true, {}, BTS},
        {"resize buffer", IOCTL_TV_RESIZE_VOLUME, 16, 12, false, {}, IUB},
        {"resize handle", IOCTL_TV_RESIZE_VOLUME, 16, 12, true, {}, IH, {.backend = false}},
        {"resize backend", IOCTL_TV_RESIZE_VOLUME, 16, 12, true, {Handle(0)}, IDS, {.backend = false}},
        // 0x222088: output >= 4, buffer. 0x22208C: administrator, input >= 4, buffer.
        {"get settings output", IOCTL_TV_GET_SETTINGS, 0, 3, true, {}, IBS},
        {"get settings buffer", IOCTL_TV_GET_SETTINGS, 0, 4, false, {}, IUB},
        {"set settings user", IOCTL_TV_SET_SETTINGS, 0, 0, false, {}, STATUS_ACCESS_DENIED},
        {"set settings input", IOCTL_TV_SET_SETTINGS, 3, 0, true, {}, IBS, {.admin = true}},
        {"set settings buffer", IOCTL_TV_SET_SETTINGS, 4, 0, false, {}, IUB, {.admin = true}},
        {"set settings good", IOCTL_TV_SET_SETTINGS, 4, 0, true, {}, kOk, {.admin = true}},
    };
    UCHAR storage[1024];
    for (const auto &row : rows) {
        TvCheckOutcome outcome = Check(row, storage);
        EXPECT_EQ(outcome.Status, row.expected) << row.name;
        EXPECT_EQ(outcome.CreateStatus, row.expectedCreate) << row.name;
        // The refusals reported through CreateStatus in this table are all paths of length 1,
        // hence the single problem code. Rows that fail outright, and good ones, must leave
        // CreateStatus at success and the problem at none.
        EXPECT_EQ(outcome.Problem, row.expectedCreate == kOk ? TV_PROBLEM_NONE : TV_PROBLEM_PATH_OR_FILE) << row.name;
    }
}

// Sizes the store cannot address: creation reports the refusal in TvCreateResult (problem
// 10, before anything was made), resize and auto volumes fail the request.
TEST(RequestChecks, SizesPastTheStoreAreRefused) {
    // The limit is inclusive: a size equal to it passes, and one byte more is refused.
    constexpr ULONGLONG kLimit = TV_MAX_VOLUME_SIZE;
    // Writes the eight-byte size where the record in question keeps it: offset 0 for a memory
    // volume, 8 for a resize, 14 for an auto volume.
    auto size = [](ULONG offset, ULONGLONG value) { return Poke{offset, 8, value}; };
    // Leaves out buffer and environment, since these rows all use a real buffer and the default
    // caller. Both statuses are spelled out because the same fault shows up in a different one
    // depending on the code.
    struct SizeRow {
        const char *name;
        ULONG code;
        ULONG input;
        ULONG output;
        std::vector<Poke> pokes;
        NTSTATUS expected;
        NTSTATUS expectedCreate;
    };
    // Apart from the size, the requests are complete, so nothing else can cause a refusal. The
    // "resize wrapping" value is 0xFFFFFFFFFFF00001: rounding it up to a multiple of 1 MiB by
    // adding 0xFFFFF would wrap to 0 and look like a small size, so the limit has to hold for the
    // value as sent.
    const SizeRow rows[] = {
        {"create at the limit", IOCTL_TV_CREATE_MEMORY_VOLUME, 30, 16, {U32(8, 8), size(0, kLimit)}, kOk, kOk},
        {"create past it", IOCTL_TV_CREATE_MEMORY_VOLUME, 30, 16, {U32(8, 8), size(0, kLimit + 1)}, kOk, IP},
        {"create 16 EiB", IOCTL_TV_CREATE_MEMORY_VOLUME, 30, 16, {U32(8, 8), size(0, ~0ull)}, kOk, IP},
        {"resize at the limit", IOCTL_TV_RESIZE_VOLUME, 16, 12, {Handle(0), size(8, kLimit)}, kOk, kOk},
        {"resize past it", IOCTL_TV_RESIZE_VOLUME, 16, 12, {Handle(0), size(8, kLimit + 1)}, IP, kOk},
        {"resize wrapping", IOCTL_TV_RESIZE_VOLUME, 16, 12, {Handle(0), size(8, ~0ull - (1ull << 20) + 2)}, IP, kOk},
        {"auto at the limit", IOCTL_TV_ADD_AUTO_VOLUME, 95, 0, {U32(2, 8), size(14, kLimit)}, kOk, kOk},
        {"auto past it", IOCTL_TV_ADD_AUTO_VOLUME, 95, 0, {U32(2, 8), size(14, kLimit + 1)}, IP, kOk},
    };
    UCHAR storage[1024];
    for (const auto &row : rows) {
        // The trailing kOk only fills the expected field of Row, which Check does not look at; the
        // comparison below uses the SizeRow.
        TvCheckOutcome outcome = Check({row.name, row.code, row.input, row.output, true, row.pokes, kOk}, storage);
        EXPECT_EQ(outcome.Status, row.expected) << row.name;
        EXPECT_EQ(outcome.CreateStatus, row.expectedCreate) << row.name;
        // An oversized creation carries a different problem code from a bad path, although in both
        // cases the request status itself is success.
        EXPECT_EQ(outcome.Problem, row.expectedCreate == kOk ? TV_PROBLEM_NONE : TV_PROBLEM_EARLY) << row.name;
    }
}

// Checks only Status, as none of these rows gets as far as a creation result.
TEST(RequestChecks, AccessRuleComesFirst) {
    // The caller here is no administrator either, since admin keeps its default of false.
    const EnvState locked = {.userAccess = false};
    // The first two rows send the same broken request, input 1 and no buffer. The user gets
    // STATUS_ACCESS_DENIED, while the administrator passes the gate and gets IBS from the length
    // check. Changing settings is refused to a user even while user access is open, so it needs an
    // administrator regardless of that setting. The row for 0x222050 runs as administrator, so its
    // refusal can only come from the code being unknown.
    const Row rows[] = {
        // A gated code from a user is refused before its (failing) length checks.
        {"gated, user, locked", IOCTL_TV_SET_PROPERTIES, 1, 0, false, {}, STATUS_ACCESS_DENIED, locked},
        {"gated, admin, locked", IOCTL_TV_SET_PROPERTIES, 1, 0, false, {}, IBS, {.userAccess = false, .admin = true}},
        {"ungated query, user, locked", IOCTL_TV_QUERY_VOLUME, 8, 144, true, {Handle(0)}, kOk, locked},
        {"ungated name, user, locked", IOCTL_TV_GET_DEVICE_NAME, 8, 0, true, {Handle(0)}, kOk, locked},
        {"set settings, user, open", IOCTL_TV_SET_SETTINGS, 4, 0, true, {}, STATUS_ACCESS_DENIED},
        {"unknown code", 0x222050, 0, 0, false, {}, STATUS_INVALID_DEVICE_REQUEST, {.admin = true}},
        {"unknown function 0x820", TvControlCode(0x820), 0, 0, false, {}, STATUS_INVALID_DEVICE_REQUEST},
    };
    UCHAR storage[1024];
    for (const auto &row : rows) {
        EXPECT_EQ(Check(row, storage).Status, row.expected) << row.name;
    }
}

// A request that changes a volume, reads its data out or removes it comes from the
// volume's owner or an administrator; the check follows the handle's, so a dead handle
// still says IH. Queries ask nobody.
TEST(RequestChecks, VolumeOwnerOrAdministrator) {
    // The field changes marks the requests that need the owner or an administrator. The handle
    // must be the last poke, because the loop below swaps it for a dead one through back().
    struct Request {
        const char *name;
        ULONG code;
        ULONG input;
        ULONG output;
        std::vector<Poke> pokes;
        bool changes;
    };
    const Request requests[] = {
        {"unmount", IOCTL_TV_UNMOUNT, 9, 0, {Handle(0)}, true},
        {"save", IOCTL_TV_SAVE_IMAGE, 16, 0, {Handle(0)}, true},
        {"link", IOCTL_TV_SET_LINK, 80, 0, {Handle(15)}, true},
        {"properties", IOCTL_TV_SET_PROPERTIES, 16, 0, {Handle(0)}, true},
        {"format", IOCTL_TV_FORMAT_VOLUME, 25, 0, {U16(16, 3), U32(12, 4), Handle(4)}, true},
        {"flush state", IOCTL_TV_SET_FLUSH_STATE, 16, 0, {Handle(0)}, true},
        {"resize", IOCTL_TV_RESIZE_VOLUME, 16, 12, {Handle(0)}, true},
        {"query", IOCTL_TV_QUERY_VOLUME, 8, 144, {Handle(0)}, false},
        {"device name", IOCTL_TV_GET_DEVICE_NAME, 8, 0, {Handle(0)}, false},
        {"image path", IOCTL_TV_GET_IMAGE_PATH, 8, 0, {Handle(0)}, false},
    };
    // The administrator is deliberately not the owner, so that row passes on the administrator
    // right alone.
    const struct {
        const char *name;
        EnvState env;
        bool allowed;
    } callers[] = {
        {"owner", {.owner = true}, true},
        {"other user", {.owner = false}, false},
        {"administrator", {.admin = true, .owner = false}, true},
    };
    UCHAR storage[1024];
    for (const auto &caller : callers) {
        for (const auto &request : requests) {
            // Only one combination is refused: a caller without rights sending a request that
            // changes the volume. The same caller may still query, ask for the device name and
            // read the image path.
            NTSTATUS expected = caller.allowed || !request.changes ? kOk : STATUS_ACCESS_DENIED;
            Row row = {request.name, request.code,  request.input, request.output,
                       true,         request.pokes, expected,      caller.env};
            EXPECT_EQ(Check(row, storage).Status, expected) << caller.name << ", " << request.name;
            std::vector<Poke> dead = request.pokes;
            // Replaces the value only; offset and width stay, so the dead handle lands in the
            // right field, be it at 0, 4 or 15.
            dead.back().value = kDead;
            // Expects IH for the other user as well. If ownership were asked before the handle was
            // looked up, that caller would get STATUS_ACCESS_DENIED here.
            Row deadRow = {request.name, request.code, request.input, request.output, true, dead, IH, caller.env};
            EXPECT_EQ(Check(deadRow, storage).Status, STATUS_INVALID_HANDLE) << caller.name << ", " << request.name;
        }
    }
}

// An auto-volume definition is replaced or deleted by its owner or an administrator only,
// asked about the letter the request names.
TEST(RequestChecks, AutoVolumeOwnerOrAdministrator) {
    const struct {
        const char *name;
        EnvState env;
        bool allowed;
    } callers[] = {
        {"owner", {.owner = true}, true},
        {"other user", {.owner = false}, false},
        {"administrator", {.admin = true, .owner = false}, true},
    };
    UCHAR storage[1024];
    for (const auto &caller : callers) {
        for (ULONG code : {IOCTL_TV_ADD_AUTO_VOLUME, IOCTL_TV_DELETE_AUTO_VOLUME}) {
            // The shortest valid input of each code. For the add request, 95 bytes are enough
            // because label, path and folder lengths stay zero.
            ULONG input = code == IOCTL_TV_ADD_AUTO_VOLUME ? 95 : 2;
            NTSTATUS expected = caller.allowed ? kOk : STATUS_ACCESS_DENIED;
            // Both requests begin with the two-byte drive letter, so one poke at offset 0 serves
            // for either code.
            Row row = {"auto volume", code, input, 0, true, {U16(0, u'E')}, expected, caller.env};
            EXPECT_EQ(Check(row, storage).Status, expected) << caller.name << ", " << code;
        }
    }
    // A letter whose definition someone else stored.
    Row other = {"other letter", IOCTL_TV_DELETE_AUTO_VOLUME, 2, 0, true, {U16(0, u'F')}, STATUS_ACCESS_DENIED, {}};
    EXPECT_EQ(Check(other, storage).Status, STATUS_ACCESS_DENIED);
}

// The needed size is 40 in each case. Length 0 is a question and succeeds without a buffer, with
// 40 as the answer; a length of 39 is an attempt that fails and reports 0. A buffer of 64 still
// reports 40, the bytes needed and not the bytes offered.
TEST(RequestChecks, SizeQueryOutput) {
    static UCHAR buffer[64];
    struct Case {
        const char *name;
        const VOID *buffer;
        ULONG length;
        NTSTATUS status;
        ULONG_PTR information;
    } cases[] = {
        {"length 0 asks the size", nullptr, 0, kOk, 40},
        {"missing buffer", nullptr, 40, IUB, 0},
        {"short buffer", buffer, 39, BTS, 0},
        {"exact buffer", buffer, 40, kOk, 40},
        {"larger buffer", buffer, 64, kOk, 40},
    };
    for (const auto &c : cases) {
        // Starts at a value no case expects, so a call that forgets to set it, on failure too, is
        // noticed.
        ULONG_PTR information = 99;
        EXPECT_EQ(TvCheckSizeQueryOutput(c.buffer, c.length, 40, &information), c.status) << c.name;
        EXPECT_EQ(information, c.information) << c.name;
    }
}

// The lengths equal the sizes of the result records, such as 4 + 8 + 4 = 16 for TvCreateResult and
// 4 + 8 = 12 for TvResizeResult. IOCTL_TV_CREATE_IMAGE_FILE yields 0 even though its own check
// demands a four-byte output, so this value cannot stand in for the output check.
TEST(RequestChecks, FixedTransferLengths) {
    const struct {
        ULONG code;
        ULONG length;
    } cases[] = {
        {IOCTL_TV_MOUNT_IMAGE, 16},   {IOCTL_TV_CREATE_MEMORY_VOLUME, 16}, {IOCTL_TV_RESIZE_VOLUME, 12},
        {IOCTL_TV_QUERY_VOLUME, 144}, {IOCTL_TV_GET_SETTINGS, 4},          {IOCTL_TV_CREATE_IMAGE_FILE, 0},
        {IOCTL_TV_UNMOUNT, 0},
    };
    for (const auto &c : cases) {
        // Prints the code in hex, the form used in the comments of the table above.
        EXPECT_EQ(TvFixedTransferLength(c.code), c.length) << std::hex << c.code;
    }
}

} // namespace
