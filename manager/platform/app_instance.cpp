/*
 * Settles which process owns the instance name and carries the arguments of later starts to that
 * owner. An exclusive flock decides ownership; the socket is only the channel. In the owner, a
 * listener thread takes one client at a time, reads its message to end of file, splits it and
 * queues a call for the main thread, waiting for that call before it accepts again. ServerLock
 * covers starting and stopping the server, DeliverLock the hand-over of parameters between the two
 * threads.
 */
#include "app_instance.h"

#include "md5.h"
#include "runtime_folder.h"

#include "components/loop/queued_calls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mgr {

std::unique_ptr<TAppInstance> GAppInstance;

namespace {

using Clock = std::chrono::steady_clock;

// Kept from 0 to INT_MAX because poll takes a negative timeout as "wait without end". Less than a
// full millisecond counts as no time left.
int MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : (int)std::min<long long>(left, INT_MAX);
}

// A path that does not fit with its terminating zero is refused, since a shortened one would name
// a different file.
bool SocketAddress(const std::string &path, sockaddr_un &address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The kernel supplies these credentials, so the answer does not depend on what the peer sends. A
// failed query counts as another user.
bool PeerIsSelf(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && length == sizeof cred &&
           cred.uid == ::getuid();
}

// Setting -1 makes a second call harmless; the kernel may already have given the old number to
// another file.
void CloseFd(int &fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

std::string ParamsToMessage(const TParams &params) {
    std::string message;
    for (const std::string &param : params)
        message += param + "\r\n";
    return message;
}

TParams MessageToParams(const std::string &message) {
    TParams params;
    size_t start = 0;
    while (start < message.size()) {
        // "a\r\n\r\nb" gives "a", "" and "b": CR LF is skipped as one ending, so an empty argument
        // survives the trip.
        size_t end = message.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            params.push_back(message.substr(start));
            break;
        }
        params.push_back(message.substr(start, end - start));
        start = end + (message.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return params;
}

TAppInstance::TAppInstance(std::string folder, std::string name)
    : Folder(std::move(folder)), Name(std::move(name)), LockFile(Folder + "/" + Name + ".lock"),
      SocketFile(Folder + "/" + Name + ".sock") {}

// The ownership thread is joined before StopServer, as it could otherwise start a listener after
// the server was stopped. The lock is released last, when the socket is already gone.
TAppInstance::~TAppInstance() {
    if (OwnershipThread.joinable()) {
        {
            std::lock_guard<std::mutex> guard(OwnershipLock);
            StopWaiting = true;
        }
        OwnershipStop.notify_all();
        OwnershipThread.join();
    }
    StopServer();
    CloseFd(LockFd);
}

bool TAppInstance::TryBecomeServer() {
    std::lock_guard<std::mutex> guard(ServerLock);
    if (Listening)
        return true;
    sockaddr_un address;
    if (!SocketAddress(SocketFile, address))
        return false;
    // After StopServer the lock is still held, so a new start reuses it and makes only the socket
    // again.
    if (LockFd < 0) {
        // O_CLOEXEC matters here: a flock lasts as long as any copy of the descriptor, so a child
        // that inherited it would keep the name taken after this process ended.
        int lock = ::open(LockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lock < 0)
            return false;
        if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
            ::close(lock);
            return false;
        }
        LockFd = lock;
    }
    // The lock is ours, so whatever socket is there was left by an owner that has ended.
    ::unlink(SocketFile.c_str());
    ListenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The mode is set before listen, because no client can connect until then. If any step fails
    // the lock is given up too, so that another process can become the owner.
    if (ListenFd < 0 || ::bind(ListenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::chmod(SocketFile.c_str(), 0600) != 0 || ::listen(ListenFd, 16) != 0 || ::pipe2(StopPipe, O_CLOEXEC) != 0) {
        CloseServer();
        CloseFd(LockFd);
        return false;
    }
    {
        // Must be cleared before the thread starts, or a listener started after an earlier stop
        // would refuse its first message.
        std::lock_guard<std::mutex> deliver(DeliverLock);
        Stopping = false;
    }
    Listener = std::thread(&TAppInstance::Listen, this);
    Owner = true;
    Listening = true;
    return true;
}

// The listener can be waiting in two places: the notify wakes it in Deliver, the byte in the pipe
// wakes it in poll. Its descriptors are closed only after the join, since it uses them until then.
void TAppInstance::StopServer() {
    std::lock_guard<std::mutex> guard(ServerLock);
    if (!Listener.joinable())
        return;
    {
        std::lock_guard<std::mutex> deliver(DeliverLock);
        Stopping = true;
    }
    DeliverDone.notify_all();
    // Nobody reads this byte, so the pipe stays readable and later polls in Listen and ReadMessage
    // see the stop as well.
    char stop = 's';
    (void)!::write(StopPipe[1], &stop, 1);
    // A delivery queued but not yet run never runs: the listener no longer waits for it.
    tvui::RemoveAsyncCalls(this);
    Listener.join();
    ::unlink(SocketFile.c_str());
    CloseServer();
    Listening = false;
}

void TAppInstance::CloseServer() {
    CloseFd(ListenFd);
    CloseFd(StopPipe[0]);
    CloseFd(StopPipe[1]);
}

void TAppInstance::Listen() {
    for (;;) {
        pollfd fds[2] = {{ListenFd, POLLIN, 0}, {StopPipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the socket, so a stop wins over a client that is waiting at the same
        // time.
        if (fds[1].revents)
            return;
        if (fds[0].revents & (POLLERR | POLLNVAL))
            return;
        // Without SOCK_NONBLOCK a silent client would hold the thread in read, where neither the
        // deadline nor the stop pipe is seen.
        int client = ::accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN)
                continue;
            return;
        }
        std::string message;
        bool read = ReadMessage(client, message);
        ::close(client);
        // A refused or empty message drops just that client; false from Deliver means the server
        // is stopping and ends the thread.
        if (read && !message.empty() && !Deliver(MessageToParams(message)))
            return;
    }
}

bool TAppInstance::ReadMessage(int client, std::string &message) const {
    if (!PeerIsSelf(client))
        return false;
    // One deadline for the whole message, looked at only when no bytes are waiting.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kReadMs);
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(client, buffer, sizeof buffer);
        // End of file is the sign that the message is complete; SendToServer causes it with
        // shutdown.
        if (n == 0)
            return true;
        if (n > 0) {
            message.append(buffer, (size_t)n);
            if (message.size() > kMaxMessage)
                return false;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return false;
        int left = MsLeft(deadline);
        if (left == 0)
            return false;
        pollfd fds[2] = {{client, POLLIN, 0}, {StopPipe[0], POLLIN, 0}};
        if (::poll(fds, 2, left) < 0 && errno != EINTR)
            return false;
        if (fds[1].revents)
            return false;
    }
}

bool TAppInstance::Deliver(TParams params) {
    std::unique_lock<std::mutex> lock(DeliverLock);
    if (Stopping)
        return false;
    Received = std::move(params);
    Delivered = false;
    // Queued under this object's address, by which StopServer removes it.
    tvui::QueueAsyncCall(this, [this] {
        TParams mine;
        {
            // The parameters are moved out under the lock, but the handler runs without it, since
            // StopServer needs DeliverLock too.
            std::lock_guard<std::mutex> guard(DeliverLock);
            mine = std::move(Received);
        }
        try {
            DoSecondInstance(mine);
        } catch (...) {
            // Reported as delivered even on failure, or the listener would wait until the server
            // stops.
            std::lock_guard<std::mutex> guard(DeliverLock);
            Delivered = true;
            DeliverDone.notify_all();
            throw; // the application's exception handler shows it
        }
        std::lock_guard<std::mutex> guard(DeliverLock);
        Delivered = true;
        DeliverDone.notify_all();
    });
    DeliverDone.wait(lock, [&] { return Delivered || Stopping; });
    return !Stopping;
}

void TAppInstance::DoSecondInstance(const TParams &params) {
    if (OnSecondInstance)
        OnSecondInstance(*this, params);
}

bool TAppInstance::SendToServer(const TParams &params) const {
    std::string message = ParamsToMessage(params);
    if (message.empty())
        return true;
    if (message.size() > kMaxMessage)
        return false;
    sockaddr_un address;
    if (!SocketAddress(SocketFile, address))
        return false;
    // Connecting and writing share this one time limit.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kConnectMs);
    int fd = -1;
    for (;;) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return false;
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            break;
        int error = errno;
        ::close(fd);
        fd = -1;
        // No socket yet (the owner is between its lock and its bind), or the owner's queue of
        // waiting starts is full: try again until the time is up.
        if (error != ENOENT && error != ECONNREFUSED && error != EAGAIN && error != EINTR)
            return false;
        // Waits 5 ms when the queue is full and 50 ms otherwise, but not beyond the deadline.
        int left = MsLeft(deadline);
        if (left == 0)
            return false;
        ::poll(nullptr, 0, std::min(left, error == EAGAIN ? 5 : 50));
    }
    // Checked before the first byte goes out, so a foreign listener learns no arguments.
    bool sent = PeerIsSelf(fd);
    size_t done = 0;
    while (sent && done < message.size()) {
        // send may take only part of the message, hence the running offset. MSG_NOSIGNAL turns a
        // vanished owner into an error instead of a SIGPIPE that would end this process.
        ssize_t n = ::send(fd, message.data() + done, message.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += (size_t)n;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd out{fd, POLLOUT, 0};
            int left = MsLeft(deadline);
            sent = left > 0 && ::poll(&out, 1, left) >= 0;
        } else if (!(n < 0 && errno == EINTR)) {
            sent = false;
        }
    }
    sent = sent && ::shutdown(fd, SHUT_WR) == 0;
    ::close(fd);
    return sent;
}

// To be called once per object: assigning to a thread that is still joinable ends the program. The
// defaults, 200 tries 50 ms apart, give the old process about ten seconds to end.
void TAppInstance::WaitForOwnership(int tries) {
    Owner = true;
    OwnershipThread = std::thread([this, tries] {
        for (int i = 0; i < tries; ++i) {
            Tries = i + 1;
            if (TryBecomeServer())
                return;
            std::unique_lock<std::mutex> lock(OwnershipLock);
            if (OwnershipStop.wait_for(lock, std::chrono::milliseconds(kOwnershipPollMs), [&] { return StopWaiting; }))
                return;
        }
        GaveUp = true;
    });
}

std::string AppInstanceName() {
    char path[PATH_MAX];
    // Hashing the path gives copies in different folders separate names, and keeps slashes and
    // long paths out of the file name.
    std::string program = ::realpath("/proc/self/exe", path) ? path : "";
    return "AppInstance-" + SessionName() + "-" + Md5Hex(program);
}

void InitAppInstance(const TParams &arguments) {
    std::string reason;
    std::string folder = PrivateRuntimeFolder(reason);
    GAppInstance = std::make_unique<TAppInstance>(folder, AppInstanceName());
    sockaddr_un address;
    // Tested here because TryBecomeServer also returns false for an unusable path, which would
    // look like another process holding the lock.
    if (folder.empty() || !SocketAddress(GAppInstance->SocketPath(), address)) {
        std::fprintf(stderr, "tvmanager: runs without the single-instance check: %s\n",
                     folder.empty() ? reason.c_str() : "the socket's path is too long");
        GAppInstance->BecomeAlone();
        return;
    }
    if (HasSwitch(arguments, "restart")) {
        GAppInstance->WaitForOwnership();
        return;
    }
    if (!GAppInstance->TryBecomeServer())
        GAppInstance->SendToServer(arguments);
}

} // namespace mgr
