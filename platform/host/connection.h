// One client process on the machine's socket: its identity (from the peer credentials),
// the user process that acts for it, the handles it opened and the stand-in threads of
// its event registrations. Requests run on a few worker threads entered in the user
// process, so several may be in flight; replies go out as each one ends. When the
// connection ends, its handles are closed and its stand-ins end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <ntddk.h>

#include "machine_context.h"
#include "stand_in_thread.h"
#include "tvwin32/socket_protocol.h"

namespace tvhost {

class Connection {
public:
    Connection(int fd, uid_t uid, MachineContext *machine);
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection();

    // Serves the connection until the client goes, a bad frame arrives or Stop.
    void Run();
    // Ends the connection from outside (system shutdown).
    void Stop();
    bool Finished() const { return Done; }

private:
    enum class HandleKind { File, Key };

    void Work();
    void Serve(const TvFrame &frame);
    void Reply(ULONG sequence, NTSTATUS status, ULONGLONG information, const void *part = nullptr,
               size_t partLength = 0, const void *part2 = nullptr, size_t part2Length = 0);
    void SendEvent(ULONGLONG cookie, ULONGLONG argument1, ULONGLONG argument2, ULONGLONG argument3);
    bool Holds(ULONGLONG handle, HandleKind kind);
    void Remember(HANDLE handle, HandleKind kind);
    void Cleanup();

    void Hello(const TvFrame &frame, const TvRequestParts &parts);
    void Open(const TvFrame &frame, const TvRequestParts &parts);
    void DeviceControl(const TvFrame &frame, const TvRequestParts &parts);
    void Close(const TvFrame &frame, const TvRequestParts &parts);
    void QueryVolume(const TvFrame &frame, const TvRequestParts &parts);
    void RegOpenKey(const TvFrame &frame, const TvRequestParts &parts);
    void RegQueryValue(const TvFrame &frame, const TvRequestParts &parts);
    void RegSetValue(const TvFrame &frame, const TvRequestParts &parts);
    void RegDeleteValue(const TvFrame &frame, const TvRequestParts &parts);
    void StartService(const TvFrame &frame, const TvRequestParts &parts);
    void SimulateSleep(const TvFrame &frame, const TvRequestParts &parts);
    // Puts the stand-in's handle and the forwarder into a registration record.
    NTSTATUS TranslateRegistration(std::vector<BYTE> &input, StandInThread **made, ULONGLONG *cookie);
    void EndStandIn(ULONGLONG cookie);

    const int Fd;
    const uid_t Uid;
    MachineContext *const Machine;
    LUID LogonId{};
    bool Administrator = false;
    PEPROCESS Process = nullptr;
    NTSTATUS Identity = STATUS_SUCCESS; // the logon failed: every request gets this

    std::mutex WriteLock;
    std::mutex Lock;
    std::mutex TurnLock;              // the socket's read turn, apart from Lock so that
    std::condition_variable TurnFree; // handing it on never holds up a request's work
    bool Reading = false;             // a worker holds the read turn
    TvFrameStream Frames;             // read only by the holder of the turn
    bool Ended = false;               // the socket gave no more frames
    bool Stopping = false;
    std::map<ULONGLONG, HandleKind> Handles;
    std::map<ULONGLONG, StandInThread *> StandIns; // by cookie
    std::vector<std::thread> Workers;
    std::atomic<bool> Done{false};
};

} // namespace tvhost
