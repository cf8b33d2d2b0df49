// Drive letters of engine-owned volumes through the mount manager: global and
// per-logon-session letters, their unique id and records, refusals that leave other
// devices' letters alone, removal, and the end of the owning logon session.
#include "volume_fixture.h"

#include "letters/letters.h"
#include "letters/mount_letter_links.h"
#include "disks/mount_requests.h"
#include "mounted_devices_records.h"
#include "protocol/client_events.h"
#include "symlinks.h"

#include <atomic>
#include <functional>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <string>

namespace {

using Bytes = std::vector<UCHAR>;

// SetUp passes this name to LettersSetDeviceNameDigest, and the two ids below are worked out from
// it, so a change here makes both of them wrong.
const std::u16string kControlDevice = u"\\Device\\TellvaneVolume";

// SHA-512 over SHA-512("\DosDevices\X:") and SHA-512("\Device\TellvaneVolume"), both of the
// UTF-16 names, each digest with its eight words in little-endian order (worked out apart
// from the engine).
const char kUniqueIdM[] = "06ecfba47de119efe17ca04d213a30af3c76a08d820af61f9a67117d0f20f74a"
                          "938a3756dc3086d74d4e9be46651971d94f38d9240e81bc3f36a3df7cae11c6a";
const char kUniqueIdN[] = "649d8bd274182e24b0422dbc817415d727cc2d4709ab3c9566e54a823b6894e3"
                          "f3b18d6cbdf70de9cdd7199011f3da2054584a4d8e6712204db167fcfb09f73b";

// The high half of a byte comes first, so 0x5A gives "5a", in lower case like the expected ids.
std::string Hex(const UCHAR *data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; i++) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}
std::string Hex(const Bytes &data) {
    return Hex(data.data(), data.size());
}

UNICODE_STRING Counted(const std::u16string &text) {
    USHORT bytes = (USHORT)(text.size() * sizeof(WCHAR));
    return UNICODE_STRING{bytes, bytes, const_cast<PWSTR>(text.data())};
}
// A null string or buffer reads as empty text, so volume fields can be compared even while the
// volume has no letter.
std::u16string Text(PCUNICODE_STRING string) {
    return string != nullptr && string->Buffer != nullptr ? std::u16string(string->Buffer, string->Length / 2)
                                                          : std::u16string();
}
std::u16string Global(WCHAR letter) {
    return std::u16string(u"\\GLOBAL??\\") + letter + u':';
}
std::u16string Record(WCHAR letter) {
    return std::u16string(u"\\DosDevices\\") + letter + u':';
}

std::optional<std::u16string> Target(const std::u16string &link) {
    UNICODE_STRING name = Counted(link);
    PUNICODE_STRING target = nullptr;
    if (!NT_SUCCESS(PxQuerySymbolicLink(&name, &target))) {
        return std::nullopt;
    }
    std::u16string text = Text(target);
    // The query's string is released here, after its text was copied.
    PxFreeString(&target);
    return text;
}

// Events 3 received by client threads.
std::atomic<int> gLinkEvents{0};
// The event code arrives as a pointer-sized argument; other events are ignored so that they cannot
// satisfy a wait for a link change.
void OnEvent(PVOID, PVOID code, PVOID) {
    if ((ULONG)(ULONG_PTR)code == TV_EVENT_LINKS_CHANGED) {
        gLinkEvents++;
    }
}

// A client thread of a user process, registered for events, waiting alertably.
struct ClientThread {
    explicit ClientThread(PEPROCESS process) {
        std::promise<NTSTATUS> registered;
        auto ready = registered.get_future();
        // The thread starts in the constructor's body, not in an initialiser: worker is declared
        // before stop and status, which the thread or its creator use and which must be
        // initialised by then.
        worker = std::thread([this, process, &registered] {
            EXPECT_EQ(tvnt::EnterUserProcess(process), STATUS_SUCCESS);
            // NtCurrentThread is a pseudo-handle for whichever thread uses it, so the registration
            // has to be made on the worker itself.
            TvRegisterClientRequest request = {(ULONGLONG)(ULONG_PTR)NtCurrentThread(), (ULONGLONG)(ULONG_PTR)OnEvent};
            registered.set_value(VolRegisterClient(&request, sizeof(request), UserMode));
            while (!stop) {
                LARGE_INTEGER wait;
                // A negative time is relative and in units of 100 ns: -200000 is 20 ms. The
                // alertable user-mode wait is what lets OnEvent be delivered, and its short length
                // lets the loop notice stop soon.
                wait.QuadPart = -20 * 10000LL;
                KeDelayExecutionThread(UserMode, TRUE, &wait);
            }
            // The second request carries no routine and is sent from the same thread, before it
            // leaves the user process and ends.
            request.ApcRoutine = 0;
            VolRegisterClient(&request, sizeof(request), UserMode);
            tvnt::LeaveUserProcess();
        });
        // The constructor waits for the result of the registration, so a test can check status and
        // cause events right after it.
        status = ready.get();
    }
    ~ClientThread() {
        stop = true;
        worker.join();
    }
    std::thread worker;
    std::atomic<bool> stop{false};
    NTSTATUS status = STATUS_UNSUCCESSFUL;
};

// A logon session with one user process; End finishes the session.
struct User {
    User(ULONG uid, ULONG session) {
        EXPECT_EQ(tvnt::CreateLogonSession({uid, session, false}, &logon), STATUS_SUCCESS);
        EXPECT_EQ(tvnt::CreateUserProcess(logon, &process), STATUS_SUCCESS);
    }
    ~User() { End(); }
    // Runs the body on the calling thread as this user. The body must return a value, which is
    // kept until the thread has left the process; it must also return normally, or the thread
    // would stay in the process.
    template <typename Body> auto Run(Body body) {
        EXPECT_EQ(tvnt::EnterUserProcess(process), STATUS_SUCCESS);
        auto result = body();
        tvnt::LeaveUserProcess();
        return result;
    }
    // A null process marks the session as ended, so a test may call End itself and the
    // destructor's call then does nothing. The process reference is dropped before the session is
    // ended.
    void End() {
        if (process != nullptr) {
            ObDereferenceObject(process);
            process = nullptr;
            tvnt::EndLogonSession(logon);
        }
    }
    std::u16string SessionLink(ULONG session, WCHAR letter) const {
        char text[80];
        // For session 1, a logon id of 0:3E7 and letter P this gives
        // "\Sessions\1\DosDevices\00000000-000003E7\P:". The longest result has 52 characters, so
        // 80 are enough.
        snprintf(text, sizeof text, "\\Sessions\\%u\\DosDevices\\%08X-%08X\\%c:", session, (ULONG)logon.HighPart,
                 logon.LowPart, (char)letter);
        return std::u16string(text, text + strlen(text));
    }
    LUID logon{};
    PEPROCESS process = nullptr;
};

// Sets up what letters depend on after the volume fixture has started and takes it down before
// that fixture stops. Tests make volumes, give them letters through Assign or AssignLocal, and
// then compare three places: the volume's own fields, the symbolic links and the mount manager's
// records.
class LettersTest : public VolumeTest {
protected:
    void SetUp() override {
        VolumeTest::SetUp();
        gLinkEvents = 0;
        UNICODE_STRING name = Counted(kControlDevice);
        // The digest has to be in place before the first assignment, because the unique ids
        // compared in the tests depend on the device name.
        ASSERT_EQ(LettersSetDeviceNameDigest(&name), STATUS_SUCCESS);
        ASSERT_EQ(LettersRegisterSessionRoutine(), STATUS_SUCCESS);
    }
    void OnStop() override {
        for (TvVolume *volume : volumes_) {
            // Tests may end with letters still assigned. They are removed here, while the volumes
            // and the session routine still exist, and a failed removal fails the test.
            if (VolState(volume) & TV_STATE_HAS_LETTERS) {
                EXPECT_EQ(LettersRemove(volume, LETTERS_ALL_PARTITIONS), STATUS_SUCCESS);
            }
        }
        LettersUnregisterSessionRoutine();
        VolumeTest::OnStop();
    }

    static NTSTATUS Assign(TvVolume *volume, WCHAR letter) {
        return LettersAssign(volume, LETTERS_ALL_PARTITIONS, letter, nullptr, 0, 0, 0, nullptr);
    }
    // The call is made from inside the user's process, because the engine compares the caller with
    // the volume's per-session owner. The session number must be the one the user was created
    // with.
    static NTSTATUS AssignLocal(TvVolume *volume, WCHAR letter, User &user, ULONG session) {
        return user.Run(
            [&] { return LettersAssign(volume, LETTERS_ALL_PARTITIONS, letter, nullptr, 0, 1, session, &user.logon); });
    }
    static std::u16string Device(TvVolume *volume) { return Text(volume->deviceName); }
    static bool HasLetters(TvVolume *volume) { return (VolState(volume) & TV_STATE_HAS_LETTERS) != 0; }
};

TEST_F(LettersTest, AGlobalLetterIsUpperCasedLinkedAndRecordedUnderItsUniqueId) {
    TvVolume *volume = MakeVolume();
    ASSERT_NE(volume, nullptr);
    // Lower case goes in; the field, link, record and id checked below are those of the capital
    // letter.
    ASSERT_EQ(Assign(volume, u'm'), STATUS_SUCCESS);
    EXPECT_TRUE(HasLetters(volume));
    EXPECT_EQ(volume->letter, u'M');
    EXPECT_EQ(volume->sessionLocal, 0);
    EXPECT_EQ(Text(volume->linkName), u"\\DosDevices\\M:");
    EXPECT_EQ(Target(Global(u'M')), Device(volume));
    EXPECT_EQ(Hex(volume->uniqueId, sizeof(volume->uniqueId)), kUniqueIdM);
    ASSERT_TRUE(ReadMountedDevice(Record(u'M')));
    EXPECT_EQ(Hex(*ReadMountedDevice(Record(u'M'))), kUniqueIdM);
    // The mount manager knows the device under the same id.
    PMOUNTMGR_MOUNT_POINTS answer = nullptr;
    // Just the 64-byte id is given, without link or device name, so the single answer shows that
    // the mount manager finds the device by its id.
    ASSERT_EQ(DiskMountMgrPointRequest(IOCTL_MOUNTMGR_QUERY_POINTS, nullptr, nullptr, volume->uniqueId, 64, &answer),
              STATUS_SUCCESS);
    EXPECT_EQ(DiskMountMgrPointCount(answer), 1u);
    PxFree(answer);
    WCHAR letter = 0;
    EXPECT_EQ(DiskMountMgrQueryLetter(volume->deviceName, &letter), STATUS_SUCCESS);
    EXPECT_EQ(letter, u'M');
}

TEST_F(LettersTest, RemovalDeletesLinkAndRecordAndTheLetterComesBackWithTheSameId) {
    TvVolume *volume = MakeVolume();
    ASSERT_NE(volume, nullptr);
    ASSERT_EQ(Assign(volume, u'N'), STATUS_SUCCESS);
    ASSERT_EQ(LettersRemove(volume, LETTERS_ALL_PARTITIONS), STATUS_SUCCESS);
    EXPECT_FALSE(HasLetters(volume));
    EXPECT_EQ(volume->linkName, nullptr);
    EXPECT_FALSE(Target(Global(u'N')));
    EXPECT_FALSE(ReadMountedDevice(Record(u'N')));
    // Removal without a volume succeeds, whereas assignment without one is refused as an invalid
    // parameter.
    EXPECT_EQ(LettersRemove(nullptr, LETTERS_ALL_PARTITIONS), STATUS_SUCCESS);

    // The id depends on the letter and the control device's name, not on earlier assignments, so
    // the expected constant still holds after a removal.
    ASSERT_EQ(Assign(volume, u'n'), STATUS_SUCCESS);
    EXPECT_EQ(Hex(volume->uniqueId, sizeof(volume->uniqueId)), kUniqueIdN);
    EXPECT_EQ(Target(Global(u'N')), Device(volume));
}

// Each row breaks one rule and keeps the rest valid. The rows share one volume, and the checks
// after the loop show that none of them left a letter, link or record for G.
TEST_F(LettersTest, BadRequestsAreRefusedAndMakeNothing) {
    TvVolume *volume = MakeVolume();
    ASSERT_NE(volume, nullptr);
    LUID none = {};
    // 0xE9 is a letter in Latin-1, but outside A to Z.
    const WCHAR accented[] = {0xE9};
    const WCHAR plain[] = {u'G'};
    // 27 is one more than there are drive letters.
    WCHAR many[27];
    std::fill(std::begin(many), std::end(many), u'H');
    struct Case {
        const char *name;
        TvVolume *volume;
        WCHAR letter;
        const WCHAR *additional;
        UCHAR count;
        UCHAR sessionLocal;
        PLUID logon;
        NTSTATUS status;
    } cases[] = {
        {"digit", volume, u'1', nullptr, 0, 0, nullptr, STATUS_OBJECT_NAME_INVALID},
        {"accented letter", volume, 0xE9, nullptr, 0, 0, nullptr, STATUS_OBJECT_NAME_INVALID},
        {"accented additional letter", volume, u'G', accented, 1, 0, nullptr, STATUS_OBJECT_NAME_INVALID},
        {"27 additional letters", volume, u'G', many, 27, 0, nullptr, STATUS_INVALID_PARAMETER},
        {"count without letters", volume, u'G', nullptr, 1, 0, nullptr, STATUS_INVALID_PARAMETER},
        {"per-session without logon id", volume, u'G', nullptr, 0, 1, nullptr, STATUS_INVALID_PARAMETER},
        {"no volume", nullptr, u'G', plain, 1, 0, &none, STATUS_INVALID_PARAMETER},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(LettersAssign(c.volume, LETTERS_ALL_PARTITIONS, c.letter, c.additional, c.count, c.sessionLocal, 0,
                                c.logon),
                  c.status)
            << c.name;
    }
    EXPECT_FALSE(HasLetters(volume));
    EXPECT_FALSE(Target(Global(u'G')));
    EXPECT_FALSE(ReadMountedDevice(Record(u'G')));
}

TEST_F(LettersTest, ASecondAssignmentIsRefusedAndTheFirstLetterStays) {
    TvVolume *volume = MakeVolume();
    ASSERT_NE(volume, nullptr);
    ASSERT_EQ(Assign(volume, u'M'), STATUS_SUCCESS);
    EXPECT_EQ(Assign(volume, u'N'), STATUS_TOO_MANY_LINKS);
    // Asking again for the letter the volume already has is refused too, not treated as done.
    EXPECT_EQ(Assign(volume, u'M'), STATUS_TOO_MANY_LINKS);
    EXPECT_TRUE(HasLetters(volume));
    EXPECT_EQ(volume->letter, u'M');
    EXPECT_EQ(Target(Global(u'M')), Device(volume));
    EXPECT_EQ(Hex(*ReadMountedDevice(Record(u'M'))), kUniqueIdM);
    EXPECT_FALSE(Target(Global(u'N')));
    EXPECT_FALSE(ReadMountedDevice(Record(u'N')));
}

// Another volume holds T globally: neither a global nor a per-session T for this one may
// touch its link or its record.
TEST_F(LettersTest, ALetterHeldByAnotherDeviceIsRefusedAndItsHolderKeepsIt) {
    TvVolume *holder = MakeVolume();
    TvVolume *volume = MakeVolume();
    ASSERT_TRUE(holder && volume);
    ASSERT_EQ(Assign(holder, u'T'), STATUS_SUCCESS);
    // Taken before the refused attempts, so that the record can be compared with itself
    // afterwards.
    Bytes record = *ReadMountedDevice(Record(u'T'));
    User user(1000, 1);
    EXPECT_EQ(Assign(volume, u'T'), STATUS_OBJECT_NAME_COLLISION);
    // The per-session link would live in another directory than the global one, yet the letter
    // still counts as taken.
    EXPECT_EQ(AssignLocal(volume, u'T', user, 1), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_FALSE(HasLetters(volume));
    EXPECT_EQ(Target(Global(u'T')), Device(holder));
    EXPECT_EQ(ReadMountedDevice(Record(u'T')), record);
    EXPECT_FALSE(Target(user.SessionLink(1, u'T')));
    EXPECT_TRUE(HasLetters(holder));
}

// A letter whose link is gone is still taken while its record names a volume that is
// present; a record of a volume that is not present is given to the new holder.
TEST_F(LettersTest, ARecordIsOverwrittenOnlyWhenItsVolumeIsNotPresent) {
    TvVolume *present = MakeVolume();
    TvVolume *volume = MakeVolume();
    ASSERT_TRUE(present && volume);
    ASSERT_EQ(Assign(present, u'W'), STATUS_SUCCESS);
    Bytes presentId(present->uniqueId, present->uniqueId + 64);
    // Plants a record for U that names a present volume, with no link for U: the record alone must
    // block the letter.
    WriteMountedDevice(Record(u'U'), REG_BINARY, presentId);
    User user(1000, 1);
    EXPECT_EQ(Assign(volume, u'U'), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(AssignLocal(volume, u'U', user, 1), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(ReadMountedDevice(Record(u'U')), presentId);
    EXPECT_FALSE(Target(Global(u'U')));

    // No volume in this test has this id, so a record with it counts as left over from an absent
    // volume.
    Bytes absentId(64, 0x5A);
    WriteMountedDevice(Record(u'N'), REG_BINARY, absentId);
    ASSERT_EQ(Assign(volume, u'N'), STATUS_SUCCESS);
    EXPECT_EQ(Hex(*ReadMountedDevice(Record(u'N'))), kUniqueIdN);
    // The volume has to give up N first, since a second assignment would be refused with
    // STATUS_TOO_MANY_LINKS.
    ASSERT_EQ(LettersRemove(volume, LETTERS_ALL_PARTITIONS), STATUS_SUCCESS);

    WriteMountedDevice(Record(u'O'), REG_BINARY, absentId);
    ASSERT_EQ(AssignLocal(volume, u'O', user, 1), STATUS_SUCCESS);
    EXPECT_FALSE(ReadMountedDevice(Record(u'O'))) << "a per-session letter has no record";
}

TEST_F(LettersTest, APerSessionLetterIsSeenOnlyInItsLogonSessionAndGoesWithIt) {
    TvVolume *local = MakeVolume();
    TvVolume *global = MakeVolume();
    ASSERT_TRUE(local && global);
    // The global letter is there to show at the end that closing a logon session leaves it alone.
    ASSERT_EQ(Assign(global, u'G'), STATUS_SUCCESS);
    User client(2000, 2);
    // Declared after client, so it is destroyed first and its thread leaves the process before the
    // process is released. It belongs to another session than the letter, which shows that the
    // event goes beyond the letter's own session.
    ClientThread events(client.process);
    ASSERT_EQ(events.status, STATUS_SUCCESS);
    User user(1000, 1);
    User other(1001, 1);

    ASSERT_EQ(AssignLocal(local, u'p', user, 1), STATUS_SUCCESS);
    EXPECT_TRUE(HasLetters(local));
    EXPECT_EQ(local->letter, u'P');
    EXPECT_EQ(local->sessionLocal, 1);
    EXPECT_EQ(local->sessionId, 1u);
    EXPECT_EQ(Text(local->linkName), user.SessionLink(1, u'P'));
    EXPECT_EQ(Target(user.SessionLink(1, u'P')), Device(local));
    EXPECT_FALSE(Target(Global(u'P')));
    EXPECT_FALSE(ReadMountedDevice(Record(u'P')));
    EXPECT_TRUE(user.Run([] { return Target(u"\\??\\P:").has_value(); }));
    // The other user has the same session number, 1, but a different logon session, and that is
    // what decides who sees the letter.
    EXPECT_FALSE(other.Run([] { return Target(u"\\??\\P:").has_value(); }));
    EXPECT_TRUE(WaitFor([] { return gLinkEvents > 0; }));

    // Counting starts again, so that the event of the assignment does not satisfy the wait after
    // the session's end.
    gLinkEvents = 0;
    // LettersRemove is not called here: ending the session alone has to take away the link and the
    // volume's letter state.
    user.End();
    EXPECT_FALSE(HasLetters(local));
    EXPECT_FALSE(Target(user.SessionLink(1, u'P')));
    EXPECT_TRUE(WaitFor([] { return gLinkEvents > 0; })) << "event 3 for the ended session's letter";
    EXPECT_TRUE(HasLetters(global));
    EXPECT_EQ(Target(Global(u'G')), Device(global));
}

TEST_F(LettersTest, AnotherUserCannotTakeOverAPerSessionVolumeFromUserMode) {
    TvVolume *volume = MakeVolume();
    ASSERT_NE(volume, nullptr);
    User owner(1000, 1);
    User other(1001, 1);
    ASSERT_EQ(AssignLocal(volume, u'P', owner, 1), STATUS_SUCCESS);
    // Removing the letter does not clear the volume's owner, which is why the other user is still
    // refused below while the first one gets the letter again.
    ASSERT_EQ(LettersRemove(volume, LETTERS_ALL_PARTITIONS), STATUS_SUCCESS);
    EXPECT_EQ(AssignLocal(volume, u'P', other, 1), STATUS_ACCESS_DENIED);
    EXPECT_FALSE(Target(other.SessionLink(1, u'P')));
    EXPECT_EQ(AssignLocal(volume, u'P', owner, 1), STATUS_SUCCESS);
    ASSERT_EQ(LettersRemove(volume, LETTERS_ALL_PARTITIONS), STATUS_SUCCESS);
    // From kernel mode the volume can change hands.
    EXPECT_EQ(LettersAssign(volume, LETTERS_ALL_PARTITIONS, u'P', nullptr, 0, 1, 1, &other.logon), STATUS_SUCCESS);
}

// Whatever allocation fails, the assignment either fails and leaves no link, no record and
// no letter, or succeeds as a whole.
TEST_F(LettersTest, AFailedAssignmentLeavesNothingBehind) {
    TvVolume *volume = MakeVolume();
    ASSERT_NE(volume, nullptr);
    User user(1000, 1);
    for (UCHAR sessionLocal : {0, 1}) {
        ULONG failed = 0;
        // Round n fails the n-th string allocation and no other. If an assignment makes five,
        // rounds 1 to 5 each hit one, and round 6 counts just 5, which is less than n, and ends
        // the loop.
        for (ULONG n = 1;; n++) {
            std::atomic<ULONG> seen{0};
            tvnt::SetPoolFailurePredicate(
                [&](POOL_TYPE, SIZE_T, ULONG tag) { return tag == PX_TAG_UNICODE_STRING && ++seen == n; });
            NTSTATUS status = sessionLocal ? AssignLocal(volume, u'M', user, 1) : Assign(volume, u'M');
            // Cleared before anything else runs, so that the removal and the checks below can
            // allocate and do not add to seen.
            tvnt::SetPoolFailurePredicate({});
            // Success with seen at n or above means that the assignment coped with the failed
            // allocation; the letter is removed and the next round goes on.
            if (NT_SUCCESS(status)) {
                ASSERT_EQ(LettersRemove(volume, LETTERS_ALL_PARTITIONS), STATUS_SUCCESS);
                if (seen < n) {
                    break; // every string allocation has failed once
                }
                continue;
            }
            failed++;
            EXPECT_FALSE(HasLetters(volume)) << n;
            EXPECT_FALSE(Target(Global(u'M'))) << n;
            EXPECT_FALSE(Target(user.SessionLink(1, u'M'))) << n;
            EXPECT_FALSE(ReadMountedDevice(Record(u'M'))) << n;
        }
        // Guards against a loop that proves nothing: at least three rounds must really have made
        // the assignment fail.
        EXPECT_GT(failed, 2u);
    }
}

// What a failed assignment must leave as it was: the volume's letter fields, the names and
// id its device answers the mount manager with, its per-session owner, and the record of
// the letter asked for (here an absent volume's).
struct LetterState {
    ULONG state;
    WCHAR letter;
    UCHAR sessionLocal;
    ULONG sessionId;
    LUID logonId;
    std::u16string linkName;
    std::u16string globalLinkName;
    Bytes uniqueId;
    Bytes ownerSid;
    std::optional<Bytes> record;

    static LetterState Of(TvVolume *volume, WCHAR asked) {
        // The owner's SID is compared as raw bytes; a volume without an owner gives an empty
        // vector, which differs from any real SID.
        auto *sid = static_cast<const UCHAR *>(volume->ownerSid);
        return {VolState(volume),
                volume->letter,
                volume->sessionLocal,
                volume->sessionId,
                volume->logonId,
                Text(volume->linkName),
                Text(volume->globalLinkName),
                Bytes(volume->uniqueId, volume->uniqueId + sizeof(volume->uniqueId)),
                sid != nullptr ? Bytes(sid, sid + RtlLengthSid(volume->ownerSid)) : Bytes(),
                ReadMountedDevice(Record(asked))};
    }
    bool operator==(const LetterState &o) const {
        return state == o.state && letter == o.letter && sessionLocal == o.sessionLocal && sessionId == o.sessionId &&
               SameLuid(logonId, o.logonId) && linkName == o.linkName && globalLinkName == o.globalLinkName &&
               uniqueId == o.uniqueId && ownerSid == o.ownerSid && record == o.record;
    }
    // LUID is a plain Windows structure without a comparison operator, so its two halves are
    // compared here.
    static bool SameLuid(const LUID &a, const LUID &b) { return a.LowPart == b.LowPart && a.HighPart == b.HighPart; }
};

// A volume that had a per-session letter of its owner's asks for M, over the record an
// absent volume left for M, and fails half-way: after the links were made (the logon
// session to watch is unknown), or at any string allocation. Every step is undone.
TEST_F(LettersTest, AFailedAssignmentChangesNothing) {
    TvVolume *volume = MakeVolume();
    ASSERT_NE(volume, nullptr);
    User owner(1000, 1);
    // Belongs to none of the users made in this test, so the engine has no logon session to watch
    // for it.
    LUID noSession = {0x7777, 0x7777};
    // Assigning and removing P leaves the volume with an owner but no letter, so the snapshots
    // also show whether a failed assignment disturbs the owner.
    ASSERT_EQ(AssignLocal(volume, u'P', owner, 1), STATUS_SUCCESS);
    ASSERT_EQ(LettersRemove(volume, LETTERS_ALL_PARTITIONS), STATUS_SUCCESS);
    const Bytes absentId(64, 0x5A);

    struct Attempt {
        const char *name;
        std::function<NTSTATUS()> assign;
        bool failStrings; // fail the n-th string allocation, for every n
    } attempts[] = {
        {"per-session, its logon session unknown",
         [&] {
             // Run as the owner, so that the owner check passes and the unknown logon session is
             // what makes the call fail.
             return owner.Run(
                 [&] { return LettersAssign(volume, LETTERS_ALL_PARTITIONS, u'M', nullptr, 0, 1, 1, &noSession); });
         },
         false},
        {"global", [&] { return Assign(volume, u'M'); }, true},
        {"per-session", [&] { return AssignLocal(volume, u'M', owner, 1); }, true},
    };
    for (const Attempt &attempt : attempts) {
        ULONG failed = 0;
        for (ULONG n = 1;; n++) {
            SCOPED_TRACE(std::string(attempt.name) + ", allocation " + std::to_string(n));
            // Written anew each round, because a round that succeeds replaces this record or
            // deletes it.
            WriteMountedDevice(Record(u'M'), REG_BINARY, absentId);
            // Taken inside the loop, since a round that succeeds may change fields that the
            // removal does not restore.
            const LetterState before = LetterState::Of(volume, u'M');
            std::atomic<ULONG> seen{0};
            if (attempt.failStrings) {
                tvnt::SetPoolFailurePredicate(
                    [&](POOL_TYPE, SIZE_T, ULONG tag) { return tag == PX_TAG_UNICODE_STRING && ++seen == n; });
            }
            NTSTATUS status = attempt.assign();
            tvnt::SetPoolFailurePredicate({});
            if (NT_SUCCESS(status)) {
                // Without failing allocations a success would repeat in each round, so the test
                // stops here.
                ASSERT_TRUE(attempt.failStrings) << "the assignment had to fail";
                ASSERT_EQ(LettersRemove(volume, LETTERS_ALL_PARTITIONS), STATUS_SUCCESS);
                if (seen < n) {
                    break; // every string allocation has failed once
                }
                continue;
            }
            failed++;
            EXPECT_TRUE(LetterState::Of(volume, u'M') == before);
            EXPECT_FALSE(Target(Global(u'M')));
            EXPECT_FALSE(Target(owner.SessionLink(1, u'M')));
            // With nothing to vary between rounds, one failure is enough.
            if (!attempt.failStrings) {
                break;
            }
        }
        // The attempt with the unknown session must fail once, the others in at least two rounds,
        // or the comparison above was hardly exercised.
        EXPECT_GE(failed, attempt.failStrings ? 2u : 1u) << attempt.name;
    }
}

// The partition-volume letters of port disks go through the mount manager; engine devices
// stand in for partition volumes here. A letter that cannot be made gives the old one back.
TEST_F(LettersTest, APartitionKeepsItsLetterWhenTheNewOneCannotBeMade) {
    TvVolume *partition = MakeVolume();
    TvVolume *holder = MakeVolume();
    ASSERT_TRUE(partition && holder);
    ASSERT_EQ(Assign(partition, u'E'), STATUS_SUCCESS);
    ASSERT_EQ(Assign(holder, u'F'), STATUS_SUCCESS);
    Bytes record = *ReadMountedDevice(Record(u'E'));

    // F belongs to the holder, so the call fails; E's link and record must then be the same as
    // before.
    EXPECT_EQ(LettersCreateLink(partition->device, u'F'), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(Target(Global(u'E')), Device(partition));
    EXPECT_EQ(ReadMountedDevice(Record(u'E')), record);
    EXPECT_EQ(Target(Global(u'F')), Device(holder));
    EXPECT_EQ(LettersCreateLink(partition->device, u'1'), STATUS_OBJECT_NAME_INVALID);

    // The letter is compared without regard to case, and asking for the one already held succeeds,
    // unlike a second LettersAssign.
    EXPECT_EQ(LettersCreateLink(partition->device, u'e'), STATUS_SUCCESS) << "already its letter";
    ASSERT_EQ(LettersCreateLink(partition->device, u'h'), STATUS_SUCCESS);
    EXPECT_EQ(Target(Global(u'H')), Device(partition));
    EXPECT_FALSE(Target(Global(u'E')));
    EXPECT_FALSE(ReadMountedDevice(Record(u'E')));
    // The record saved from E is expected under H: the id moves along unchanged and is not worked
    // out again for the new letter, as it would be by LettersAssign.
    EXPECT_EQ(ReadMountedDevice(Record(u'H')), record) << "the device's id under its new letter";

    EXPECT_EQ(LettersDeleteLink(partition->device), STATUS_SUCCESS);
    EXPECT_FALSE(Target(Global(u'H')));
    EXPECT_FALSE(ReadMountedDevice(Record(u'H')));
    EXPECT_EQ(LettersDeleteLink(partition->device), STATUS_SUCCESS) << "nothing left to delete";
}

// A port-disk volume whose disk is gone has no partitions to letter: refused, nothing made.
TEST_F(LettersTest, APortVolumeWithoutItsDiskGetsNoLetter) {
    TvVolume *volume = MakeVolume();
    ASSERT_NE(volume, nullptr);
    // The state flag and the null device below imitate a port-disk volume whose disk has gone; no
    // real port disk is involved.
    VolSetState(volume, TV_STATE_PORT_DISK);
    PDEVICE_OBJECT device = volume->device;
    volume->device = nullptr;
    // The checks up to the restoring lines are EXPECT, not ASSERT, so a failure cannot return
    // early and leave the volume without its device.
    EXPECT_EQ(Assign(volume, u'Q'), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(LettersRemove(volume, LETTERS_ALL_PARTITIONS), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(VolState(volume) & TV_STATE_HAS_LETTERS, 0u);
    // Device and flag are put back before the fixture stops, so that the clean-up finds the volume
    // as it was made.
    volume->device = device;
    VolClearState(volume, TV_STATE_PORT_DISK);
    EXPECT_FALSE(Target(Global(u'Q')));
}

} // namespace
