// The socket client against a tiny machine in the test: opens, device control, close, and
// a thread handed to the kernel, whose stand-in's APC arrives as an event frame and runs
// on the thread.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "tvwin32/socket_protocol.h"
#include "tvwin32/transport.h"
#include "windows.h"
#include "winioctl.h"

namespace {

// Handed out by the open request; the test later looks for the same number among the closed
// handles.
constexpr ULONGLONG DeviceHandle = 0x44;
constexpr ULONGLONG StandInHandle = 0x64; // the kernel's handle of a thread's stand-in
// Serve compares codes with QueueApcCode alone, so this one reaches the echo branch simply by
// being different.
constexpr ULONG EchoCode = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
// As a driver given a thread handle and a routine queues a user APC to the thread.
constexpr ULONG QueueApcCode = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Sent as raw bytes in the device control input. Routine is an address in this very process, which
// works because the machine is a thread of the test and the client calls the routine here too.
struct QueueApcRequest {
    ULONGLONG Thread;
    ULONGLONG Routine;
};

// Answers one connection; Misbehave sends a reply of another protocol version.
class TinyMachine {
public:
    // Binds and listens before the server thread starts, so a client may connect as soon as the
    // constructor returns; the connection waits in the backlog until Serve accepts it. The folder
    // from mkdtemp is unique, which keeps machines in parallel runs apart.
    explicit TinyMachine(bool misbehave = false) : Misbehave(misbehave) {
        char folder[] = "/tmp/tvwin32-socket-XXXXXX";
        Folder = ::mkdtemp(folder);
        Path = Folder + "/" + TV_SOCKET_FILE_NAME;
        Listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, Path.c_str());
        EXPECT_EQ(::bind(Listener, (sockaddr *)&address, sizeof(address)), 0);
        EXPECT_EQ(::listen(Listener, 4), 0);
        Server = std::thread([this] { Serve(); });
    }
    // The shutdown wakes Serve if it still waits in accept because no client came. If one did, the
    // join lasts until Serve's read loop ends, so the client's connection has to be over by then.
    // The socket file goes before the folder, as rmdir removes only empty folders.
    ~TinyMachine() {
        ::shutdown(Listener, SHUT_RDWR);
        Server.join();
        ::close(Listener);
        ::unlink(Path.c_str());
        ::rmdir(Folder.c_str());
    }

    std::string Path;
    // Guards Closed, ThreadCookie and KeyPath, which the server thread writes and the test thread
    // reads.
    std::mutex Lock;
    std::vector<ULONGLONG> Closed;
    ULONGLONG ThreadCookie = 0;
    std::u16string KeyPath;

private:
    // Sends the head followed by the optional part. Failures pass nullptr and 0, since a failed
    // reply carries no part. The information value is what a device control caller gets back as
    // its byte count.
    void Reply(int fd, ULONG sequence, NTSTATUS status, const void *part, ULONG length, ULONGLONG information = 0) {
        TvReplyHead head{status, 0, information};
        std::vector<BYTE> frame = TvEncodeFrame(TV_FRAME_REPLY, sequence, &head, sizeof(head), part, length);
        // Offset 6 is the version field of the header, overwritten with 9 in little-endian order.
        // This touches every reply, the first one included.
        if (Misbehave)
            std::memcpy(frame.data() + 6, "\x09\x00", 2);
        TvWriteFrame(fd, frame);
    }

    // Serves a single connection, one request at a time, until the stream closes or a frame is
    // refused. Replies repeat the request's sequence, which ties them to their request.
    void Serve() {
        int fd = ::accept(Listener, nullptr, nullptr);
        if (fd < 0)
            return;
        TvFrame frame;
        TvFrameStream frames(fd);
        while (frames.Read(TvFrameReader::Machine, frame) == TvFrameError::None) {
            TvRequestParts parts = TvSplitRequest(frame);
            ULONG sequence = frame.Header.Sequence;
            switch (frame.Header.Type) {
            case TV_FRAME_HELLO: {
                // The test reads the first value back as the caller's LogonId.
                TvHelloReply hello{0x3E7'0001, 1, 1, {}};
                Reply(fd, sequence, STATUS_SUCCESS, &hello, sizeof(hello));
                break;
            }
            case TV_FRAME_OPEN:
                // The client has already turned the Win32 name \\.\TellvaneVolume into this NT
                // form.
                if (parts.Name == u"\\??\\TellvaneVolume")
                    Reply(fd, sequence, STATUS_SUCCESS, &DeviceHandle, sizeof(DeviceHandle));
                else
                    Reply(fd, sequence, STATUS_OBJECT_NAME_NOT_FOUND, nullptr, 0);
                break;
            case TV_FRAME_DEVICE_CONTROL: {
                TvDeviceControlRequest request;
                std::memcpy(&request, parts.Fixed.data(), sizeof(request));
                // The size test comes before the copy into QueueApcRequest; the same code with
                // input of another size falls through to the echo.
                if (request.Code == QueueApcCode && parts.Data.size() == sizeof(QueueApcRequest)) {
                    QueueApcRequest queue;
                    std::memcpy(&queue, parts.Data.data(), sizeof(queue));
                    bool known = queue.Thread == StandInHandle;
                    // The reply goes out before the event, so the request is answered first. A
                    // thread handle other than StandInHandle gets the error and no event.
                    Reply(fd, sequence, known ? STATUS_SUCCESS : STATUS_INVALID_HANDLE, nullptr, 0);
                    std::lock_guard lock(Lock);
                    // The cookie names the thread that shall run the routine; 0x1234, 7 and 0
                    // become the three arguments of the APC.
                    TvEventFrame event{ThreadCookie, queue.Routine, 0x1234, 7, 0};
                    if (known)
                        TvWriteFrame(fd, TvEncodeFrame(TV_FRAME_EVENT, 0, &event, sizeof(event)));
                } else if (request.OutputLength < parts.Data.size()) {
                    // With 3 input bytes and room for 1, the caller sees
                    // ERROR_INSUFFICIENT_BUFFER.
                    Reply(fd, sequence, STATUS_BUFFER_TOO_SMALL, nullptr, 0);
                } else {
                    // Echo the input backwards, so the test sees the bytes made the round trip.
                    std::vector<BYTE> out(parts.Data.rbegin(), parts.Data.rend());
                    // The size is given twice: once as the length of the part, once as the
                    // information that ends up in the caller's returned count.
                    Reply(fd, sequence, STATUS_SUCCESS, out.data(), (ULONG)out.size(), out.size());
                }
                break;
            }
            case TV_FRAME_OPEN_THREAD: {
                TvOpenThreadRequest request;
                std::memcpy(&request, parts.Fixed.data(), sizeof(request));
                {
                    // Stored before the reply is sent, so the test finds the cookie set once
                    // CreateThread has returned. The inner block frees the lock before the write.
                    std::lock_guard lock(Lock);
                    ThreadCookie = request.Cookie;
                }
                Reply(fd, sequence, STATUS_SUCCESS, &StandInHandle, sizeof(StandInHandle));
                break;
            }
            case TV_FRAME_CLOSE: {
                TvHandleRequest request;
                std::memcpy(&request, parts.Fixed.data(), sizeof(request));
                std::lock_guard lock(Lock);
                // Recorded before the reply, so a CloseHandle that has returned is already in the
                // list.
                Closed.push_back(request.Handle);
                Reply(fd, sequence, STATUS_SUCCESS, nullptr, 0);
                break;
            }
            case TV_FRAME_REG_OPEN_KEY: {
                std::lock_guard lock(Lock);
                // Kept as it arrived, so the test can check how the client translated the Win32
                // key path.
                KeyPath = parts.Name;
                TvRegOpenKeyReply reply{0x88, 2};
                Reply(fd, sequence, STATUS_SUCCESS, &reply, sizeof(reply));
                break;
            }
            case TV_FRAME_REG_QUERY_VALUE: {
                TvRegQueryValueRequest request;
                std::memcpy(&request, parts.Fixed.data(), sizeof(request));
                if (parts.Name != u"AllowUserAccess") {
                    Reply(fd, sequence, STATUS_OBJECT_NAME_NOT_FOUND, nullptr, 0);
                    break;
                }
                BYTE answer[8 + 4] = {4, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0}; // REG_DWORD, 4 bytes, 1
                // Sends type and full size, then only as much data as the caller has room for:
                // Capacity 0 gives 8 bytes, 2 gives 10, and 4 or more gives 12. The status stays
                // success; the client tells from the size of 4 that its buffer was too small.
                Reply(fd, sequence, STATUS_SUCCESS, answer, 8 + (request.Capacity < 4 ? request.Capacity : 4));
                break;
            }
            default:
                // Unknown requests are answered too, so the client does not wait for a reply that
                // never comes.
                Reply(fd, sequence, STATUS_NOT_SUPPORTED, nullptr, 0);
            }
        }
        ::close(fd);
    }

    bool Misbehave;
    std::string Folder;
    int Listener = -1;
    std::thread Server;
};

// Atomic because the APC writes them on its own thread while the test polls.
std::atomic<ULONG_PTR> EventVolume{0}, EventCode{0};
std::atomic<DWORD> EventThread{0};

void NotifyApcRoutine(PVOID volume, PVOID code, PVOID) {
    EventVolume = (ULONG_PTR)volume;
    EventCode = (ULONG_PTR)code;
    // Written last on purpose: the test waits for this one to leave 0, and by then the volume and
    // code are in place.
    EventThread = GetCurrentThreadId();
}

// Gives APCs a place to run: SleepEx with TRUE is an alertable wait, which returns after an APC
// has run, and the loop then waits again. It never returns, so the test has to terminate the
// thread.
DWORD EventLoop(LPVOID) {
    for (;;)
        SleepEx(10000, TRUE);
}

TEST(SocketTransport, OpenControlCloseAndEvent) {
    TinyMachine machine;
    tvwin32::SetTransport(tvwin32::ConnectSocketTransport(machine.Path));

    HANDLE missing = CreateFileW(u"\\\\.\\NoSuchDevice", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(missing, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

    HANDLE device = CreateFileW(u"\\\\.\\TellvaneVolume", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);

    BYTE input[3] = {1, 2, 3}, output[8] = {};
    // Starts at 99 so that a call which leaves the count untouched is noticed; the failing call
    // below must likewise set it from 3 back to 0.
    DWORD returned = 99;
    ASSERT_TRUE(DeviceIoControl(device, EchoCode, input, 3, output, sizeof(output), &returned, nullptr));
    EXPECT_EQ(returned, 3u);
    // Input 1, 2, 3 comes back as 3, 2, 1.
    EXPECT_EQ(output[0], 3);
    EXPECT_EQ(output[2], 1);
    EXPECT_FALSE(DeviceIoControl(device, EchoCode, input, 3, output, 1, &returned, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(returned, 0u);

    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, EventLoop, nullptr, 0, &threadId);
    // The thread's handle is the kernel's handle of its stand-in; the machine knows the
    // thread by its id.
    EXPECT_EQ(thread, (HANDLE)StandInHandle);
    {
        std::lock_guard lock(machine.Lock);
        EXPECT_EQ(machine.ThreadCookie, threadId);
    }
    // The thread's handle value is passed inside the buffer, where the client cannot translate it.
    // It reaches the machine as a valid handle only because it already equals StandInHandle.
    QueueApcRequest queue{(ULONGLONG)(ULONG_PTR)thread, (ULONGLONG)(ULONG_PTR)&NotifyApcRoutine};
    ASSERT_TRUE(DeviceIoControl(device, QueueApcCode, &queue, sizeof(queue), nullptr, 0, &returned, nullptr));
    // The event arrives some time after the reply, so the test polls for about two seconds at
    // most.
    for (int i = 0; i < 1000 && EventThread == 0; ++i)
        Sleep(2);
    EXPECT_EQ(EventThread, threadId); // ran on the thread, in its alertable wait
    EXPECT_EQ(EventVolume, 0x1234u);
    EXPECT_EQ(EventCode, 7u);

    tvwin32::CallerInfo caller;
    // Answered with the values of the machine's hello reply.
    ASSERT_EQ(tvwin32::CurrentTransport()->QueryCaller(&caller), STATUS_SUCCESS);
    EXPECT_EQ(caller.LogonId, 0x3E7'0001u);
    EXPECT_TRUE(caller.Administrator);

    EXPECT_TRUE(CloseHandle(device));
    {
        std::lock_guard lock(machine.Lock);
        // Exactly one entry: the failed open left nothing to close, and the thread's handle is
        // still open here.
        EXPECT_EQ(machine.Closed, std::vector<ULONGLONG>{DeviceHandle});
    }
    EXPECT_FALSE(CloseHandle(device));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    // Termination is asynchronous, hence the wait before the handle is closed. The transport is
    // dropped last, after the handles that came through it.
    TerminateThread(thread, 0);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    tvwin32::SetTransport(nullptr);
}

TEST(SocketTransport, RegistryCallsReachTheKernelsKeys) {
    TinyMachine machine;
    tvwin32::SetTransport(tvwin32::ConnectSocketTransport(machine.Path));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\TvEngine\\", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    {
        std::lock_guard lock(machine.Lock);
        // The root key became \Registry\Machine and the trailing backslash was dropped.
        EXPECT_EQ(machine.KeyPath, u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\TvEngine");
    }
    DWORD type = 0, size = 0, value = 0;
    // No buffer, so this only asks for the type and size.
    EXPECT_EQ(RegQueryValueExW(key, u"AllowUserAccess", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, (DWORD)REG_DWORD);
    EXPECT_EQ(size, 4u);
    // Two bytes cannot hold the DWORD. The call reports ERROR_MORE_DATA and raises size to the 4
    // bytes needed, which the next call then uses as its capacity.
    size = 2;
    EXPECT_EQ(RegQueryValueExW(key, u"AllowUserAccess", nullptr, &type, (LPBYTE)&value, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(RegQueryValueExW(key, u"AllowUserAccess", nullptr, &type, (LPBYTE)&value, &size), ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetDriveTypeW(u"C:\\"), (UINT)DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeW(u"R:\\"), (UINT)DRIVE_NO_ROOT_DIR); // the machine has no such link
    tvwin32::SetTransport(nullptr);
}

// The version in the first reply is already wrong, so the open fails with ERROR_BROKEN_PIPE rather
// than a missing-device error. The test keeps its own pointer to the transport to ask Broken()
// afterwards.
TEST(SocketTransport, BadReplyEndsTheConnectionWithAClearError) {
    TinyMachine machine(true);
    auto road = tvwin32::ConnectSocketTransport(machine.Path);
    tvwin32::SetTransport(road);
    HANDLE device = CreateFileW(u"\\\\.\\TellvaneVolume", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BROKEN_PIPE);
    EXPECT_TRUE(road->Broken());
    tvwin32::SetTransport(nullptr);
}

// Nothing listens at this path. The caller sees the error of a device that does not exist, unlike
// the broken pipe of a connection that went wrong.
TEST(SocketTransport, NoMachineMeansNoDevice) {
    auto road = tvwin32::ConnectSocketTransport("/tmp/tvwin32-no-such-folder/host.sock");
    tvwin32::SetTransport(road);
    HANDLE device = CreateFileW(u"\\\\.\\TellvaneVolume", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    tvwin32::SetTransport(nullptr);
}

TEST(SocketTransport, StateFolderFollowsTellvaneHome) {
    const char *saved = std::getenv("TELLVANE_HOME");
    // Copied at once, because the pointer from getenv may no longer hold the old value after
    // setenv. If the variable was unset before, it stays unset at the end.
    std::string keep = saved ? saved : "";
    ::setenv("TELLVANE_HOME", "/tmp/tv-home", 1);
    EXPECT_EQ(tvwin32::SocketPath(), "/tmp/tv-home/host.sock");
    ::unsetenv("TELLVANE_HOME");
    // Without the variable the folder depends on the effective user: a system folder for root, one
    // below HOME for others.
    EXPECT_EQ(tvwin32::StateFolder(), ::geteuid() == 0 ? std::string("/var/lib/tellvane")
                                                       : std::string(std::getenv("HOME")) + "/.local/state/tellvane");
    if (saved)
        ::setenv("TELLVANE_HOME", keep.c_str(), 1);
}

} // namespace
