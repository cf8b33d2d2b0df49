// tvapi over the in-process road to a stand-in engine: request records byte for byte,
// results and last errors, the cache following events, two-call reads, letters.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>

#include <windows.h>

#include "fake_engine.h"
#include "protocol/control_codes.h"
#include "tvapi.h"
#include "tvapi_fixture.h"
#include "tvwin32/inproc_kernel.h"

namespace {

using namespace tvapi_test;

// Packs the caller's logon LUID into one 64-bit number, high half on top. The link record carries
// the number in this form, and the session tests compare volumes against it.
ULONGLONG CallerLogonId() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    TOKEN_STATISTICS statistics{};
    DWORD length = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenStatistics, &statistics, sizeof(statistics), &length));
    CloseHandle(token);
    // HighPart is signed, so it goes through ULONG first. Widened directly, a negative high part
    // would be sign-extended before the shift. HighPart 1 and LowPart 5 give 0x100000005.
    return (ULONGLONG)(ULONG)statistics.AuthenticationId.HighPart << 32 | statistics.AuthenticationId.LowPart;
}

// Brackets the whole test program with one kernel. The kernel boots before the library is switched
// to it, and teardown goes the other way round: the library lets go first, then the kernel stops.
class KernelEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // A fatal assertion returns from SetUp at once, so the library is not switched over to a
        // kernel that failed to boot.
        ASSERT_EQ(fake_engine::BootKernel(), STATUS_SUCCESS);
        ASSERT_EQ(tvwin32::UseInProcessKernel({}), STATUS_SUCCESS);
    }
    void TearDown() override {
        tvwin32::StopInProcessKernel();
        // The shutdown's return value is checked as a leak count, so a pool block left behind by
        // any test shows up here, after the last test, and not in the test that lost it.
        EXPECT_EQ(fake_engine::ShutdownKernel(), 0u) << "pool blocks leaked";
    }
};
// The initializer runs before main, early enough for RUN_ALL_TESTS to see the environment.
// GoogleTest owns the object from then on, so it must not be deleted here. The variable exists
// just to make the call happen.
const auto *Registered = ::testing::AddGlobalTestEnvironment(new KernelEnvironment);

TEST_F(TvapiTest, RequestRecordsByteForByte) {
    // The link cases need a handle the cache holds: for an unknown one the library answers
    // ERROR_OBJECT_NOT_FOUND itself and sends no request to compare. The unmount has the same
    // rule.
    TvVolumeHandle cached = Create();
    ULONGLONG logon = CallerLogonId();
    // Input is built while the table is initialized, but Call runs later, inside ExpectRequest.
    // OutputLength is the size of the answer buffer the request must offer, 0 where no answer is
    // expected.
    struct Case {
        const char *Name;
        std::function<BOOL8()> Call;
        ULONG Code;
        Bytes Input;
        ULONG OutputLength;
    };
    TvCreateResult r{};
    const Case cases[] = {
        {"memory volume, no image, no label", [&] { return TvapiCreateMemoryVolume(1 << 20, nullptr, 0x800, &r); },
         IOCTL_TV_CREATE_MEMORY_VOLUME,
         Builder{}
             .Put<ULONGLONG>(1 << 20)
             .Put<ULONG>(0x808)
             .Put<ULONG>(0)
             .Put<ULONG>(0)
             .Put<ULONG>(0)
             .Put<USHORT>(0)
             .Put<USHORT>(0)
             .Put<USHORT>(0)
             .Out,
         16},
        {"three-character label",
         [&] {
             // The format spec holds the file system in its low half and the 12 in its high half:
             // 12 is 0xC and exFAT is 4, which gives the 0xC0004 expected below. The label is sent
             // as single bytes, so its count is 3.
             return TvapiCreateMemoryVolumeEx(4096, nullptr, 0, 1, TvMakeFormatSpec(TV_FS_EXFAT, 12), 1, "abc", &r);
         },
         IOCTL_TV_CREATE_MEMORY_VOLUME,
         Builder{}
             .Put<ULONGLONG>(4096)
             .Put<ULONG>(0x8)
             .Put<ULONG>(1)
             .Put<ULONG>(0xC0004)
             .Put<ULONG>(1)
             .Put<USHORT>(3)
             .Put<USHORT>(0)
             .Ansi("abc")
             .Put<USHORT>(0)
             .Out,
         16},
        {"image path gets the NT prefix", [&] { return TvapiCreateMemoryVolume(0, u"C:\\dir\\x.im", 0, &r); },
         IOCTL_TV_CREATE_MEMORY_VOLUME,
         Builder{}
             .Put<ULONGLONG>(0)
             .Put<ULONG>(0x8)
             .Put<ULONG>(0)
             .Put<ULONG>(0)
             .Put<ULONG>(0)
             .Put<USHORT>(0)
             .Put<USHORT>(30)
             .Wide(u"\\??\\C:\\dir\\x.im")
             .Put<USHORT>(0)
             .Out,
         16},
        {"raw mount adds 0x20", [&] { return TvapiMountRawImage(u"\\??\\C:\\a", 0, &r); }, IOCTL_TV_MOUNT_IMAGE,
         Builder{}.Put<ULONG>(0x20).Put<USHORT>(16).Wide(u"\\??\\C:\\a").Put<USHORT>(0).Out, 16},
        {"unmount", [&] { return TvapiUnmount(cached, 1); }, IOCTL_TV_UNMOUNT,
         Builder{}.Put<ULONGLONG>(cached).Put<UCHAR>(1).Out, 0},
        {"properties", [&] { return TvapiSetProperties(cached, 3, 2); }, IOCTL_TV_SET_PROPERTIES,
         Builder{}.Put<ULONGLONG>(cached).Put<ULONG>(3).Put<ULONG>(2).Out, 0},
        {"query",
         [&] {
             TvapiVolumeInfo info;
             return TvapiQueryVolumeInformation(cached, &info);
         },
         IOCTL_TV_QUERY_VOLUME, Builder{}.Put<ULONGLONG>(cached).Out, 144},
        {"link, lower-case letter", [&] { return TvapiCreateLink(cached, 0, u'r', 0); }, IOCTL_TV_SET_LINK,
         [&] {
             // The fields are packed without padding: 2 + 8 + 1 + 4 + 8 + 4 + 1 = 28 bytes. The
             // letter is expected in upper case although the call passes a lower-case one.
             Builder b;
             b.Put<USHORT>(u'R')
                 .Put<ULONGLONG>(logon)
                 .Put<UCHAR>(0)
                 .Put<ULONG>(1)
                 .Put<ULONGLONG>(cached)
                 .Put<ULONG>(0xFFFFFFFF)
                 .Put<UCHAR>(0);
             // The record has a fixed size of 80 bytes. Growing the buffer fills the rest with
             // zeros, so the comparison also demands that the library clears the part it does not
             // use.
             b.Out.resize(80);
             return b.Out;
         }(),
         0},
        {"link removal", [&] { return TvapiDeleteLink(cached, 2); }, IOCTL_TV_SET_LINK,
         [&] {
             Builder b;
             // A removal names no letter and no logon id; both are 0. The ULONG ahead of the
             // handle is 2 here, where the link case has 1.
             b.Put<USHORT>(0).Put<ULONGLONG>(0).Put<UCHAR>(0).Put<ULONG>(2).Put<ULONGLONG>(cached).Put<ULONG>(2);
             b.Out.resize(80);
             return b.Out;
         }(),
         0},
    };
    // The order matters: the link cases come after the unmount and still need the volume cached. A
    // successful unmount request must therefore not drop the entry by itself.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        ExpectRequest(c.Call, c.Code, c.Input, c.OutputLength);
    }
}

TEST_F(TvapiTest, ResultsAndLastErrors) {
    TvVolumeHandle cached = Create();
    // The cache has read the engine's volumes: a handle it does not hold is no volume.
    EXPECT_FALSE(TvapiFindVolumeByLetter(u'Z', nullptr));
    TvCreateResult r{};
    TvapiVolumeInfo info{};
    // Result and Error are checked separately because the last error alone does not tell success
    // from failure: several successful calls leave ERROR_ALREADY_ASSIGNED (85) behind. Sends says
    // whether the call may reach the engine at all.
    struct Case {
        const char *Name;
        ULONG FailCode; // 0: nothing scripted
        NTSTATUS FailStatus;
        std::function<BOOL8()> Call;
        BOOL8 Result;
        ULONG Error;
        bool Sends;
    };
    // The first three cases turn an engine status into a last error, the fourth is a plain
    // success, and the rest are settled inside the library. Setting properties 0, 0 succeeds even
    // for the unknown handle 0x7777, as there is nothing to send. Deleting the link of a volume
    // without a letter succeeds for the same reason.
    const Case cases[] = {
        {"engine: unknown handle", IOCTL_TV_QUERY_VOLUME, STATUS_INVALID_HANDLE,
         [&] { return TvapiQueryVolumeInformation(cached, &info); }, FALSE, ERROR_INVALID_HANDLE, true},
        {"engine: no memory", IOCTL_TV_CREATE_MEMORY_VOLUME, STATUS_INSUFFICIENT_RESOURCES,
         [&] { return TvapiCreateMemoryVolume(1, nullptr, 0, &r); }, FALSE, 1450, true},
        {"engine: access denied", IOCTL_TV_SET_PROPERTIES, STATUS_ACCESS_DENIED,
         [&] { return TvapiSetProperties(cached, 1, 0); }, FALSE, ERROR_ACCESS_DENIED, true},
        {"query success leaves 85", 0, 0, [&] { return TvapiQueryVolumeInformation(cached, &info); }, TRUE,
         ERROR_ALREADY_ASSIGNED, true},
        {"null result", 0, 0, [&] { return TvapiCreateMemoryVolume(1, nullptr, 0, nullptr); }, FALSE,
         ERROR_INVALID_PARAMETER, false},
        {"empty path", 0, 0, [&] { return TvapiCreateMemoryVolume(1, u"", 0, &r); }, FALSE, ERROR_INVALID_NAME, false},
        {"mount with raw flag", 0, 0, [&] { return TvapiMountImage(u"C:\\x", 0x20, &r); }, FALSE,
         ERROR_INVALID_PARAMETER, false},
        {"mount with memory flag", 0, 0, [&] { return TvapiMountRawImage(u"C:\\x", 0x8, &r); }, FALSE,
         ERROR_INVALID_PARAMETER, false},
        {"unmount zero handle", 0, 0, [&] { return TvapiUnmount(0, 0); }, FALSE, ERROR_INVALID_PARAMETER, false},
        {"unmount uncached", 0, 0, [&] { return TvapiUnmount(0x7777, 0); }, FALSE, ERROR_OBJECT_NOT_FOUND, false},
        {"properties 0, 0", 0, 0, [&] { return TvapiSetProperties(0x7777, 0, 0); }, TRUE, ERROR_SUCCESS, false},
        {"letter is a digit", 0, 0, [&] { return TvapiFindVolumeByLetter(u'1', nullptr); }, FALSE,
         ERROR_INVALID_PARAMETER, false},
        {"link letter beyond Z", 0, 0, [&] { return TvapiCreateLink(cached, 0, u'\u00e9', 0); }, FALSE,
         ERROR_INVALID_PARAMETER, false},
        {"link for uncached volume", 0, 0, [&] { return TvapiCreateLink(0x7777, 0, u'R', 0); }, FALSE,
         ERROR_OBJECT_NOT_FOUND, false},
        {"delete link without letter", 0, 0, [&] { return TvapiDeleteLink(cached, 0xFFFFFFFF); }, TRUE,
         ERROR_ALREADY_ASSIGNED, false},
        {"too many extra letters", 0, 0,
         [&] {
             // One more than the 26 letters there are. Each entry is a valid letter, so the
             // refusal comes from the count and not from a bad character.
             WCHAR extra[27];
             for (auto &l : extra)
                 l = u'S';
             return TvapiCreateLinkEx(cached, 1, 0, u'R', extra, 27, 0, 1);
         },
         FALSE, ERROR_INVALID_PARAMETER, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        ExpectOutcome(
            [&] {
                // The failure is armed right before the call it is meant for. A FailCode of 0
                // leaves the engine to answer normally.
                if (c.FailCode)
                    fake_engine::FailNext(c.FailCode, c.FailStatus);
                return c.Call();
            },
            c.Result, c.Error, c.Sends);
    }
}

TEST_F(TvapiTest, UncleanCreationIsReturnedButNotCached) {
    // The scripted reply holds a status, a handle and a problem number. The status is a failure
    // although the reply also carries a handle.
    fake_engine::SetNextCreateReply({(NTSTATUS)STATUS_OBJECT_PATH_SYNTAX_BAD, 0x5550, 7});
    TvCreateResult r{};
    // The call returns TRUE because the engine answered the request. Whether the volume is sound
    // has to be read from r.Status, so a caller must check both.
    ASSERT_TRUE(TvapiMountImage(u"C:\\x", 0, &r));
    EXPECT_EQ(r.Status, (NTSTATUS)STATUS_OBJECT_PATH_SYNTAX_BAD);
    TvVolumeHandle handle = r.Handle;
    EXPECT_EQ(handle, 0x5550u);
    EXPECT_EQ(r.Problem, 7u);
    // The handle came back to the caller but was not put in the cache, so the library refuses it
    // like any unknown handle.
    EXPECT_FALSE(TvapiUnmount(0x5550, 0));
    EXPECT_EQ(TvapiGetErrorCode(), (ULONG)ERROR_OBJECT_NOT_FOUND);
}

TEST_F(TvapiTest, EventsKeepTheCacheAndReachTheCallback) {
    TvVolumeHandle handle = Create();
    // Event 3: the engine gave the volume a letter behind this process's back.
    fake_engine::Volume volume;
    volume.Info.State = TV_STATE_LISTED | TV_STATE_HAS_LETTERS;
    volume.Info.DriveLetter = u'T';
    // Replaces the engine's record of the volume without going through the library, so the cache
    // still believes there is no letter.
    fake_engine::SetVolume(handle, volume);
    ASSERT_EQ(fake_engine::PostEvent(handle, TV_EVENT_LINKS_CHANGED), 1u);
    ASSERT_TRUE(Events.WaitFor(1));
    // Empties the request log, so that the list checked below holds nothing but what the unmount
    // sends.
    fake_engine::TakeRequests();
    // The event marks the entry, costing no request; the unmount reads it again, finds the
    // letters and removes them too.
    ASSERT_TRUE(TvapiUnmount(handle, 0));
    EXPECT_EQ(Codes(fake_engine::TakeRequests()),
              (std::vector<ULONG>{IOCTL_TV_QUERY_VOLUME, IOCTL_TV_UNMOUNT, IOCTL_TV_SET_LINK}));

    // Event 2 drops the entry of a volume that is gone before the callback runs; events for
    // unknown volumes still arrive.
    fake_engine::RemoveVolume(handle);
    // The volume is removed before its event is posted. If the engine still knew the handle, the
    // entry would survive, as LateRemovalEventSparesTheVolumeThatReusedItsHandle shows.
    fake_engine::PostEvent(handle, TV_EVENT_LAST_REFERENCE);
    fake_engine::PostEvent(0x9990, TV_EVENT_CREATED);
    // The count runs from the start of the test: one event from above and the two just posted.
    ASSERT_TRUE(Events.WaitFor(3));
    EXPECT_FALSE(TvapiUnmount(handle, 0));
    EXPECT_EQ(TvapiGetErrorCode(), (ULONG)ERROR_OBJECT_NOT_FOUND);
    // The callback fills Events while the test runs, so the list is read under its lock.
    std::lock_guard lock(Events.Lock);
    using Seen = std::vector<std::pair<TvVolumeHandle, ULONG>>;
    EXPECT_EQ(Events.Seen, (Seen{{handle, 3}, {handle, 2}, {0x9990, 4}}));
}

// These reads ask for the size first and for the data second. GrowAfterSizeCall enlarges the
// answer between the two, so the buffer is too small by the time the data comes. The caller gets
// ERROR_INSUFFICIENT_BUFFER and no pointer, and the call is not repeated for it.
TEST_F(TvapiTest, TwoCallReadsFailCleanlyWhenTheAnswerGrows) {
    fake_engine::Volume volume;
    volume.Info.State = TV_STATE_LISTED;
    volume.DeviceName = u"\\Device\\TvVolume1";
    fake_engine::SetVolume(0x100, volume);

    ULONG count = 0;
    TvVolumeHandle *handles = nullptr;
    ASSERT_TRUE(TvapiGetVolumes(&count, &handles));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(handles[0], 0x100u);
    // TvapiFree takes the address of the pointer and sets it to null. The failing read below
    // therefore starts from null, and a non-null result would mean that it handed out a buffer
    // despite the error.
    TvapiFree((PVOID *)&handles);
    EXPECT_EQ(handles, nullptr);

    fake_engine::GrowAfterSizeCall(IOCTL_TV_ENUM_VOLUMES);
    EXPECT_FALSE(TvapiGetVolumes(&count, &handles));
    EXPECT_EQ(TvapiGetErrorCode(), (ULONG)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(handles, nullptr);

    PWSTR name = nullptr;
    ASSERT_TRUE(TvapiGetDeviceName(0x100, &name));
    EXPECT_EQ(std::u16string(name), u"\\Device\\TvVolume1");
    TvapiFree((PVOID *)&name);
    fake_engine::GrowAfterSizeCall(IOCTL_TV_GET_DEVICE_NAME);
    EXPECT_FALSE(TvapiGetDeviceName(0x100, &name));
    EXPECT_EQ(TvapiGetErrorCode(), (ULONG)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(name, nullptr);

    // Starts non-null on purpose: a null afterwards proves that the call wrote the pointer. Having
    // no image file is a success with a null path, not an error.
    PWSTR path = (PWSTR)u"untouched";
    ASSERT_TRUE(TvapiGetImageFilePath(0x100, &path));
    EXPECT_EQ(path, nullptr); // no image file
}

TEST_F(TvapiTest, VolumeListThatChangesUnderTheLibrarysOwnReadIsReadAgain) {
    fake_engine::Volume listed;
    listed.Info.State = TV_STATE_LISTED;
    fake_engine::Volume lettered;
    lettered.Info.State = TV_STATE_LISTED | TV_STATE_HAS_LETTERS;
    lettered.Info.DriveLetter = u'P';
    // More volumes than the first read has room for, and one more made between the size call
    // and the next read: the records are read again and the search goes on.
    for (TvVolumeHandle handle = 0x1000; handle < 0x1000 + 20 * 0x10; handle += 0x10)
        fake_engine::SetVolume(handle, listed);
    // The wanted volume is put in beside the 20 others, whose handles run from 0x1000 to 0x1130.
    fake_engine::SetVolume(0x100, lettered);
    fake_engine::GrowAfterSizeCall(IOCTL_TV_ENUM_VOLUMES);
    TvVolumeHandle found = 0;
    ASSERT_TRUE(TvapiFindVolumeByLetter(u'P', &found)) << TvapiGetErrorCode();
    EXPECT_EQ(found, 0x100u);
    auto codes = Codes(fake_engine::TakeRequests());
    // Three reads: the first finds its buffer too small, the second is overtaken by the added
    // volume, and the third fits. Unlike TvapiGetVolumes, the library's own search retries.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), (ULONG)IOCTL_TV_ENUM_VOLUMES), 3);
    // Nothing follows the last list read: its records already carry the letters, so no volume is
    // queried one by one.
    EXPECT_EQ(codes.back(), (ULONG)IOCTL_TV_ENUM_VOLUMES);

    // A listed volume that goes once the list is read stays cached until its event comes; then
    // the library asks about it and forgets it.
    fake_engine::Reset();
    fake_engine::SetVolume(0x100, listed);
    fake_engine::SetVolume(0x200, lettered);
    fake_engine::RemoveAfterListing(0x100);
    ASSERT_TRUE(TvapiFindVolumeByLetter(u'P', &found)) << TvapiGetErrorCode();
    EXPECT_EQ(found, 0x200u);
    fake_engine::PostEvent(0x100, TV_EVENT_LAST_REFERENCE);
    ASSERT_TRUE(Events.WaitFor(1));
    fake_engine::TakeRequests();
    EXPECT_FALSE(TvapiUnmount(0x100, 0));
    EXPECT_EQ(TvapiGetErrorCode(), (ULONG)ERROR_OBJECT_NOT_FOUND);
    // The query finds the volume gone, so no unmount is sent for it.
    EXPECT_EQ(Codes(fake_engine::TakeRequests()), std::vector<ULONG>{IOCTL_TV_QUERY_VOLUME});
}

// What a create, its letter and a later search by that letter cost the engine, with four
// other volumes present: the create, the link and one question about the new volume.
TEST_F(TvapiTest, CreateLinkAndSearchSendOnlyWhatTheyNeed) {
    for (TvVolumeHandle handle : {0x100, 0x200, 0x300, 0x400}) {
        fake_engine::Volume volume;
        volume.Info.State = TV_STATE_LISTED | TV_STATE_HAS_LETTERS;
        volume.Info.DriveLetter = (WCHAR)(u'I' + handle / 0x100); // J to M
        fake_engine::SetVolume(handle, volume);
    }
    // Without this first search, the one below would have to read the whole list, and the request
    // count would say nothing about the cost of a new volume.
    ASSERT_TRUE(TvapiFindVolumeByLetter(u'K', nullptr)); // the cache learns the four
    fake_engine::TakeRequests();

    TvCreateResult result{};
    ASSERT_TRUE(TvapiCreateMemoryVolumeEx(64 << 20, nullptr, 0, 0, 0, 0, nullptr, &result));
    TvVolumeHandle created = result.Handle;
    ASSERT_TRUE(TvapiCreateLink(created, 0, u'R', 0));
    TvVolumeHandle found = 0;
    ASSERT_TRUE(TvapiFindVolumeByLetter(u'R', &found));
    EXPECT_EQ(found, created);
    EXPECT_EQ(Codes(fake_engine::TakeRequests()),
              (std::vector<ULONG>{IOCTL_TV_CREATE_MEMORY_VOLUME, IOCTL_TV_SET_LINK, IOCTL_TV_QUERY_VOLUME}));
}

TEST_F(TvapiTest, VolumesOfOtherProcessesReachTheCacheByTheirEvents) {
    // Another process creates a volume and links it: events 4 and 3.
    fake_engine::Volume volume;
    volume.Info.State = TV_STATE_LISTED | TV_STATE_HAS_LETTERS;
    volume.Info.DriveLetter = u'W';
    fake_engine::SetVolume(0x700, volume);
    fake_engine::PostEvent(0x700, TV_EVENT_CREATED);
    fake_engine::PostEvent(0x700, TV_EVENT_LINKS_CHANGED);
    ASSERT_TRUE(Events.WaitFor(2));
    EXPECT_TRUE(fake_engine::TakeRequests().empty()); // the events only mark the entry
    // The search reads the marked entry once, and that answer is the engine's.
    TvVolumeHandle found = 0;
    EXPECT_TRUE(TvapiFindVolumeByLetter(u'W', &found));
    EXPECT_EQ(found, 0x700u);
    EXPECT_EQ(Codes(fake_engine::TakeRequests()), std::vector<ULONG>{IOCTL_TV_QUERY_VOLUME});

    // The letter moved while its event is still on its way: the one question shows the cache
    // is behind, and the search reads the engine's volumes again.
    volume.Info.DriveLetter = u'X';
    // No event is posted for this change, so the cache still holds W when the next search starts.
    fake_engine::SetVolume(0x700, volume);
    EXPECT_FALSE(TvapiFindVolumeByLetter(u'W', &found));
    EXPECT_EQ(TvapiGetErrorCode(), (ULONG)ERROR_OBJECT_NOT_FOUND);
    EXPECT_TRUE(TvapiFindVolumeByLetter(u'X', &found));
    EXPECT_EQ(found, 0x700u);
    auto codes = Codes(fake_engine::TakeRequests());
    // The first two requests are pinned: the query that shows W is out of date, then the list
    // read. What follows them is left open.
    EXPECT_EQ(codes.front(), (ULONG)IOCTL_TV_QUERY_VOLUME);
    EXPECT_EQ(codes.at(1), (ULONG)IOCTL_TV_ENUM_VOLUMES);
}

TEST_F(TvapiTest, LetterSearchPrefersTheCallersOwnSession) {
    ULONGLONG own = CallerLogonId();
    // Builds a volume with the letter R. A logon id of own + 1 stands for another session; a
    // volume that is not session-local is global.
    auto letterR = [](ULONGLONG logonId, bool sessionLocal) {
        fake_engine::Volume v;
        v.Info.State = TV_STATE_LISTED | TV_STATE_HAS_LETTERS;
        v.Info.DriveLetter = u'R';
        v.Info.SessionLocal = sessionLocal;
        v.Info.LogonId = logonId;
        return v;
    };
    struct Case {
        const char *Name;
        std::vector<std::pair<TvVolumeHandle, fake_engine::Volume>> Volumes;
        TvVolumeHandle Expected; // 0: not found
    };
    // The order is the caller's own session, then a global letter, and never another session's. In
    // each case with two volumes the right one has the higher handle, 0x20, so a search that just
    // took the first match would fail.
    const Case cases[] = {
        {"own session's letter over another's lower handle",
         {{0x10, letterR(own + 1, true)}, {0x20, letterR(own, true)}},
         0x20},
        {"global letter over another session's", {{0x10, letterR(own + 1, true)}, {0x20, letterR(0, false)}}, 0x20},
        {"own session's over a global one", {{0x10, letterR(0, false)}, {0x20, letterR(own, true)}}, 0x20},
        {"only another session's", {{0x10, letterR(own + 1, true)}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        fake_engine::Reset();
        for (auto &[handle, volume] : c.Volumes)
            fake_engine::SetVolume(handle, volume);
        TvVolumeHandle found = 0;
        // Searches in lower case for a letter stored as R, so the case folding is tested along the
        // way.
        BOOL8 ok = TvapiFindVolumeByLetter(u'r', &found);
        EXPECT_EQ(ok, c.Expected ? TRUE : FALSE);
        EXPECT_EQ(found, c.Expected);
        EXPECT_EQ(TvapiGetErrorCode(), c.Expected ? (ULONG)ERROR_ALREADY_ASSIGNED : (ULONG)ERROR_OBJECT_NOT_FOUND);
    }
}

TEST_F(TvapiTest, LettersInUseAndTheShell) {
    TvVolumeHandle handle = Create();
    // The letter is taken in the system's namespace, not by a volume of the engine, so the library
    // has to look there to notice it.
    ASSERT_EQ(fake_engine::MakeDriveLink(u'Q'), STATUS_SUCCESS);
    EXPECT_FALSE(TvapiCreateLink(handle, 0, u'Q', 0));
    EXPECT_EQ(TvapiGetErrorCode(), (ULONG)ERROR_ALREADY_ASSIGNED);
    EXPECT_TRUE(fake_engine::TakeRequests().empty());
    // Q sits between two other extra letters, and R comes before them all. The empty request log
    // below shows that the whole set is checked before the first letter is linked, so a refusal
    // leaves no half-made set.
    const WCHAR extra[] = {u'S', u'Q', u'U'};
    EXPECT_FALSE(TvapiCreateLinkEx(handle, 0, 0, u'R', extra, 3, 0, 0));
    EXPECT_EQ(TvapiGetErrorCode(), (ULONG)ERROR_ALREADY_ASSIGNED);
    EXPECT_TRUE(fake_engine::TakeRequests().empty());
    // With this flag the letter goes to the engine although it is in use.
    EXPECT_TRUE(TvapiCreateLink(handle, TVAPI_LINK_TAKE_USED_LETTER, u'Q', 0));
    EXPECT_EQ(Codes(fake_engine::TakeRequests()), std::vector<ULONG>{IOCTL_TV_SET_LINK});
    fake_engine::DeleteDriveLink(u'Q');

    auto notices = tvwin32::TakeShellNotices();
    // Exactly three notices, all from the one link that succeeded: the two refused calls told the
    // shell nothing.
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0].EventId, 0x100);
    EXPECT_EQ(notices[0].Flags, 0x3005u);
    EXPECT_EQ(notices[0].Path, u"Q:\\");
    EXPECT_EQ(notices[1].EventId, 0x1000);
    EXPECT_EQ(notices[2].Message, (UINT)WM_DEVICECHANGE);
    EXPECT_EQ(notices[2].WParam, (WPARAM)DBT_DEVICEARRIVAL);

    // The removal needs no event: the cache knows the letter at once.
    EXPECT_TRUE(TvapiDeleteLink(handle, 0xFFFFFFFF));
    EXPECT_EQ(TvapiGetErrorCode(), (ULONG)ERROR_ALREADY_ASSIGNED);
    EXPECT_EQ(Codes(fake_engine::TakeRequests()), std::vector<ULONG>{IOCTL_TV_SET_LINK});
    // at(0) throws if there is no notice, which fails the test instead of reading past the end.
    EXPECT_EQ(tvwin32::TakeShellNotices().at(0).EventId, 0x80);
}

TEST_F(TvapiTest, RefusedLetterLeavesTheExistingLetters) {
    TvVolumeHandle handle = Create();
    ASSERT_TRUE(TvapiCreateLink(handle, 0, u'R', 0));
    // Both logs are emptied, so what the first link sent and announced does not count against the
    // refused one.
    fake_engine::TakeRequests();
    tvwin32::TakeShellNotices();

    // The engine refuses a second letter; the rollback must not take the first one away.
    EXPECT_FALSE(TvapiCreateLink(handle, 0, u'S', 0));
    EXPECT_EQ(TvapiGetErrorCode(), (ULONG)ERROR_TOO_MANY_LINKS);
    auto requests = fake_engine::TakeRequests();
    // One request means that the refused link was not followed by a removal. A removal here could
    // have hit R, the letter the volume already had.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Status, (NTSTATUS)0xC0000265);
    EXPECT_TRUE(tvwin32::TakeShellNotices().empty());
    TvVolumeHandle found = 0;
    EXPECT_TRUE(TvapiFindVolumeByLetter(u'R', &found));
    EXPECT_EQ(found, handle);

    // The cache still knows the letter: a removal is sent for it.
    fake_engine::TakeRequests();
    EXPECT_TRUE(TvapiDeleteLink(handle, 0xFFFFFFFF));
    EXPECT_EQ(Codes(fake_engine::TakeRequests()), std::vector<ULONG>{IOCTL_TV_SET_LINK});
}

// The answer comes from the system's view of the letters: it holds for the host's C as well as for
// a bare link, and the engine gets no request. A character that is no letter counts as not used.
TEST_F(TvapiTest, LetterInUseAsTheSystemSeesIt) {
    ASSERT_EQ(fake_engine::MakeDriveLink(u'Q'), STATUS_SUCCESS);
    EXPECT_TRUE(TvapiIsLetterUsed(u'Q'));
    EXPECT_TRUE(TvapiIsLetterUsed(u'q'));
    EXPECT_TRUE(TvapiIsLetterUsed(u'C')); // the host volume
    // The letter leads to a device without a file system: the system cannot name one.
    WCHAR fsName[16] = {};
    EXPECT_FALSE(GetVolumeInformationW(u"Q:\\", nullptr, 0, nullptr, nullptr, nullptr, fsName, 16));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_FUNCTION);
    fake_engine::DeleteDriveLink(u'Q');
    EXPECT_FALSE(TvapiIsLetterUsed(u'Q'));
    EXPECT_FALSE(TvapiIsLetterUsed(u'1'));
    EXPECT_TRUE(fake_engine::TakeRequests().empty());
}

TEST_F(TvapiTest, LateRemovalEventSparesTheVolumeThatReusedItsHandle) {
    TvVolumeHandle handle = Create();
    // The engine already gave this handle to a new volume when the old one's event 2 arrives.
    ASSERT_EQ(fake_engine::PostEvent(handle, TV_EVENT_LAST_REFERENCE), 1u);
    ASSERT_TRUE(Events.WaitFor(1));
    fake_engine::TakeRequests();
    EXPECT_TRUE(TvapiUnmount(handle, 1)) << TvapiGetErrorCode();
    // The event made the entry doubtful but did not delete it. The query confirms that the handle
    // is alive, and then the unmount goes out.
    EXPECT_EQ(Codes(fake_engine::TakeRequests()), (std::vector<ULONG>{IOCTL_TV_QUERY_VOLUME, IOCTL_TV_UNMOUNT}));
}

} // namespace
