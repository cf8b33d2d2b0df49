// The machine's trust boundary end to end, with local users made for the test: a state
// folder the machine's user does not own alone is refused, a flood of one user's connections
// leaves another user served and the shutdown saves done, out-of-range wire values and engine
// records are refused with the machine up, and a user's privileged device control is refused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "protocol/control_codes.h"
#include "protocol/records.h"
#include "trust_support.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The last device control test sends this on a handle opened for attributes alone and expects
// STATUS_PRIVILEGE_NOT_HELD.
constexpr ULONG IoctlDiskInternalSetVerify = 0x70403; // kernel callers only

// Starts the host program directly instead of through StartMachine, because here a failed start is
// the passing result. Each row spoils one thing about the folder, and the run must exit with 1,
// name both the folder and the reason on stderr, and leave no socket behind.
TEST_F(Trust, MachineRefusesAStateFolderItsUserDoesNotOwnAlone) {
    struct Row {
        const char *Name;
        bool OtherOwns;
        mode_t Mode;
        // Searched for as a substring of stderr, so it holds just the fixed words of the message
        // and leaves out the uid, which differs from run to run.
        const char *Reason;
        bool InOthersFolder = false; // the folder lies in a folder of the other user's
    } rows[] = {
        {"owned by another user", true, 0755, "owned by uid"},
        {"writable by the group", false, 0775, "writable by other users"},
        {"writable by everyone", false, 0777, "writable by other users"},
        // That user could swap the folder for one of theirs, and the registry would land there.
        {"inside another user's folder", false, 0700, "is owned by uid", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        std::string parent = Root;
        if (row.InOthersFolder) {
            // The row's index keeps the paths apart: the last row, index 3, gets Root/home3 as
            // parent and Root/home3/3 as state folder.
            parent = Root + "/home" + std::to_string(&row - rows);
            ASSERT_EQ(::mkdir(parent.c_str(), 0755), 0);
            // A gid of -1 leaves the group as it is, so the owner is the one thing that changes.
            ASSERT_EQ(::chown(parent.c_str(), Other->Uid, (gid_t)-1), 0);
        }
        const std::string folder = parent + "/" + std::to_string(&row - rows);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        // The mode is set by chmod because mkdir filters its mode through the umask: under 022, a
        // requested 0777 would come out as 0755 and the row would test nothing.
        ASSERT_EQ(::chmod(folder.c_str(), row.Mode), 0);
        if (row.OtherOwns) {
            ASSERT_EQ(::chown(folder.c_str(), Other->Uid, (gid_t)-1), 0);
        }
        // The folder is handed over both as the run's folder and as the program's argument, and
        // the call gives back the exit code and the captured stderr that the checks below read.
        ProgramResult run = RunProgram(folder, ProgramPath("tellvane-host"), {folder});
        EXPECT_EQ(run.Code, 1);
        EXPECT_NE(run.Err.find("refusing state folder " + folder + ": "), std::string::npos) << run.Err;
        EXPECT_NE(run.Err.find(row.Reason), std::string::npos) << run.Err;
        struct stat facts {};
        // A failing stat is the wanted outcome: host.sock must not exist.
        EXPECT_NE(::stat((folder + "/host.sock").c_str(), &facts), 0) << "no machine served the folder";
    }
}

// Shows two things with one flood: another user's command is still answered quickly, and a volume
// marked for saving at shutdown reaches its image although the flood is never told to let go
// before the stop. The image is damaged on purpose first, so that intact bytes at the end can only
// come from that save.
TEST_F(Trust, FloodOfOneUsersConnectionsLeavesOthersServedAndTheShutdownSaves) {
    StartMachine();
    const std::string image = Root + "/s.img";
    ASSERT_EQ(Tvcmd(Folder, {"create-image", image, "--size", "64M", "--fs", "fat32"}).Code, 0);
    ASSERT_EQ(Tvcmd(Folder, {"load", image, "--letter", "S"}).Code, 0);
    // Must come before the damage below and before the stop, since it marks S for the save that
    // the last check depends on.
    ProgramResult marked = RunProgram(Folder, ClientPath(), {"save-at-shutdown", "S"});
    ASSERT_EQ(marked.Code, 0) << marked.Out << marked.Err;
    // The 4096 bytes at offset 4096 as they stand before the damage; the end of the test compares
    // against them.
    std::vector<char> saved(4096);
    {
        std::ifstream file(image, std::ios::binary);
        file.seekg(4096);
        file.read(saved.data(), (std::streamsize)saved.size());
    }
    {
        // Zeros over the boot sector: only the shutdown save brings it back.
        std::fstream file(image, std::ios::binary | std::ios::in | std::ios::out);
        // Opening with both in and out keeps the rest of the image; out alone would truncate it.
        file.seekp(4096);
        const std::vector<char> zeros(4096, 0);
        file.write(zeros.data(), (std::streamsize)zeros.size());
    }
    // Times one list command without load, as the baseline for the flooded one, so the limit below
    // adapts to the speed of the test computer.
    auto start = Clock::now();
    ASSERT_EQ(Tvcmd(Folder, {"list"}).Code, 0);
    auto quiet = Clock::now() - start;

    // The other user opens 400 connections and keeps them until told to go.
    int hold[2];
    // The pipe is the signal to let go: the child blocks reading it, and the parent closing its
    // write end gives the child end of file.
    ASSERT_EQ(::pipe(hold), 0);
    pid_t flood = ::fork();
    ASSERT_GE(flood, 0);
    // The child closes its own copy of the write end first; with that copy open, its read would
    // never see end of file. It leaves through _exit, so neither the fixture's destructors, which
    // delete the test users, nor the rest of the test run in it.
    if (flood == 0) {
        ::close(hold[1]);
        // The group goes first: after setuid has given up root, setgid to another group would
        // fail.
        if (::setgid(Other->Uid) != 0 || ::setuid(Other->Uid) != 0)
            ::_exit(2);
        // Owning the sockets here keeps them open while the child waits, since RawSocket closes
        // its descriptor when destroyed.
        std::vector<std::unique_ptr<RawSocket>> sockets;
        for (int i = 0; i < 400; ++i) {
            sockets.push_back(std::make_unique<RawSocket>(Folder));
            TvHelloRequest hello{1, 0};
            // The hello is sent without reading a reply, and a failed write is ignored, because
            // some of these connections are expected to be refused.
            TvWriteFrame(sockets.back()->Fd, TvEncodeFrame(TV_FRAME_HELLO, 1, &hello, sizeof(hello)));
        }
        char done;
        (void)!::read(hold[0], &done, 1);
        ::_exit(0);
    }
    ::close(hold[0]);
    // The child sends no word when it has finished connecting, so this pause gives the flood time
    // to build up.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    start = Clock::now();
    ProgramResult list = Tvcmd(Folder, {"list"});
    auto flooded = Clock::now() - start;
    EXPECT_EQ(list.Code, 0) << list.Err;
    EXPECT_NE(list.Out.find("S:\\"), std::string::npos) << list.Out;
    // With a quiet run of 40 ms, for example, the flooded one has to finish within 1.04 s.
    EXPECT_LT(flooded, quiet + std::chrono::seconds(1));
    // Proves that the flood really reached the limit on one user's connections; without this, a
    // flood that never got going would pass the timing check too.
    EXPECT_NE(HostLog().find("connection refused: too many connections of this user"), std::string::npos);

    // The shutdown runs with the flood still connected.
    start = Clock::now();
    // The write end of the pipe is still open here, so the child is still holding its sockets.
    // Closing it before this call would turn this into an ordinary shutdown.
    StopMachine();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    ::close(hold[1]);
    ::waitpid(flood, nullptr, 0);
    // Starts as zeros, the same as the damage, so a save that did not happen leaves it different
    // from the bytes kept earlier.
    std::vector<char> after(4096);
    std::ifstream file(image, std::ios::binary);
    file.seekg(4096);
    file.read(after.data(), (std::streamsize)after.size());
    EXPECT_EQ(after, saved);
}

// Each row sends one bad value on a connection of its own and names the exact status it must get.
// A second connection then has to complete a hello, which tells a refused request from one that
// brought the machine down.
TEST_F(Trust, OutOfRangeWireValuesAreRefusedAndTheMachineStaysUp) {
    StartMachine();
    struct Row {
        const char *Name;
        // Gives no value when the connection ended without a reply; that never equals Expected, so
        // a dropped connection fails the row.
        std::function<std::optional<NTSTATUS>(RawSocket &)> Ask;
        NTSTATUS Expected;
    } rows[] = {
        {"volume information class 0",
         [](RawSocket &s) {
             // The open runs while the request is being filled in, so its reply has been read
             // before the query is sent on the same connection.
             TvQueryVolumeRequest q{s.Open(u"\\Device\\TellvaneVolume", 0), 0, 64};
             return s.Ask(TvEncodeFrame(TV_FRAME_QUERY_VOLUME, 2, &q, sizeof(q)));
         },
         STATUS_INVALID_INFO_CLASS},
        {"volume information class past the last",
         [](RawSocket &s) {
             TvQueryVolumeRequest q{s.Open(u"\\Device\\TellvaneVolume", 0), 0xFFFFFFFF, 64};
             return s.Ask(TvEncodeFrame(TV_FRAME_QUERY_VOLUME, 2, &q, sizeof(q)));
         },
         STATUS_INVALID_INFO_CLASS},
        {"open disposition 99",
         [](RawSocket &s) {
             // Open reports a handle or 0 and not the status, so the row turns 0 into the expected
             // status and a real handle into STATUS_SUCCESS, which fails the comparison.
             return s.Open(u"\\Device\\TellvaneVolume", 0, 99) == 0 ? std::optional<NTSTATUS>(STATUS_INVALID_PARAMETER)
                                                                    : std::optional<NTSTATUS>(STATUS_SUCCESS);
         },
         STATUS_INVALID_PARAMETER},
        {"open share mode 0x80",
         [](RawSocket &s) {
             // The share bits for read, write and delete are 1, 2 and 4, so 0x80 lies outside
             // them. The disposition is the default 1, which leaves the share mode as the odd
             // value.
             return s.Open(u"\\Device\\TellvaneVolume", 0, 1, 0x80) == 0
                        ? std::optional<NTSTATUS>(STATUS_INVALID_PARAMETER)
                        : std::optional<NTSTATUS>(STATUS_SUCCESS);
         },
         STATUS_INVALID_PARAMETER},
        // The engine's own records, as any client may send them.
        {"engine code unknown", [](RawSocket &s) { return s.Control(0x222FFC, {}); }, STATUS_INVALID_DEVICE_REQUEST},
        {"memory volume record cut short",
         [](RawSocket &s) { return s.Control(IOCTL_TV_CREATE_MEMORY_VOLUME, std::vector<BYTE>(5), 16); },
         STATUS_INVALID_BUFFER_SIZE},
        {"memory volume label past the record",
         [](RawSocket &s) {
             // The head claims a label length of 0xFFFF, while only the two bytes added below
             // follow it.
             TvCreateMemoryVolumeRequest head{8u << 20, 0x8, 0, 0, 0, 0xFFFF, 0};
             std::vector<BYTE> input = RecordBytes(head);
             input.resize(input.size() + 2);
             return s.Control(IOCTL_TV_CREATE_MEMORY_VOLUME, input, 16);
         },
         STATUS_INVALID_USER_BUFFER},
        {"resize of a handle no volume has",
         [](RawSocket &s) {
             // The size is an ordinary 64 MiB (64 << 20 = 67108864), so the made-up handle 0x1234
             // is what gets refused.
             return s.Control(IOCTL_TV_RESIZE_VOLUME, RecordBytes(TvResizeRequest{0x1234, 64u << 20}), 12);
         },
         STATUS_INVALID_HANDLE},
        {"auto volume of letter 1",
         [](RawSocket &s) { return s.Control(IOCTL_TV_DELETE_AUTO_VOLUME, RecordBytes((USHORT)u'1')); },
         STATUS_INVALID_PARAMETER},
        {"auto volume sized past the store",
         [](RawSocket &s) {
             TvAutoVolumeRecord record{};
             record.DriveLetter = u'Q';
             record.MountFlags = 0x8;
             // One past the limit is the smallest size that must be refused; the letter is a plain
             // Q, so that the size is what fails.
             record.VolumeSize = TV_MAX_VOLUME_SIZE + 1;
             return s.Control(IOCTL_TV_ADD_AUTO_VOLUME, RecordBytes(record));
         },
         STATUS_INVALID_PARAMETER},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        RawSocket client(Folder);
        ASSERT_TRUE(client.Connected);
        EXPECT_EQ(row.Ask(client), row.Expected);
        // Opened while the first client is still connected, so the check does not depend on that
        // connection being cleaned up.
        RawSocket after(Folder);
        EXPECT_TRUE(after.Hello()) << "the machine went down";
    }
    StopMachine();
}

// The volume is made by the test's own user and then opened by the other one. The open must
// succeed, so that the refusal is shown to fall on the control code and not on the volume.
TEST_F(Trust, UsersPrivilegedDeviceControlIsRefused) {
    StartMachine();
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "fat32", "--letter", "R"}).Code, 0);
    const std::string folder = Folder;
    // The connection is made inside the child, after it has changed user, so it belongs to the
    // other user. Results come back as statuses because a gtest failure recorded in the child
    // would be lost with it.
    std::vector<NTSTATUS> statuses = AsUser(Other->Uid, [&] {
        RawSocket client(folder);
        ULONGLONG volume = client.Open(u"\\??\\R:", 0x80 /*FILE_READ_ATTRIBUTES*/);
        // A failed open gives STATUS_UNSUCCESSFUL, which differs from the expected status and so
        // fails the test in the parent.
        if (volume == 0)
            return std::vector<NTSTATUS>{STATUS_UNSUCCESSFUL};
        TvDeviceControlRequest control{volume, IoctlDiskInternalSetVerify, 0, 0};
        std::optional<NTSTATUS> status =
            client.Ask(TvEncodeFrame(TV_FRAME_DEVICE_CONTROL, 3, &control, sizeof(control)));
        return std::vector<NTSTATUS>{status.value_or(STATUS_UNSUCCESSFUL)};
    });
    // The list is empty when the child could not change user, so its size is checked before the
    // first element is read.
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0], STATUS_PRIVILEGE_NOT_HELD);
    StopMachine();
}

// Every row is a command the other user must be denied. Afterwards the list must still show the
// volume and no S, and the same save and destroy must work for the test's own user, which shows
// that the commands were sound and the user was the reason.
TEST_F(Trust, OtherUsersVolumesAndFilesStayTheirs) {
    StartMachine();
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "exfat", "--letter", "R"}).Code, 0);
    const std::string secret = Root + "/secret.img";
    ASSERT_EQ(Tvcmd(Folder, {"create-image", secret, "--size", "64M", "--fs", "fat32"}).Code, 0);
    // Takes away read access from everyone but the owner, which the load and mount rows rely on.
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    struct Row {
        const char *what;
        std::vector<std::string> args;
    } rows[] = {
        {"destroy", {"destroy", "R", "--force"}},
        {"destroy unforced, which is no busy volume", {"destroy", "R"}},
        {"save a copy", {"save", "R", "--to", Root + "/copy.img"}},
        {"load a file it may not read", {"load", secret, "--letter", "S"}},
        {"mount a file it may not read", {"mount-image", secret, "--letter", "S"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The third argument runs the command as the other user; the calls without it run as the
        // test's own user.
        ProgramResult refused = Tvcmd(Folder, row.args, Other->Uid);
        EXPECT_EQ(refused.Code, 1) << refused.Out << refused.Err;
        EXPECT_NE(refused.Err.find("failed: Permission denied"), std::string::npos) << refused.Err;
    }
    struct stat copy {};
    EXPECT_NE(::stat((Root + "/copy.img").c_str(), &copy), 0) << "no copy was written";
    ProgramResult list = Tvcmd(Folder, {"list"});
    EXPECT_NE(list.Out.find("64.0 MB"), std::string::npos) << list.Out;
    // Neither the load nor the mount may have left a volume at S.
    EXPECT_EQ(list.Out.find(" S:"), std::string::npos) << list.Out;
    // An administrator may do what the other user could not.
    EXPECT_EQ(Tvcmd(Folder, {"save", "R", "--to", Root + "/copy.img"}).Code, 0);
    // Comes last, since the save above still needs R.
    EXPECT_EQ(Tvcmd(Folder, {"destroy", "R", "--force"}).Code, 0);
    StopMachine();
}

} // namespace
} // namespace e2e
