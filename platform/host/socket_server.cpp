#include "socket_server.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "log.h"

namespace tvhost {

bool SocketServer::Start(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::pipe2(WakePipe, O_CLOEXEC) != 0)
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
    if (::chmod(path.c_str(), 0666) != 0 || ::listen(ListenFd, 64) != 0)
        return false;
    Acceptor = std::thread([this] { AcceptLoop(); });
    return true;
}

void SocketServer::AcceptLoop()
{
    for (;;) {
        pollfd waits[2] = {{ListenFd, POLLIN, 0}, {WakePipe[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            TVHOST_LOG("socket: poll failed: %s", std::strerror(errno));
            return;
        }
        if (waits[1].revents)
            return;
        int fd = ::accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ucred peer{};
        socklen_t length = sizeof(peer);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer)) {
            TVHOST_LOG("socket: no peer credentials: %s", std::strerror(errno));
            ::close(fd);
            continue;
        }
        Reap(false);
        std::lock_guard guard(Lock);
        Client client;
        client.Served = std::make_unique<Connection>(fd, peer.uid, Machine);
        Connection *served = client.Served.get();
        client.Thread = std::thread([served] { served->Run(); });
        Clients.push_back(std::move(client));
    }
}

// Joins connections that ended; with all, ends the others first.
void SocketServer::Reap(bool all)
{
    std::vector<Client> ended;
    {
        std::lock_guard guard(Lock);
        for (auto it = Clients.begin(); it != Clients.end();) {
            if (all)
                it->Served->Stop();
            if (all || it->Served->Finished()) {
                ended.push_back(std::move(*it));
                it = Clients.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Client &client : ended)
        client.Thread.join();
}

void SocketServer::Stop()
{
    if (Acceptor.joinable()) {
        char wake = 1;
        (void)!::write(WakePipe[1], &wake, 1);
        Acceptor.join();
    }
    Reap(true);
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
