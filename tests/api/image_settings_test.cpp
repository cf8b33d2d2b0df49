// tvapi's image, settings, autoflush and resize requests against the stand-in engine:
// records byte for byte, replies that carry a status, and the checks made before sending.
#include <functional>

#include "protocol/bit_words.h"
#include "protocol/control_codes.h"
#include "tvapi_fixture.h"

namespace {

using namespace tvapi_test;

// The cast is needed because 0xC000042B does not fit a signed 32-bit NTSTATUS as a positive
// number. The create and resize cases below expect this status, carried in a reply, to surface as
// ERROR_IMPLEMENTATION_LIMIT.
constexpr NTSTATUS StatusImplementationLimit = (NTSTATUS)0xC000042B;

// Four bytes, the whole room a create-image request gives its reply. A nonzero status in here
// means failure even though the request itself completed with success.
Bytes StatusReply(NTSTATUS status) {
    return Builder{}.Put<NTSTATUS>(status).Out;
}
// The values are packed without padding: 4 bytes of status and then 8 of size make the 12 bytes a
// resize request leaves room for.
Bytes ResizeReply(NTSTATUS status, ULONGLONG size) {
    return Builder{}.Put<NTSTATUS>(status).Put(size).Out;
}

// Each call must send exactly one request, so one that probes or retries first would fail here.
// Create() empties the request log, which keeps the setup request out of the first comparison.
TEST_F(TvapiTest, ImageAndSettingsRecordsByteForByte) {
    TvVolumeHandle cached = Create();
    // The lambdas hold this and the other locals by reference, so they have to outlive the table.
    ULONGLONG resulting = 0;
    ULONG settings = 0;
    const ULONG adminOnly = 0;
    struct Case {
        const char *Name;
        std::function<BOOL8()> Call;
        ULONG Code;
        Bytes Input;
        // Room offered for the reply, not bytes received: 4 for a status or the settings, 12 for a
        // resize, 0 where only the request's own status counts.
        ULONG OutputLength;
    };
    const Case cases[] = {
        {"create image, null label",
         [] { return TvapiCreateImage(u"C:\\i.img", 0, 1, 64ull << 20, TvMakeFormatSpec(TV_FS_FAT32, 0), nullptr); },
         IOCTL_TV_CREATE_IMAGE_FILE,
         Builder{}
             .Put<UCHAR>(1)
             .Put<ULONGLONG>(64ull << 20)
             .Put<UCHAR>(0)
             .Put<ULONG>(2)
             .Put<USHORT>(0)
             .Put<USHORT>(24)
             .Wide(u"\\??\\C:\\i.img")
             .Out,
         4},
        {"create vhdx image with a label, overwriting",
         [] {
             return TvapiCreateImage(u"\\??\\C:\\v.vhdx", 1, 3, 1ull << 30, TvMakeFormatSpec(TV_FS_NTFS, 12), "Lab");
         },
         IOCTL_TV_CREATE_IMAGE_FILE,
         Builder{}
             .Put<UCHAR>(3)
             .Put<ULONGLONG>(1ull << 30)
             .Put<UCHAR>(1)
             .Put<ULONG>(0xC0003)
             .Put<USHORT>(3)
             .Put<USHORT>(26)
             .Wide(u"\\??\\C:\\v.vhdx")
             .Ansi("Lab")
             .Out,
         4},
        {"save to the own image", [&] { return TvapiSaveImage(cached, 1); }, IOCTL_TV_SAVE_IMAGE,
         Builder{}.Put<ULONGLONG>(cached).Put<ULONG>(1).Put<USHORT>(0).Put<USHORT>(0).Out, 0},
        {"save, null path is the plain form", [&] { return TvapiSaveImageEx(cached, 5, nullptr); }, IOCTL_TV_SAVE_IMAGE,
         Builder{}.Put<ULONGLONG>(cached).Put<ULONG>(5).Put<USHORT>(0).Put<USHORT>(0).Out, 0},
        {"save to a named file", [&] { return TvapiSaveImageEx(cached, 5, u"C:\\s.vhdx"); }, IOCTL_TV_SAVE_IMAGE,
         Builder{}.Put<ULONGLONG>(cached).Put<ULONG>(5).Put<USHORT>(26).Wide(u"\\??\\C:\\s.vhdx").Put<USHORT>(0).Out,
         0},
        {"autoflush", [&] { return TvapiSetFlushState(cached, 30, 3); }, IOCTL_TV_SET_FLUSH_STATE,
         Builder{}.Put<ULONGLONG>(cached).Put<ULONG>(30).Put<ULONG>(3).Out, 0},
        {"resize", [&] { return TvapiResizeVolume(cached, 2ull << 30, &resulting); }, IOCTL_TV_RESIZE_VOLUME,
         Builder{}.Put<ULONGLONG>(cached).Put<ULONGLONG>(2ull << 30).Out, 12},
        {"get settings", [&] { return TvapiGetSettings(&settings); }, IOCTL_TV_GET_SETTINGS, Bytes{}, 4},
        {"set settings", [&] { return TvapiSetSettings(&adminOnly); }, IOCTL_TV_SET_SETTINGS,
         Builder{}.Put<ULONG>(0).Out, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        ExpectRequest(c.Call, c.Code, c.Input, c.OutputLength);
    }
}

TEST_F(TvapiTest, ImageAndSettingsResultsAndLastErrors) {
    TvVolumeHandle cached = Create();
    ULONG settings = 0;
    // The arguments are valid, so the scripted answer alone decides the outcome. The literal 2 is
    // the format word that FAT32 with 0 yields in the record test above.
    auto create = [] { return TvapiCreateImage(u"C:\\i.img", 0, 1, 64ull << 20, 2, nullptr); };
    struct Case {
        const char *Name;
        // Arms the engine for one request. Cases that never send leave it empty, or the unused
        // answer would reach a later case with the same code.
        std::function<void()> Script;
        std::function<BOOL8()> Call;
        BOOL8 Result;
        ULONG Error;
        bool Sends;
    };
    // A null create path is ERROR_INVALID_PARAMETER but an empty one ERROR_INVALID_NAME, both
    // refused before sending. A name collision gives ERROR_ALREADY_EXISTS whether it fails the
    // request or arrives in the reply. A successful resize leaves 85, ERROR_ALREADY_ASSIGNED, so
    // callers must judge by the return value, not the last error.
    const Case cases[] = {
        {"create: empty reply", [] {}, create, TRUE, ERROR_SUCCESS, true},
        {"create: reply of status 0", [] { fake_engine::SetNextReply(IOCTL_TV_CREATE_IMAGE_FILE, StatusReply(0)); },
         create, TRUE, ERROR_SUCCESS, true},
        {"create: implementation limit in the reply",
         [] { fake_engine::SetNextReply(IOCTL_TV_CREATE_IMAGE_FILE, StatusReply(StatusImplementationLimit)); }, create,
         FALSE, ERROR_IMPLEMENTATION_LIMIT, true},
        {"create: other status in the reply",
         [] { fake_engine::SetNextReply(IOCTL_TV_CREATE_IMAGE_FILE, StatusReply(STATUS_OBJECT_NAME_COLLISION)); },
         create, FALSE, ERROR_ALREADY_EXISTS, true},
        {"create: reply of 2 bytes",
         [] {
             // Both bytes are zero, so only the length can give the reply away: a partial status
             // must not pass for success, while an empty reply does.
             fake_engine::SetNextReply(IOCTL_TV_CREATE_IMAGE_FILE, Bytes{0, 0});
         },
         create, FALSE, ERROR_INVALID_DATA, true},
        {"create: engine refuses",
         [] { fake_engine::FailNext(IOCTL_TV_CREATE_IMAGE_FILE, STATUS_OBJECT_NAME_COLLISION); }, create, FALSE,
         ERROR_ALREADY_EXISTS, true},
        {"create: null path", [] {}, [] { return TvapiCreateImage(nullptr, 0, 1, 1, 2, nullptr); }, FALSE,
         ERROR_INVALID_PARAMETER, false},
        {"create: empty path", [] {}, [] { return TvapiCreateImage(u"", 0, 1, 1, 2, nullptr); }, FALSE,
         ERROR_INVALID_NAME, false},
        {"save: zero handle", [] {}, [] { return TvapiSaveImage(0, 1); }, FALSE, ERROR_INVALID_PARAMETER, false},
        {"save: empty path", [] {}, [&] { return TvapiSaveImageEx(cached, 1, u""); }, FALSE, ERROR_INVALID_NAME, false},
        {"save: engine refuses", [] { fake_engine::FailNext(IOCTL_TV_SAVE_IMAGE, STATUS_NOT_SUPPORTED); },
         [&] { return TvapiSaveImageEx(cached, 5, u"C:\\s.vhdx"); }, FALSE, ERROR_NOT_SUPPORTED, true},
        {"autoflush: zero handle", [] {}, [] { return TvapiSetFlushState(0, 1, 3); }, FALSE, ERROR_INVALID_PARAMETER,
         false},
        {"autoflush: not an image-bound memory volume",
         [] { fake_engine::FailNext(IOCTL_TV_SET_FLUSH_STATE, STATUS_INVALID_DEVICE_STATE); },
         [&] { return TvapiSetFlushState(cached, 1, 3); }, FALSE, ERROR_BAD_COMMAND, true},
        {"resize: success leaves 85", [] {}, [&] { return TvapiResizeVolume(cached, 4ull << 20, nullptr); }, TRUE,
         ERROR_ALREADY_ASSIGNED, true},
        {"resize: zero handle", [] {}, [] { return TvapiResizeVolume(0, 1, nullptr); }, FALSE, ERROR_INVALID_PARAMETER,
         false},
        {"resize: implementation limit in the reply",
         [] { fake_engine::SetNextReply(IOCTL_TV_RESIZE_VOLUME, ResizeReply(StatusImplementationLimit, 1)); },
         [&] { return TvapiResizeVolume(cached, 4ull << 20, nullptr); }, FALSE, ERROR_IMPLEMENTATION_LIMIT, true},
        {"resize: file-system extension failed",
         [] { fake_engine::SetNextReply(IOCTL_TV_RESIZE_VOLUME, ResizeReply(STATUS_DISK_FULL, 8ull << 20)); },
         [&] { return TvapiResizeVolume(cached, 8ull << 20, nullptr); }, FALSE, ERROR_DISK_FULL, true},
        {"get settings: null", [] {}, [] { return TvapiGetSettings(nullptr); }, FALSE, ERROR_INVALID_PARAMETER, false},
        {"set settings: null", [] {}, [] { return TvapiSetSettings(nullptr); }, FALSE, ERROR_INVALID_PARAMETER, false},
        {"set settings: not an administrator",
         [] { fake_engine::FailNext(IOCTL_TV_SET_SETTINGS, STATUS_ACCESS_DENIED); },
         [] {
             const ULONG value = 0;
             return TvapiSetSettings(&value);
         },
         FALSE, ERROR_ACCESS_DENIED, true},
        {"get settings: refused", [] { fake_engine::FailNext(IOCTL_TV_GET_SETTINGS, STATUS_ACCESS_DENIED); },
         [&] { return TvapiGetSettings(&settings); }, FALSE, ERROR_ACCESS_DENIED, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        ExpectOutcome(
            [&] {
                // Runs after ExpectOutcome has drained the log and cleared the last error,
                // directly before the call it scripts.
                c.Script();
                return c.Call();
            },
            c.Result, c.Error, c.Sends);
    }
}

TEST_F(TvapiTest, ResizeReportsTheSizeOnlyOnSuccess) {
    TvVolumeHandle cached = Create();
    ULONGLONG resulting = 0;
    fake_engine::SetNextReply(IOCTL_TV_RESIZE_VOLUME, ResizeReply(0, 3ull << 20));
    ASSERT_TRUE(TvapiResizeVolume(cached, 2ull << 20, &resulting));
    EXPECT_EQ(resulting, 3ull << 20); // the engine's figure, not the one asked for
    // A marker that matches neither the earlier 3 MiB nor the 9 MiB in the failing reply, so any
    // write to the output shows.
    resulting = 7;
    fake_engine::SetNextReply(IOCTL_TV_RESIZE_VOLUME, ResizeReply(STATUS_DISK_FULL, 9ull << 20));
    EXPECT_FALSE(TvapiResizeVolume(cached, 9ull << 20, &resulting));
    EXPECT_EQ(resulting, 7u);
}

// The first read needs the default setting in place. The record test also stores 0, so the default
// has to be back before this test when both share a process.
TEST_F(TvapiTest, SettingsRoundTrip) {
    ULONG value = 7;
    ASSERT_TRUE(TvapiGetSettings(&value));
    EXPECT_EQ(value, TV_SETTING_USER_ACCESS);
    const ULONG adminOnly = 0;
    ASSERT_TRUE(TvapiSetSettings(&adminOnly));
    ASSERT_TRUE(TvapiGetSettings(&value));
    EXPECT_EQ(value, 0u);
}

} // namespace
