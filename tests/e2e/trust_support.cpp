/*
 * Gives the trust tests their users, their raw wire access and their way of acting as someone
 * else. SetUp makes two accounts, and their destructors remove them again. A RawSocket connects
 * when constructed, and its other requests all go through Ask, which writes one frame and reads
 * one reply. AsUser forks, drops to the given uid and passes statuses back through a pipe, so a
 * connection made in its work belongs to that user.
 */
#include "trust_support.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>

namespace e2e {

// Uid stays -1 if useradd or the lookup fails; SetUp tests for that value instead of catching an
// error.
LocalUser::LocalUser() {
    std::random_device random;
    Name = "tvtest" + std::to_string(random() % 1000000);
    // No home folder, no group of the user's own and no login shell, so userdel has just the
    // account to remove.
    std::string made = "useradd -M -N -s /usr/sbin/nologin " + Name + " >/dev/null 2>&1";
    if (std::system(made.c_str()) != 0)
        return;
    if (const passwd *entry = ::getpwnam(Name.c_str()))
        Uid = entry->pw_uid;
}

LocalUser::~LocalUser() {
    // An account that was never made must not be deleted, as the name might belong to someone
    // else.
    if (Uid != (uid_t)-1)
        (void)!std::system(("userdel " + Name + " >/dev/null 2>&1").c_str());
}

RawSocket::RawSocket(const std::string &folder) {
    Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = folder + "/" + TV_SOCKET_FILE_NAME;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    Connected = Fd >= 0 && ::connect(Fd, (sockaddr *)&address, sizeof(address)) == 0;
    // A reply that does not come within ten seconds ends the read, so a silent machine fails a
    // test instead of hanging it.
    timeval limit{10, 0};
    ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
}

RawSocket::~RawSocket() {
    if (Fd >= 0)
        ::close(Fd);
}

std::optional<NTSTATUS> RawSocket::Ask(const std::vector<BYTE> &frame, std::vector<BYTE> *part) {
    if (!TvWriteFrame(Fd, frame))
        return std::nullopt;
    TvFrameStream stream(Fd);
    TvFrame reply;
    TvReplyHead head{};
    std::vector<BYTE> body;
    // A timeout, a closed connection and a malformed reply all end here as no value.
    if (stream.Read(TvFrameReader::Client, reply) != TvFrameError::None ||
        TvParseReply(reply, 0, head, body) != TvFrameError::None)
        return std::nullopt;
    if (part)
        *part = body;
    return head.Status;
}

ULONGLONG RawSocket::Open(const std::u16string &name, ULONG access, ULONG disposition, ULONG share) {
    std::vector<BYTE> encoded = TvEncodeName(name);
    // Synchronous I/O, as every handle of the Win32 layer: SYNCHRONIZE goes with it.
    TvOpenRequest request{access | 0x100000, share, disposition, 0x20, (USHORT)encoded.size()};
    std::vector<BYTE> part;
    std::optional<NTSTATUS> status =
        Ask(TvEncodeFrame(TV_FRAME_OPEN, 1, &request, sizeof(request), encoded.data(), (ULONG)encoded.size()), &part);
    ULONGLONG handle = 0;
    // The handle is taken only from a successful reply of exactly eight bytes; otherwise it stays
    // 0.
    if (status && NT_SUCCESS(*status) && part.size() == sizeof(handle))
        std::memcpy(&handle, part.data(), sizeof(handle));
    return handle;
}

bool RawSocket::Hello() {
    TvHelloRequest hello{1, 0};
    // An empty optional compares unequal to any status, so a lost connection gives false.
    return Ask(TvEncodeFrame(TV_FRAME_HELLO, 1, &hello, sizeof(hello))) == STATUS_SUCCESS;
}

std::optional<NTSTATUS> RawSocket::Control(ULONG code, const std::vector<BYTE> &input, ULONG outputLength,
                                           std::vector<BYTE> *output) {
    // A failed open leaves Engine at 0, and the next call tries again.
    if (Engine == 0)
        Engine = Open(u"\\Device\\TellvaneVolume", 0x3 /*FILE_READ_DATA | FILE_WRITE_DATA*/);
    TvDeviceControlRequest control{Engine, code, (ULONG)input.size(), outputLength};
    return Ask(TvEncodeFrame(TV_FRAME_DEVICE_CONTROL, 3, &control, sizeof(control), input.data(), (ULONG)input.size()),
               output);
}

std::vector<NTSTATUS> AsUser(uid_t uid, const std::function<std::vector<NTSTATUS>()> &work) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // setgid needs the root rights that setuid gives up, so it goes first.
        if (::setgid(uid) != 0 || ::setuid(uid) != 0)
            ::_exit(2);
        std::vector<NTSTATUS> statuses = work();
        (void)!::write(pipeFds[1], statuses.data(), statuses.size() * sizeof(NTSTATUS));
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::vector<NTSTATUS> statuses;
    NTSTATUS status;
    // Ends at end of file, which arrives because the parent has closed its own write end and the
    // child's closes on exit.
    while (::read(pipeFds[0], &status, sizeof(status)) == (ssize_t)sizeof(status))
        statuses.push_back(status);
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    return statuses;
}

void Trust::SetUp() {
    E2eTest::SetUp();
    // Skipping in SetUp skips the test body too, so the tests can rely on both users existing.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the trust tests make two local users with useradd: run them as root (CI does)";
    Other = std::make_unique<LocalUser>();
    Second = std::make_unique<LocalUser>();
    if (Other->Uid == (uid_t)-1 || Second->Uid == (uid_t)-1)
        GTEST_SKIP() << "useradd could not make the test users";
    ::chmod(Root.c_str(), 0755); // the users reach the socket
}

std::string Trust::HomeOf(const LocalUser &user, const std::string &name) {
    std::string home = Root + "/" + name;
    ::mkdir(home.c_str(), 0700);
    (void)!::chown(home.c_str(), user.Uid, user.Uid);
    return home;
}

} // namespace e2e
