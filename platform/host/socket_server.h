// The machine's Unix socket: accepts client processes, takes each one's identity from
// its peer credentials and serves their requests on one pool of workers.
//
// Connections are bounded per user and in all. One past a bound waits, accepted but unread,
// until one of its user's goes (first come, first served); only one past the bounds of the
// waiting (per user and in all) is refused, closed at once and logged. One thread
// polls the listening socket and every idle connection; a connection with a request to
// read (on its socket or already in its buffer) waits in its user's queue, and the workers
// take the users in turn, each user on at most a share of the workers, so that one user's
// flood leaves the others' requests (and the shutdown) their own workers.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection.h"
#include "machine_context.h"

namespace tvhost {

struct ServerLimits {
    size_t Connections = 256;
    size_t ConnectionsPerUser = 32;
    size_t Workers = 32;
    size_t WorkersPerUser = 8;
    size_t RequestsPerConnection = 4;
    size_t Waiting = 256;
    size_t WaitingPerUser = 96;
};

class SocketServer {
public:
    explicit SocketServer(MachineContext *machine, ServerLimits limits = {}) : Machine(machine), Limits(limits) {}
    SocketServer(const SocketServer &) = delete;
    SocketServer &operator=(const SocketServer &) = delete;
    ~SocketServer() { Stop(); }

    // Binds path (a leftover socket file of an earlier machine is replaced) and starts
    // accepting. False with errno set.
    bool Start(const std::string &path);
    // Stops accepting, ends every connection (their handles closed) and removes the socket.
    void Stop();

private:
    struct Client {
        std::unique_ptr<Connection> Served;
        bool Queued = false;  // in its user's queue
        bool Reading = false; // a worker reads its next frame
        size_t InFlight = 0;  // requests being served
        bool Ended = false;   // the socket gave no more frames
        bool Reaped = false;  // its handles are closed: it may go
    };

    struct Waiter {
        int Fd;
        uid_t User;
        pid_t Process; // the peer that connected, whose umask its files take
    };

    void PollLoop();
    void Accept();
    bool HasRoom(uid_t user) const;
    void Admit(const Waiter &peer);
    void AdmitWaiting();
    void Work();
    Client *NextReady(std::unique_lock<std::mutex> &lock);
    void Queue(Client *client);
    bool QueueBuffered(Client *client);      // idle with a frame already read: queued now
    bool Idle(const Client &client) const;   // its socket is polled for its next request
    bool Unread(const Client &client) const; // no worker reads it or will, and it has not ended
    void Wake();

    MachineContext *const Machine;
    const ServerLimits Limits;
    std::string Path;
    int ListenFd = -1;
    int WakePipe[2] = {-1, -1};
    std::thread Poller;
    std::vector<std::thread> Workers;

    std::mutex Lock;
    std::condition_variable Ready;   // a client was queued, or the workers are to end
    std::condition_variable Settled; // a client was reaped
    std::vector<std::unique_ptr<Client>> Clients;
    std::deque<Waiter> Waiters; // accepted past a bound, in their order of arrival
    std::map<uid_t, std::deque<Client *>> Queues;
    std::map<uid_t, size_t> Busy; // workers serving each user
    uid_t Turn = 0;               // the user served last
    bool Stopping = false;
    bool WorkersEnd = false;
};

} // namespace tvhost
