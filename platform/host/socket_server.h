// The machine's Unix socket: accepts client processes, takes each one's identity from
// its peer credentials and serves it on a connection of its own.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection.h"
#include "machine_context.h"

namespace tvhost {

class SocketServer {
public:
    explicit SocketServer(MachineContext *machine) : Machine(machine) {}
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
        std::thread Thread;
    };
    void AcceptLoop();
    void Reap(bool all);

    MachineContext *const Machine;
    std::string Path;
    int ListenFd = -1;
    int WakePipe[2] = {-1, -1};
    std::thread Acceptor;
    std::mutex Lock;
    std::vector<Client> Clients;
};

} // namespace tvhost
