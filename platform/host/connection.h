// One client process on the machine's socket: its identity (from the peer credentials),
// the user process that acts for it, the handles it opened and the stand-in threads of the
// threads it handed the kernel. The machine's request workers serve its requests, each entered
// in the user process for the request, so several may be in flight; replies go out as
// each one ends. When the connection ends, its handles are closed and its stand-ins end.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <ntddk.h>

#include "machine_context.h"
#include "tvwin32/socket_protocol.h"

namespace tvhost {

class Connection {
public:
    // pid: the client process, whose umask the files made for it honour (0: none known).
    Connection(int fd, uid_t uid, pid_t pid, MachineContext *machine);
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection();

    int Socket() const { return Fd; }
    uid_t User() const { return Uid; }
    // The next request; only one thread reads at a time.
    TvFrameError ReadFrame(TvFrame &frame);
    // Whether a frame (or part of one) is already read from the socket and waits; asked only
    // while no thread reads.
    bool FrameWaiting() const { return Frames.Buffered(); }
    // Serves one request in the client's user process.
    void ServeFrame(const TvFrame &frame);
    // Ends the connection from outside (system shutdown, a refusal).
    void Stop();
    // The client went: ends its process (its handles close, its pending requests are
    // cancelled), also while requests of it still run.
    void Drop();
    // Once no request runs: ends the client's process and its stand-ins.
    void Cleanup();

private:
    enum class HandleKind { File, Key, Thread };
    // A stand-in thread of the client's process for one of the client's threads; its user
    // APCs go to the client as event frames naming the thread by its cookie.
    struct StandIn {
        Connection *Owner = nullptr;
        ULONGLONG Cookie = 0;
        PETHREAD Thread = nullptr;
    };

    void Serve(const TvFrame &frame);
    void Reply(ULONG sequence, NTSTATUS status, ULONGLONG information, const void *part = nullptr,
               size_t partLength = 0, const void *part2 = nullptr, size_t part2Length = 0);
    void SendEvent(const TvEventFrame &event);
    static void ForwardApc(PVOID context, PKNORMAL_ROUTINE routine, PVOID normalContext, PVOID argument1,
                           PVOID argument2);
    bool Holds(ULONGLONG handle, HandleKind kind);
    void Remember(HANDLE handle, HandleKind kind);
    void Hello(const TvFrame &frame, const TvRequestParts &parts);
    void Open(const TvFrame &frame, const TvRequestParts &parts);
    void DeviceControl(const TvFrame &frame, const TvRequestParts &parts);
    void Close(const TvFrame &frame, const TvRequestParts &parts);
    void QueryVolume(const TvFrame &frame, const TvRequestParts &parts);
    void OpenThread(const TvFrame &frame, const TvRequestParts &parts);
    void RegOpenKey(const TvFrame &frame, const TvRequestParts &parts);
    void RegQueryValue(const TvFrame &frame, const TvRequestParts &parts);
    void RegSetValue(const TvFrame &frame, const TvRequestParts &parts);
    void RegDeleteValue(const TvFrame &frame, const TvRequestParts &parts);
    void RegEnumKey(const TvFrame &frame, const TvRequestParts &parts);
    void RegDeleteKey(const TvFrame &frame, const TvRequestParts &parts);
    void StartService(const TvFrame &frame, const TvRequestParts &parts);
    void SimulateSleep(const TvFrame &frame, const TvRequestParts &parts);
    void ShutdownSystem(const TvFrame &frame, const TvRequestParts &parts);

    const int Fd;
    const uid_t Uid;
    MachineContext *const Machine;
    LUID LogonId{};
    bool Administrator = false;
    PEPROCESS Process = nullptr;
    NTSTATUS Identity = STATUS_SUCCESS; // the logon failed: every request gets this

    std::mutex WriteLock;
    std::mutex Lock;
    TvFrameStream Frames; // read only by the thread that holds the connection's read turn
    std::map<ULONGLONG, HandleKind> Handles;
    std::map<ULONGLONG, std::unique_ptr<StandIn>> StandIns; // by handle
    size_t StandInsStarting = 0;
};

} // namespace tvhost
