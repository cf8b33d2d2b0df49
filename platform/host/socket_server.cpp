#include "socket_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

#include "log.h"

namespace tvhost {
namespace {

// A client that stops inside a frame, or reads no replies, gives up its worker after this.
constexpr timeval StallLimit = {5, 0};
// After a failed accept (descriptors or memory exhausted) the socket rests this long.
constexpr int AcceptRestMilliseconds = 100;

} // namespace

bool SocketServer::Start(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::pipe2(WakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    ListenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ListenFd < 0)
        return false;
    // Only the machine holding the folder's lock gets here: a socket file left is stale.
    ::unlink(path.c_str());
    if (::bind(ListenFd, (sockaddr *)&address, sizeof(address)) != 0)
        return false;
    Path = path;
    // Every local user may connect; what each may do is the kernel's decision.
    if (::chmod(path.c_str(), 0666) != 0 || ::listen(ListenFd, SOMAXCONN) != 0)
        return false;
    try {
        for (size_t i = 0; i < Limits.Workers; ++i)
            Workers.emplace_back([this] { Work(); });
    } catch (const std::system_error &error) {
        // Fewer workers serve all the same; none serve nobody.
        TVHOST_LOG("socket: %zu request workers of %zu: %s", Workers.size(), Limits.Workers, error.what());
        if (Workers.empty()) {
            errno = EAGAIN;
            return false;
        }
    }
    try {
        Poller = std::thread([this] { PollLoop(); });
    } catch (const std::system_error &) {
        errno = EAGAIN;
        return false;
    }
    return true;
}

void SocketServer::Wake() {
    char wake = 1;
    (void)!::write(WakePipe[1], &wake, 1); // a full pipe wakes the poller all the same
}

bool SocketServer::Unread(const Client &client) const {
    return !client.Queued && !client.Reading && !client.Ended;
}

bool SocketServer::Idle(const Client &client) const {
    return Unread(client) && client.InFlight < Limits.RequestsPerConnection;
}

void SocketServer::Queue(Client *client) {
    client->Queued = true;
    Queues[client->Served->User()].push_back(client);
    Ready.notify_one();
}

// A frame already taken from the socket waits in the connection's buffer, where poll sees
// nothing: an idle connection with one is queued at once instead of polled.
bool SocketServer::QueueBuffered(Client *client) {
    if (!Idle(*client) || !client->Served->FrameWaiting())
        return false;
    Queue(client);
    return true;
}

void SocketServer::PollLoop() {
    auto restUntil = std::chrono::steady_clock::time_point{};
    std::vector<pollfd> waits;
    std::vector<Client *> polled;
    for (;;) {
        bool resting = std::chrono::steady_clock::now() < restUntil;
        waits.assign({{WakePipe[0], POLLIN, 0}, {resting ? -1 : ListenFd, POLLIN, 0}});
        polled.clear();
        {
            std::lock_guard guard(Lock);
            if (Stopping)
                return;
            // Connections whose last request is over and that are closed go now, and make room
            // for those waiting.
            std::erase_if(Clients, [](const std::unique_ptr<Client> &client) { return client->Reaped; });
            AdmitWaiting();
            for (auto &client : Clients)
                if (Idle(*client) && !QueueBuffered(client.get())) {
                    waits.push_back({client->Served->Socket(), POLLIN, 0});
                    polled.push_back(client.get());
                }
        }
        if (::poll(waits.data(), waits.size(), resting ? AcceptRestMilliseconds : -1) < 0) {
            if (errno == EINTR)
                continue;
            TVHOST_LOG("socket: poll failed: %s", std::strerror(errno));
            std::this_thread::sleep_for(std::chrono::milliseconds(AcceptRestMilliseconds));
            continue;
        }
        if (waits[0].revents) {
            char drained[64];
            while (::read(WakePipe[0], drained, sizeof(drained)) > 0) {
            }
        }
        if (waits[1].revents) {
            errno = 0;
            Accept();
            if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS)
                restUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(AcceptRestMilliseconds);
        }
        std::lock_guard guard(Lock);
        for (size_t i = 0; i < polled.size(); ++i)
            if (waits[i + 2].revents && Idle(*polled[i]))
                Queue(polled[i]);
    }
}

// Takes one waiting connection; errno tells a failed accept.
void SocketServer::Accept() {
    int fd = ::accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        if (error != EAGAIN && error != EINTR && error != ECONNABORTED)
            TVHOST_LOG("socket: accept failed: %s", std::strerror(error));
        errno = error;
        return;
    }
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer)) {
        TVHOST_LOG("socket: no peer credentials: %s", std::strerror(errno));
        ::close(fd);
        return;
    }
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &StallLimit, sizeof(StallLimit));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &StallLimit, sizeof(StallLimit));
    std::lock_guard guard(Lock);
    bool waitedBefore =
        std::any_of(Waiters.begin(), Waiters.end(), [&](const Waiter &w) { return w.User == peer.uid; });
    if (!waitedBefore && HasRoom(peer.uid)) {
        Admit({fd, peer.uid, peer.pid});
        return;
    }
    size_t ownWaiting =
        std::count_if(Waiters.begin(), Waiters.end(), [&](const Waiter &w) { return w.User == peer.uid; });
    if (Waiters.size() >= Limits.Waiting || ownWaiting >= Limits.WaitingPerUser) {
        TVHOST_LOG("uid %u: connection refused: %s", (unsigned)peer.uid,
                   ownWaiting >= Limits.WaitingPerUser ? "too many connections of this user at once"
                                                       : "too many connections at once");
        ::close(fd);
        return;
    }
    Waiters.push_back({fd, peer.uid, peer.pid});
}

bool SocketServer::HasRoom(uid_t user) const {
    size_t own = 0;
    for (const auto &client : Clients)
        own += client->Served->User() == user;
    return Clients.size() < Limits.Connections && own < Limits.ConnectionsPerUser;
}

void SocketServer::Admit(const Waiter &peer) {
    auto client = std::make_unique<Client>();
    client->Served = std::make_unique<Connection>(peer.Fd, peer.User, peer.Process, Machine);
    Clients.push_back(std::move(client));
}

// The first waiting connection of each user with room again is served now, in arrival order.
void SocketServer::AdmitWaiting() {
    for (auto it = Waiters.begin(); it != Waiters.end();) {
        bool earlier = std::any_of(Waiters.begin(), it, [&](const Waiter &w) { return w.User == it->User; });
        if (!earlier && HasRoom(it->User)) {
            Admit(*it);
            it = Waiters.erase(it);
        } else {
            ++it;
        }
    }
}

// The users with a connection waiting are served in turn, past those at their share.
SocketServer::Client *SocketServer::NextReady(std::unique_lock<std::mutex> &lock) {
    for (;;) {
        if (WorkersEnd)
            return nullptr;
        auto pick = Queues.end();
        auto start = Queues.upper_bound(Turn);
        for (int pass = 0; pass < 2 && pick == Queues.end(); ++pass)
            for (auto it = pass ? Queues.begin() : start; it != (pass ? start : Queues.end()); ++it) {
                auto busy = Busy.find(it->first);
                if (!it->second.empty() && (busy == Busy.end() || busy->second < Limits.WorkersPerUser)) {
                    pick = it;
                    break;
                }
            }
        if (pick != Queues.end()) {
            Client *client = pick->second.front();
            pick->second.pop_front();
            Turn = pick->first;
            if (pick->second.empty())
                Queues.erase(pick);
            return client;
        }
        Ready.wait(lock);
    }
}

void SocketServer::Work() {
    std::unique_lock lock(Lock);
    for (;;) {
        Client *client = NextReady(lock);
        if (!client)
            return;
        uid_t user = client->Served->User();
        ++Busy[user];
        client->Queued = false;
        client->Reading = true;
        lock.unlock();

        TvFrame frame;
        TvFrameError error = client->Served->ReadFrame(frame);

        lock.lock();
        client->Reading = false;
        if (error != TvFrameError::None) {
            client->Ended = true;
            if (error != TvFrameError::Closed && !Stopping)
                TVHOST_LOG("uid %u: connection closed: %s", (unsigned)user, TvFrameErrorText(error));
            if (client->InFlight != 0) {
                // Requests of a gone client may wait for ever: end them now.
                client->Reading = true; // no one reaps the connection meanwhile
                lock.unlock();
                client->Served->Drop();
                lock.lock();
                client->Reading = false;
            }
        } else {
            ++client->InFlight;
            // A frame that came with this one is served without waiting for the socket; one
            // past the connection's share is served once a request of it ends.
            if (!QueueBuffered(client))
                Wake();
            lock.unlock();
            client->Served->ServeFrame(frame);
            lock.lock();
            --client->InFlight;
            if (!QueueBuffered(client))
                Wake();
        }
        // With the poller gone, a connection is read here to its end, even one at its share of
        // requests: the end cancels them.
        if (Stopping && Unread(*client))
            Queue(client);
        if (client->Ended && !client->Reaped && !client->Reading && !client->Queued && client->InFlight == 0) {
            lock.unlock();
            client->Served->Cleanup();
            lock.lock();
            client->Reaped = true;
            Settled.notify_all();
            Wake();
        }
        if (--Busy[user] == 0)
            Busy.erase(user);
        Ready.notify_all(); // a user at its share may have a connection waiting
    }
}

void SocketServer::Stop() {
    {
        std::lock_guard guard(Lock);
        Stopping = true;
    }
    if (Poller.joinable()) {
        Wake();
        Poller.join();
    }
    {
        // Every connection reads its end now; the workers close what each one left open.
        std::unique_lock lock(Lock);
        for (auto &client : Clients) {
            client->Served->Stop();
            if (Unread(*client))
                Queue(client.get());
        }
        if (!Workers.empty())
            Settled.wait(lock, [&] {
                for (const auto &client : Clients)
                    if (!client->Reaped)
                        return false;
                return true;
            });
        Clients.clear();
        for (const Waiter &waiter : Waiters)
            ::close(waiter.Fd);
        Waiters.clear();
        WorkersEnd = true;
        Ready.notify_all();
    }
    for (std::thread &worker : Workers)
        worker.join();
    Workers.clear();
    if (ListenFd >= 0) {
        ::close(ListenFd);
        ListenFd = -1;
    }
    if (!Path.empty()) {
        ::unlink(Path.c_str());
        Path.clear();
    }
    for (int &fd : WakePipe)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
}

} // namespace tvhost
