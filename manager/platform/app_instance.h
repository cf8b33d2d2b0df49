// One manager per user, session and program: the first process owns a lock file and listens on
// a Unix socket beside it, in the user's private runtime folder; a later start hands its
// arguments to the owner over the socket and ends. Only processes of the same user are heard,
// and a message is read to its end (at most 64 KiB) before it is handed to the main thread.
#pragma once

#include "command_line.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace mgr {

// The message of a second start: every argument followed by CR LF, as UTF-8.
std::string ParamsToMessage(const TParams &params);
// CR, LF and CR LF each end an entry; a last entry without one counts too.
TParams MessageToParams(const std::string &message);

class TAppInstance {
public:
    static constexpr size_t kMaxMessage = 65536;
    static constexpr int kConnectMs = 5000;
    static constexpr int kReadMs = 5000;
    static constexpr int kOwnershipPollMs = 50;
    static constexpr int kOwnershipTries = 200;

    // folder: the private folder that holds "<name>.lock" and "<name>.sock" (checked by the
    // caller, see PrivateRuntimeFolder).
    TAppInstance(std::string folder, std::string name);
    ~TAppInstance();
    TAppInstance(const TAppInstance &) = delete;
    TAppInstance &operator=(const TAppInstance &) = delete;

    // Takes the lock without waiting, replaces a socket left by an earlier owner and starts the
    // listener. True when this process now owns the name (also when it already did).
    bool TryBecomeServer();
    // Connects within kConnectMs and sends the message; true when all of it was written (or it
    // was empty). A peer of another user is not spoken to.
    bool SendToServer(const TParams &params) const;
    // After a restart: owner at once, while a thread tries for the lock every kOwnershipPollMs,
    // at most tries times.
    void WaitForOwnership(int tries = kOwnershipTries);
    // The owner's role without a listener (no private folder to keep the socket in).
    void BecomeAlone() { Owner = true; }
    // Stops the listener; the socket is removed, the lock kept until destruction.
    void StopServer();

    bool IsOwner() const { return Owner; }
    bool IsListening() const { return Listening; }
    // True once the ownership thread used up its tries without the lock.
    bool GaveUpWaiting() const { return GaveUp; }
    // Tries the ownership thread has made so far.
    int OwnershipTries() const { return Tries; }
    const std::string &SocketPath() const { return SocketFile; }
    const std::string &InstanceName() const { return Name; }

    // Main thread, one message at a time: the arguments of a later start.
    std::function<void(TAppInstance &, const TParams &)> OnSecondInstance;
    void DoSecondInstance(const TParams &params);

private:
    void Listen();
    // The whole message of an accepted client, or false when it is refused (another user, too
    // long, not ended in time) or the listener is stopped meanwhile.
    bool ReadMessage(int client, std::string &message) const;
    // Runs DoSecondInstance on the main thread and waits until it ran; false when stopped.
    bool Deliver(TParams params);
    void CloseServer();

    std::string Folder, Name, LockFile, SocketFile;
    std::atomic<bool> Owner{false}, Listening{false}, GaveUp{false};
    std::atomic<int> Tries{0};

    std::mutex ServerLock; // TryBecomeServer on the ownership thread against StopServer
    int LockFd = -1, ListenFd = -1, StopPipe[2] = {-1, -1};
    std::thread Listener;

    std::mutex DeliverLock;
    std::condition_variable DeliverDone;
    bool Stopping = false, Delivered = false;
    TParams Received;

    std::mutex OwnershipLock;
    std::condition_variable OwnershipStop;
    bool StopWaiting = false;
    std::thread OwnershipThread;
};

// The process-wide object, made by InitAppInstance, and the start-up decision: owner, owner
// after a restart ("restart" switch), or a later start whose arguments went to the owner.
extern std::unique_ptr<TAppInstance> GAppInstance;
void InitAppInstance(const TParams &arguments);
// "AppInstance-<session>-<MD5 of the program's real path>".
std::string AppInstanceName();

} // namespace mgr
