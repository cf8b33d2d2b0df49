// The machine's trust boundary end to end, with a second local user made for the test: a
// state folder the machine's user does not own alone is refused, a flood of one user's
// connections leaves another user served and the shutdown saves done, out-of-range wire
// values are refused with the machine up, and a user's privileged device control is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <optional>
#include <pwd.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e_support.h"
#include "nt/status.h"
#include "tvwin32/socket_protocol.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr ULONG IoctlDiskInternalSetVerify = 0x70403; // kernel callers only
constexpr ULONG FileFsVolumeInformationClass = 1;

// A local user that exists for one test: made with useradd, removed with userdel.
class LocalUser {
public:
    LocalUser() {
        std::random_device random;
        Name = "tvtest" + std::to_string(random() % 1000000);
        std::string made = "useradd -M -N -s /usr/sbin/nologin " + Name + " >/dev/null 2>&1";
        if (std::system(made.c_str()) != 0)
            return;
        if (const passwd *entry = ::getpwnam(Name.c_str()))
            Uid = entry->pw_uid;
    }
    ~LocalUser() {
        if (Uid != (uid_t)-1)
            (void)!std::system(("userdel " + Name + " >/dev/null 2>&1").c_str());
    }
    std::string Name;
    uid_t Uid = (uid_t)-1;
};

// One raw connection to a machine's socket.
class RawSocket {
public:
    explicit RawSocket(const std::string &folder) {
        Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = folder + "/" + TV_SOCKET_FILE_NAME;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        Connected = Fd >= 0 && ::connect(Fd, (sockaddr *)&address, sizeof(address)) == 0;
        timeval limit{10, 0};
        ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    }
    ~RawSocket() {
        if (Fd >= 0)
            ::close(Fd);
    }
    RawSocket(const RawSocket &) = delete;
    RawSocket &operator=(const RawSocket &) = delete;

    // Sends one request and reads its reply: the status and the reply part; nothing when
    // the connection ended.
    std::optional<NTSTATUS> Ask(const std::vector<BYTE> &frame, std::vector<BYTE> *part = nullptr) {
        if (!TvWriteFrame(Fd, frame))
            return std::nullopt;
        TvFrameStream stream(Fd);
        TvFrame reply;
        TvReplyHead head{};
        std::vector<BYTE> body;
        if (stream.Read(TvFrameReader::Client, reply) != TvFrameError::None ||
            TvParseReply(reply, 0, head, body) != TvFrameError::None)
            return std::nullopt;
        if (part)
            *part = body;
        return head.Status;
    }
    // Opens an NT name; the handle, or 0.
    ULONGLONG Open(const std::u16string &name, ULONG access, ULONG disposition = 1, ULONG share = 3) {
        std::vector<BYTE> encoded = TvEncodeName(name);
        // Synchronous I/O, as every handle of the Win32 layer: SYNCHRONIZE goes with it.
        TvOpenRequest request{access | 0x100000, share, disposition, 0x20, (USHORT)encoded.size()};
        std::vector<BYTE> part;
        std::optional<NTSTATUS> status = Ask(
            TvEncodeFrame(TV_FRAME_OPEN, 1, &request, sizeof(request), encoded.data(), (ULONG)encoded.size()), &part);
        ULONGLONG handle = 0;
        if (status && NT_SUCCESS(*status) && part.size() == sizeof(handle))
            std::memcpy(&handle, part.data(), sizeof(handle));
        return handle;
    }
    bool Hello() {
        TvHelloRequest hello{1, 0};
        return Ask(TvEncodeFrame(TV_FRAME_HELLO, 1, &hello, sizeof(hello))) == STATUS_SUCCESS;
    }

    int Fd = -1;
    bool Connected = false;
};

// Runs work in a child process as uid; the statuses it gives, read back through a pipe.
std::vector<NTSTATUS> AsUser(uid_t uid, const std::function<std::vector<NTSTATUS>()> &work) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        if (::setgid(uid) != 0 || ::setuid(uid) != 0)
            ::_exit(2);
        std::vector<NTSTATUS> statuses = work();
        (void)!::write(pipeFds[1], statuses.data(), statuses.size() * sizeof(NTSTATUS));
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::vector<NTSTATUS> statuses;
    NTSTATUS status;
    while (::read(pipeFds[0], &status, sizeof(status)) == (ssize_t)sizeof(status))
        statuses.push_back(status);
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    return statuses;
}

class Trust : public E2eTest {
protected:
    void SetUp() override {
        E2eTest::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "a second local user needs useradd: the test runs as root in CI";
        Other = std::make_unique<LocalUser>();
        if (Other->Uid == (uid_t)-1)
            GTEST_SKIP() << "useradd could not make a test user";
        ::chmod(Root.c_str(), 0755); // the other user reaches the socket
    }
    std::unique_ptr<LocalUser> Other;
};

TEST_F(Trust, MachineRefusesAStateFolderItsUserDoesNotOwnAlone) {
    struct Row {
        const char *Name;
        bool OtherOwns;
        mode_t Mode;
        const char *Reason;
    } rows[] = {
        {"owned by another user", true, 0755, "owned by uid"},
        {"writable by the group", false, 0775, "writable by other users"},
        {"writable by everyone", false, 0777, "writable by other users"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string folder = Root + "/" + std::to_string(&row - rows);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), row.Mode), 0);
        if (row.OtherOwns) {
            ASSERT_EQ(::chown(folder.c_str(), Other->Uid, (gid_t)-1), 0);
        }
        ProgramResult run = RunProgram(folder, ProgramPath("tellvane-host"), {folder});
        EXPECT_EQ(run.Code, 1);
        EXPECT_NE(run.Err.find("refusing state folder " + folder + ": " + row.Reason), std::string::npos) << run.Err;
        struct stat facts {};
        EXPECT_NE(::stat((folder + "/host.sock").c_str(), &facts), 0) << "no machine served the folder";
    }
}

TEST_F(Trust, FloodOfOneUsersConnectionsLeavesOthersServedAndTheShutdownSaves) {
    StartMachine();
    const std::string image = Root + "/s.img";
    ASSERT_EQ(Tvcmd(Folder, {"create-image", image, "--size", "64M", "--fs", "fat32"}).Code, 0);
    ASSERT_EQ(Tvcmd(Folder, {"load", image, "--letter", "S"}).Code, 0);
    ProgramResult marked = RunProgram(Folder, ClientPath(), {"save-at-shutdown", "S"});
    ASSERT_EQ(marked.Code, 0) << marked.Out << marked.Err;
    std::vector<char> saved(4096);
    {
        std::ifstream file(image, std::ios::binary);
        file.seekg(4096);
        file.read(saved.data(), (std::streamsize)saved.size());
    }
    {
        // Zeros over the boot sector: only the shutdown save brings it back.
        std::fstream file(image, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(4096);
        const std::vector<char> zeros(4096, 0);
        file.write(zeros.data(), (std::streamsize)zeros.size());
    }
    auto start = Clock::now();
    ASSERT_EQ(Tvcmd(Folder, {"list"}).Code, 0);
    auto quiet = Clock::now() - start;

    // The other user opens 400 connections and keeps them until told to go.
    int hold[2];
    ASSERT_EQ(::pipe(hold), 0);
    pid_t flood = ::fork();
    ASSERT_GE(flood, 0);
    if (flood == 0) {
        ::close(hold[1]);
        if (::setgid(Other->Uid) != 0 || ::setuid(Other->Uid) != 0)
            ::_exit(2);
        std::vector<std::unique_ptr<RawSocket>> sockets;
        for (int i = 0; i < 400; ++i) {
            sockets.push_back(std::make_unique<RawSocket>(Folder));
            TvHelloRequest hello{1, 0};
            TvWriteFrame(sockets.back()->Fd, TvEncodeFrame(TV_FRAME_HELLO, 1, &hello, sizeof(hello)));
        }
        char done;
        (void)!::read(hold[0], &done, 1);
        ::_exit(0);
    }
    ::close(hold[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    start = Clock::now();
    ProgramResult list = Tvcmd(Folder, {"list"});
    auto flooded = Clock::now() - start;
    EXPECT_EQ(list.Code, 0) << list.Err;
    EXPECT_NE(list.Out.find("S:\\"), std::string::npos) << list.Out;
    EXPECT_LT(flooded, quiet + std::chrono::seconds(1));
    EXPECT_NE(HostLog().find("connection refused: too many connections of this user"), std::string::npos);

    // The shutdown runs with the flood still connected.
    start = Clock::now();
    StopMachine();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    ::close(hold[1]);
    ::waitpid(flood, nullptr, 0);
    std::vector<char> after(4096);
    std::ifstream file(image, std::ios::binary);
    file.seekg(4096);
    file.read(after.data(), (std::streamsize)after.size());
    EXPECT_EQ(after, saved);
}

TEST_F(Trust, OutOfRangeWireValuesAreRefusedAndTheMachineStaysUp) {
    StartMachine();
    struct Row {
        const char *Name;
        std::function<std::optional<NTSTATUS>(RawSocket &)> Ask;
        NTSTATUS Expected;
    } rows[] = {
        {"volume information class 0",
         [](RawSocket &s) {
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
             return s.Open(u"\\Device\\TellvaneVolume", 0, 99) == 0 ? std::optional<NTSTATUS>(STATUS_INVALID_PARAMETER)
                                                                    : std::optional<NTSTATUS>(STATUS_SUCCESS);
         },
         STATUS_INVALID_PARAMETER},
        {"open share mode 0x80",
         [](RawSocket &s) {
             return s.Open(u"\\Device\\TellvaneVolume", 0, 1, 0x80) == 0
                        ? std::optional<NTSTATUS>(STATUS_INVALID_PARAMETER)
                        : std::optional<NTSTATUS>(STATUS_SUCCESS);
         },
         STATUS_INVALID_PARAMETER},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        RawSocket client(Folder);
        ASSERT_TRUE(client.Connected);
        EXPECT_EQ(row.Ask(client), row.Expected);
        RawSocket after(Folder);
        EXPECT_TRUE(after.Hello()) << "the machine went down";
    }
    StopMachine();
}

TEST_F(Trust, UsersPrivilegedDeviceControlIsRefused) {
    StartMachine();
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "fat32", "--letter", "R"}).Code, 0);
    const std::string folder = Folder;
    std::vector<NTSTATUS> statuses = AsUser(Other->Uid, [&] {
        RawSocket client(folder);
        ULONGLONG volume = client.Open(u"\\??\\R:", 0x80 /*FILE_READ_ATTRIBUTES*/);
        if (volume == 0)
            return std::vector<NTSTATUS>{STATUS_UNSUCCESSFUL};
        TvDeviceControlRequest control{volume, IoctlDiskInternalSetVerify, 0, 0};
        std::optional<NTSTATUS> status =
            client.Ask(TvEncodeFrame(TV_FRAME_DEVICE_CONTROL, 3, &control, sizeof(control)));
        return std::vector<NTSTATUS>{status.value_or(STATUS_UNSUCCESSFUL)};
    });
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0], STATUS_PRIVILEGE_NOT_HELD);
    StopMachine();
}

TEST_F(Trust, OtherUsersVolumesAndFilesStayTheirs) {
    StartMachine();
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "exfat", "--letter", "R"}).Code, 0);
    const std::string secret = Root + "/secret.img";
    ASSERT_EQ(Tvcmd(Folder, {"create-image", secret, "--size", "64M", "--fs", "fat32"}).Code, 0);
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    struct Row {
        const char *what;
        std::vector<std::string> args;
    } rows[] = {
        {"destroy", {"destroy", "R", "--force"}},
        {"save a copy", {"save", "R", "--to", Root + "/copy.img"}},
        {"load a file it may not read", {"load", secret, "--letter", "S"}},
        {"mount a file it may not read", {"mount-image", secret, "--letter", "S"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ProgramResult refused = Tvcmd(Folder, row.args, Other->Uid);
        EXPECT_EQ(refused.Code, 1) << refused.Out << refused.Err;
        EXPECT_NE(refused.Err.find("failed: Permission denied"), std::string::npos) << refused.Err;
    }
    struct stat copy {};
    EXPECT_NE(::stat((Root + "/copy.img").c_str(), &copy), 0) << "no copy was written";
    ProgramResult list = Tvcmd(Folder, {"list"});
    EXPECT_NE(list.Out.find("64.0 MB"), std::string::npos) << list.Out;
    EXPECT_EQ(list.Out.find(" S:"), std::string::npos) << list.Out;
    // An administrator may do what the other user could not.
    EXPECT_EQ(Tvcmd(Folder, {"save", "R", "--to", Root + "/copy.img"}).Code, 0);
    EXPECT_EQ(Tvcmd(Folder, {"destroy", "R", "--force"}).Code, 0);
    StopMachine();
}

} // namespace
} // namespace e2e
