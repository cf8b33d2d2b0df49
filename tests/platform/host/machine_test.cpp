// The machine as a process: boot of an empty state folder, reboot, one machine per
// folder, a client through the Win32 layer reaching a driver module, identity, events,
// bad frames, sleep, and SIGTERM.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include "machine_processes.h"
#include "machine_starter.h"
#include "nt/status.h"
#include "test_driver.h"
#include "tvwin32/socket_protocol.h"
#include "tvwin32/transport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string Program = TV_BINARY_DIR "/bin/tellvane-host";
const std::string ModuleFolder = TV_BINARY_DIR "/tests/bin";
const std::string DriverModule = ModuleFolder + "/host_test_driver.so";
const std::u16string Services = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";

template <typename Ready> bool WaitFor(Ready ready, std::chrono::milliseconds limit = 30000ms) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class Machine : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tvhost-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Root = pattern;
        Folder = Root + "/state";
    }
    void TearDown() override {
        tvwin32::SetTransport(nullptr);
        if (Child > 0) {
            ::kill(Child, SIGTERM);
            ::waitpid(Child, nullptr, 0);
        } else if (pid_t pid = PidOnFile(); pid > 0) {
            ::kill(pid, SIGTERM);
            WaitFor([&] { return ::kill(pid, 0) != 0; });
        }
        fs::remove_all(Root);
    }

    // Runs the machine as this test's child, so its exit code can be read.
    void Spawn() {
        Child = ::fork();
        ASSERT_GE(Child, 0);
        if (Child == 0) {
            // The test driver is a module of the test tree: the machine loads from there.
            ::execl(Program.c_str(), Program.c_str(), "--module-folder", ModuleFolder.c_str(), Folder.c_str(),
                    (char *)nullptr);
            ::_exit(127);
        }
        ASSERT_TRUE(WaitFor([&] { return tvhost::MachineAnswers(Folder); })) << "machine never answered";
    }
    // SIGTERM; the exit status.
    int Terminate() {
        ::kill(Child, SIGTERM);
        int status = 0;
        ::waitpid(Child, &status, 0);
        Child = -1;
        return status;
    }
    pid_t PidOnFile() const {
        std::ifstream file(Folder + "/host.pid");
        long pid = 0;
        return (file >> pid) ? (pid_t)pid : 0;
    }
    std::shared_ptr<tvwin32::Transport> Connect() {
        return tvwin32::ConnectSocketTransport(Folder + "/" + TV_SOCKET_FILE_NAME);
    }
    // A DWORD of a key, or -1.
    static long long QueryDword(tvwin32::Transport &road, const std::u16string &path, const std::u16string &name) {
        ULONGLONG key = 0;
        if (!NT_SUCCESS(road.RegOpenKey(0, path, KEY_READ, false, 0, &key, nullptr)))
            return -1;
        ULONG type = 0, full = 0;
        std::vector<BYTE> data;
        NTSTATUS status = road.RegQueryValue(key, name, 4, &type, &data, &full);
        road.Close(key);
        if (!NT_SUCCESS(status) || type != REG_DWORD || data.size() != 4)
            return -1;
        ULONG value;
        std::memcpy(&value, data.data(), 4);
        return value;
    }
    static NTSTATUS SetDword(tvwin32::Transport &road, const std::u16string &path, const std::u16string &name,
                             ULONG value, ULONG options = 0) {
        ULONGLONG key = 0;
        NTSTATUS status = road.RegOpenKey(0, path, KEY_ALL_ACCESS, true, options, &key, nullptr);
        if (!NT_SUCCESS(status))
            return status;
        status = road.RegSetValue(key, name, REG_DWORD, &value, sizeof(value));
        road.Close(key);
        return status;
    }
    // Records the test driver as a demand-start service and starts it.
    static NTSTATUS InstallTestDriver(tvwin32::Transport &road) {
        ULONGLONG key = 0;
        NTSTATUS status = road.RegOpenKey(0, Services + HOST_TEST_SERVICE, KEY_ALL_ACCESS, true, 0, &key, nullptr);
        if (!NT_SUCCESS(status))
            return status;
        ULONG type = 1, start = 3;
        std::u16string image(DriverModule.begin(), DriverModule.end());
        image.push_back(0);
        road.RegSetValue(key, u"Type", REG_DWORD, &type, 4);
        road.RegSetValue(key, u"Start", REG_DWORD, &start, 4);
        road.RegSetValue(key, u"ImagePath", REG_EXPAND_SZ, image.data(), (ULONG)(image.size() * 2));
        road.Close(key);
        return road.StartService(HOST_TEST_SERVICE);
    }

    // Spawns the machine and starts the test driver; road's handle of its device (0 on failure).
    ULONGLONG SpawnWithTestDevice(std::shared_ptr<tvwin32::Transport> &road) {
        Spawn();
        road = Connect();
        ULONGLONG handle = 0;
        EXPECT_EQ(InstallTestDriver(*road), STATUS_SUCCESS);
        EXPECT_EQ(road->Open(HOST_TEST_DEVICE, FILE_READ_DATA | SYNCHRONIZE, 0, 1 /*FILE_OPEN*/, 0x20, &handle),
                  STATUS_SUCCESS);
        return handle;
    }

    std::string Root, Folder;
    pid_t Child = -1;
};

TEST_F(Machine, FirstBootRecordsServicesAndRebootKeepsNonVolatileValues) {
    Spawn();
    {
        auto road = Connect();
        struct Row {
            const char16_t *Service;
            const char16_t *Image;
        } rows[] = {{u"TvPort", u"tvport.so"}, {u"TvEngine", u"tvengine.so"}};
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.Image, row.Image + std::char_traits<char16_t>::length(row.Image)));
            EXPECT_EQ(QueryDword(*road, Services + row.Service, u"Type"), 1);
            EXPECT_EQ(QueryDword(*road, Services + row.Service, u"Start"), 1);
            ULONGLONG key = 0;
            ASSERT_EQ(road->RegOpenKey(0, Services + row.Service, KEY_READ, false, 0, &key, nullptr), STATUS_SUCCESS);
            ULONG type = 0, full = 0;
            std::vector<BYTE> data;
            ASSERT_EQ(road->RegQueryValue(key, u"ImagePath", 256, &type, &data, &full), STATUS_SUCCESS);
            std::u16string image(data.size() / 2, u'\0');
            std::memcpy(image.data(), data.data(), image.size() * 2);
            EXPECT_EQ(type, (ULONG)REG_EXPAND_SZ);
            EXPECT_EQ(image, std::u16string(row.Image) + u'\0');
            road->Close(key);
        }
        {
            // The port driver's bus is recorded as a root-enumerated device.
            const std::u16string device = u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\ROOT\\TVBUS\\0000";
            ULONGLONG key = 0;
            ASSERT_EQ(road->RegOpenKey(0, device, KEY_READ, false, 0, &key, nullptr), STATUS_SUCCESS);
            struct Value {
                const char16_t *Name;
                ULONG Type;
                std::u16string Data;
            } values[] = {{u"HardwareID", REG_MULTI_SZ, std::u16string(u"Root\\TVBUS\0\0", 12)},
                          {u"Service", REG_SZ, std::u16string(u"TvPort\0", 7)}};
            for (const Value &value : values) {
                ULONG type = 0, full = 0;
                std::vector<BYTE> data;
                ASSERT_EQ(road->RegQueryValue(key, value.Name, 256, &type, &data, &full), STATUS_SUCCESS);
                std::u16string text(data.size() / 2, u'\0');
                std::memcpy(text.data(), data.data(), text.size() * 2);
                EXPECT_EQ(type, value.Type);
                EXPECT_EQ(text, value.Data);
            }
            road->Close(key);
        }
        ASSERT_EQ(SetDword(*road, Services + u"HostTestKept", u"Kept", 7), STATUS_SUCCESS);
        ASSERT_EQ(SetDword(*road, Services + u"HostTestVolatile", u"Gone", 8, REG_OPTION_VOLATILE), STATUS_SUCCESS);
    }
    int status = Terminate();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(Folder + "/host.pid"));

    Spawn();
    auto road = Connect();
    EXPECT_EQ(QueryDword(*road, Services + u"HostTestKept", u"Kept"), 7);
    EXPECT_EQ(QueryDword(*road, Services + u"HostTestVolatile", u"Gone"), -1);
    EXPECT_EQ(QueryDword(*road, Services + u"TvEngine", u"Start"), 1);
}

TEST_F(Machine, TwoStartersAtOnceGiveOneMachine) {
    std::atomic<int> started{0};
    std::thread first([&] { started += tvhost::StartMachine(Folder, Program); });
    std::thread second([&] { started += tvhost::StartMachine(Folder, Program); });
    first.join();
    second.join();
    EXPECT_EQ(started.load(), 2);
    pid_t pid = PidOnFile();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, 0), 0);
    // Only the lock holder stays: every other tellvane-host for this folder has gone.
    int machines = 0;
    ASSERT_TRUE(WaitFor([&] {
        machines = CountMachines(Program, Folder);
        return machines == 1;
    })) << machines
        << " machines";
}

TEST_F(Machine, ClientReachesDriverModuleWithItsIdentityAndEvents) {
    Spawn();
    auto road = Connect();
    ASSERT_EQ(InstallTestDriver(*road), STATUS_SUCCESS);
    EXPECT_EQ(road->StartService(HOST_TEST_SERVICE), (NTSTATUS)0xC000010EL); // already running
    tvwin32::SetTransport(road);

    HANDLE device =
        CreateFileW(u"\\\\.\\HostTest", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    BYTE in[3] = {1, 2, 3}, out[3] = {};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(device, IOCTL_HOST_TEST_ECHO, in, 3, out, 3, &returned, nullptr)) << GetLastError();
    EXPECT_EQ(returned, 3u);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[2], 4);
    EXPECT_FALSE(DeviceIoControl(device, IOCTL_HOST_TEST_ECHO, in, 3, out, 1, &returned, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);

    // A two-call read: the size call's count crosses the socket although no bytes do.
    returned = 0;
    ASSERT_TRUE(DeviceIoControl(device, IOCTL_HOST_TEST_SIZED, nullptr, 0, nullptr, 0, &returned, nullptr))
        << GetLastError();
    EXPECT_EQ(returned, HostTestSizedLength);
    std::vector<BYTE> sized(HostTestSizedLength + 8, 0);
    ASSERT_TRUE(DeviceIoControl(device, IOCTL_HOST_TEST_SIZED, nullptr, 0, sized.data(), (DWORD)sized.size(), &returned,
                                nullptr));
    EXPECT_EQ(returned, HostTestSizedLength);
    EXPECT_EQ(sized[HostTestSizedLength - 1], 0x5A);
    EXPECT_EQ(sized[HostTestSizedLength], 0);
    EXPECT_FALSE(DeviceIoControl(device, IOCTL_HOST_TEST_SIZED, nullptr, 0, sized.data(), 8, &returned, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(returned, 0u);

    // A thread made while the road is up is one the kernel knows: a driver given its handle
    // queues a user APC to it, and the APC runs on the thread.
    static std::atomic<ULONG_PTR> seenContext{0}, seenEvent{0};
    static std::atomic<bool> stop{false};
    seenContext = seenEvent = 0;
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            while (!stop)
                SleepEx(50, TRUE);
            return 0;
        },
        nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    PPS_APC_ROUTINE callback = [](PVOID context, PVOID event, PVOID) {
        seenEvent = (ULONG_PTR)event;
        seenContext = (ULONG_PTR)context;
    };
    HostTestApcRequest queue{(ULONGLONG)(ULONG_PTR)thread, (ULONGLONG)(ULONG_PTR)callback};
    ASSERT_TRUE(
        DeviceIoControl(device, IOCTL_HOST_TEST_QUEUE_APC, &queue, sizeof(queue), nullptr, 0, &returned, nullptr))
        << GetLastError();
    EXPECT_TRUE(WaitFor([] { return seenContext.load() != 0; }));
    EXPECT_EQ(seenContext.load(), (ULONG_PTR)HostTestApcContext);
    EXPECT_EQ(seenEvent.load(), (ULONG_PTR)HostTestApcEvent);
    stop = true;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_TRUE(CloseHandle(device));
    EXPECT_FALSE(road->Close(0x1234) == STATUS_SUCCESS); // never issued to this client

    // A drive letter of the kernel: its type, and its file system's name and label.
    EXPECT_EQ(GetDriveTypeW(u"V:\\"), (UINT)DRIVE_FIXED);
    WCHAR label[64] = {}, fsName[16] = {};
    DWORD serial = 0, longest = 0, flags = 0;
    ASSERT_TRUE(GetVolumeInformationW(u"v:\\", label, 64, &serial, &longest, &flags, fsName, 16)) << GetLastError();
    EXPECT_EQ(std::u16string(label), HOST_TEST_FS_LABEL);
    EXPECT_EQ(std::u16string(fsName), HOST_TEST_FS_NAME);
    EXPECT_EQ(serial, (DWORD)HostTestSerial);
    EXPECT_EQ(longest, 255u);
    EXPECT_EQ(flags, 6u);
    EXPECT_FALSE(GetVolumeInformationW(u"V:\\", label, 64, nullptr, nullptr, nullptr, fsName, 3));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_LENGTH);
    EXPECT_EQ(GetDriveTypeW(u"W:\\"), (UINT)DRIVE_NO_ROOT_DIR);
    EXPECT_FALSE(GetVolumeInformationW(u"W:\\", label, 64, nullptr, nullptr, nullptr, fsName, 16));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);

    // Identity: the folder's owner is an Administrator, and one uid is one logon session.
    tvwin32::CallerInfo first, second;
    ASSERT_EQ(road->QueryCaller(&first), STATUS_SUCCESS);
    ASSERT_EQ(Connect()->QueryCaller(&second), STATUS_SUCCESS);
    EXPECT_NE(first.LogonId, 0u);
    EXPECT_EQ(first.LogonId, second.LogonId);
    EXPECT_TRUE(first.Administrator);

    // The driver hears the system shutdown and its record survives the reboot.
    tvwin32::SetTransport(nullptr);
    road.reset();
    int status = Terminate();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    Spawn();
    EXPECT_EQ(QueryDword(*Connect(), Services + HOST_TEST_SERVICE, u"ShutdownSeen"), 1);
}

// A raw client: frames as bytes.
class RawClient {
public:
    explicit RawClient(const std::string &folder) {
        Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        Frames = TvFrameStream(Fd);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = folder + "/" + TV_SOCKET_FILE_NAME;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        Connected = ::connect(Fd, (sockaddr *)&address, sizeof(address)) == 0;
    }
    ~RawClient() { ::close(Fd); }
    void Send(const std::vector<BYTE> &bytes) { ASSERT_TRUE(TvWriteFrame(Fd, bytes)); }
    // The status of the next reply, or nothing when the machine closed the connection.
    std::optional<NTSTATUS> Reply(std::vector<BYTE> *part = nullptr) {
        TvFrame frame;
        if (Frames.Read(TvFrameReader::Client, frame) != TvFrameError::None)
            return std::nullopt;
        TvReplyHead head{};
        std::vector<BYTE> given;
        if (TvParseReply(frame, 0, head, given) != TvFrameError::None)
            return std::nullopt;
        if (part)
            *part = std::move(given);
        return head.Status;
    }
    int Fd = -1;
    bool Connected = false;
    TvFrameStream Frames{-1};
};

std::vector<BYTE> Poked(std::vector<BYTE> frame, size_t at, USHORT value) {
    std::memcpy(frame.data() + at, &value, sizeof(value));
    return frame;
}

// The test device's counts read through a handle of road: requests pended, and ended.
std::pair<ULONG, ULONG> TestCounts(tvwin32::Transport &road, ULONGLONG handle) {
    ULONG values[2] = {};
    ULONG_PTR returned = 0;
    road.DeviceControl(handle, IOCTL_HOST_TEST_COUNTS, nullptr, 0, values, sizeof(values), &returned);
    return {values[0], values[1]};
}

// Opens the test device over a raw client; the request that pends on that handle.
TvDeviceControlRequest PendOnTestDevice(RawClient &client) {
    std::u16string name = HOST_TEST_DEVICE;
    TvOpenRequest open{FILE_READ_DATA | SYNCHRONIZE, 0, 1 /*FILE_OPEN*/, 0x20, (USHORT)(name.size() * 2)};
    client.Send(TvEncodeFrame(TV_FRAME_OPEN, 1, &open, sizeof(open), name.data(), (ULONG)(name.size() * 2)));
    std::vector<BYTE> part;
    TvDeviceControlRequest pend{0, IOCTL_HOST_TEST_PEND, 0, 0};
    EXPECT_EQ(client.Reply(&part), STATUS_SUCCESS);
    if (part.size() == sizeof(ULONGLONG))
        std::memcpy(&pend.Handle, part.data(), sizeof(ULONGLONG));
    else
        ADD_FAILURE() << "the open gave no handle";
    return pend;
}

TEST_F(Machine, BadFramesAreRefusedAndTheMachineStaysUp) {
    Spawn();
    TvHandleRequest close{0x44};
    TvDeviceControlRequest control{0x44, IOCTL_HOST_TEST_ECHO, 0, 0};
    TvSimulateSleepRequest tooLong{24 * 3600 * 1000};
    struct Row {
        const char *Name;
        std::vector<BYTE> Frame;
        std::optional<NTSTATUS> Expected; // nothing: the connection is closed
    } rows[] = {
        {"other version", Poked(TvEncodeFrame(TV_FRAME_CLOSE, 1, &close, sizeof(close)), 6, 9), std::nullopt},
        {"unknown type", Poked(TvEncodeFrame(TV_FRAME_CLOSE, 1, &close, sizeof(close)), 4, 0x77), std::nullopt},
        {"reply sent to the machine", TvEncodeFrame(TV_FRAME_REPLY, 1, &close, sizeof(close)), std::nullopt},
        {"fixed part cut", TvEncodeFrame(TV_FRAME_CLOSE, 1, &close, 4), std::nullopt},
        {"close of a handle never issued", TvEncodeFrame(TV_FRAME_CLOSE, 1, &close, sizeof(close)),
         STATUS_INVALID_HANDLE},
        {"control on a handle never issued", TvEncodeFrame(TV_FRAME_DEVICE_CONTROL, 1, &control, sizeof(control)),
         STATUS_INVALID_HANDLE},
        {"sleep beyond the limit", TvEncodeFrame(TV_FRAME_SIMULATE_SLEEP, 1, &tooLong, sizeof(tooLong)),
         STATUS_INVALID_PARAMETER},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        RawClient client(Folder);
        ASSERT_TRUE(client.Connected);
        client.Send(row.Frame);
        EXPECT_EQ(client.Reply(), row.Expected);
    }
    // Still serving: a hello and a short simulated sleep answer.
    RawClient client(Folder);
    TvHelloRequest hello{1, 0};
    client.Send(TvEncodeFrame(TV_FRAME_HELLO, 2, &hello, sizeof(hello)));
    EXPECT_EQ(client.Reply(), STATUS_SUCCESS);
    TvSimulateSleepRequest nap{10};
    client.Send(TvEncodeFrame(TV_FRAME_SIMULATE_SLEEP, 3, &nap, sizeof(nap)));
    EXPECT_EQ(client.Reply(), STATUS_SUCCESS);
}

TEST_F(Machine, AGoneClientsPendingRequestsAreCancelled) {
    std::shared_ptr<tvwin32::Transport> road;
    ULONGLONG counter = SpawnWithTestDevice(road);
    ASSERT_NE(counter, 0u);
    auto counts = [&] { return TestCounts(*road, counter); };
    {
        RawClient client(Folder);
        ASSERT_TRUE(client.Connected);
        TvDeviceControlRequest pend = PendOnTestDevice(client);
        client.Send(TvEncodeFrame(TV_FRAME_DEVICE_CONTROL, 2, &pend, sizeof(pend)));
        ASSERT_TRUE(WaitFor([&] { return counts().first == 1; }));
        EXPECT_EQ(counts().second, 0u);
    }
    // The client went without closing its handle: its request does not outlive it.
    EXPECT_TRUE(WaitFor([&] { return counts().second == 1; }));
    road->Close(counter);
}

// A client at its share of requests in flight, all pending, is not read until one ends: the
// shutdown reads it to its end all the same, cancelling them, and the machine stops.
TEST_F(Machine, AShutdownEndsAClientWithAllItsRequestsPending) {
    std::shared_ptr<tvwin32::Transport> road;
    ULONGLONG counter = SpawnWithTestDevice(road);
    ASSERT_NE(counter, 0u);
    RawClient client(Folder);
    ASSERT_TRUE(client.Connected);
    TvDeviceControlRequest pend = PendOnTestDevice(client);
    constexpr ULONG share = 4; // the requests one connection may have in flight
    for (ULONG i = 0; i < share; ++i)
        client.Send(TvEncodeFrame(TV_FRAME_DEVICE_CONTROL, 2 + i, &pend, sizeof(pend)));
    ASSERT_TRUE(WaitFor([&] { return TestCounts(*road, counter).first == share; }));
    road->Close(counter);
    road.reset();

    ::kill(Child, SIGTERM);
    int status = 0;
    bool stopped = WaitFor([&] { return ::waitpid(Child, &status, WNOHANG) == Child; }, 20s);
    if (!stopped) {
        ::kill(Child, SIGKILL);
        ::waitpid(Child, nullptr, 0);
    }
    Child = -1;
    ASSERT_TRUE(stopped) << "the machine did not stop";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Frames that come in one write are read from the socket at once. Past the connection's share
// of requests in flight they wait in its buffer, where no new bytes wake the poller: the end
// of any request of the connection serves them.
TEST_F(Machine, FramesBufferedPastTheShareAreServedWhenARequestEnds) {
    std::shared_ptr<tvwin32::Transport> road;
    ASSERT_NE(SpawnWithTestDevice(road), 0u);
    RawClient client(Folder);
    ASSERT_TRUE(client.Connected);
    // A reply that never comes fails the test instead of hanging it.
    timeval bound{20, 0};
    ASSERT_EQ(::setsockopt(client.Fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound)), 0);
    TvDeviceControlRequest pend = PendOnTestDevice(client);
    TvHelloRequest hello{1, 0};
    std::vector<BYTE> burst;
    auto add = [&](const std::vector<BYTE> &frame) { burst.insert(burst.end(), frame.begin(), frame.end()); };
    constexpr ULONG pending = 3; // one short of the share, which the first hello fills
    for (ULONG i = 0; i < pending; ++i)
        add(TvEncodeFrame(TV_FRAME_DEVICE_CONTROL, 2 + i, &pend, sizeof(pend)));
    for (ULONG i = 0; i < 2; ++i)
        add(TvEncodeFrame(TV_FRAME_HELLO, 10 + i, &hello, sizeof(hello)));
    client.Send(burst);
    for (ULONG i = 0; i < 2; ++i)
        EXPECT_EQ(client.Reply(), STATUS_SUCCESS) << "hello " << i;
}

TEST_F(Machine, AConnectionHandsOverABoundedNumberOfThreads) {
    Spawn();
    RawClient client(Folder);
    ASSERT_TRUE(client.Connected);
    auto open = [&](ULONGLONG cookie, ULONGLONG *handle) {
        TvOpenThreadRequest request{cookie};
        client.Send(TvEncodeFrame(TV_FRAME_OPEN_THREAD, (ULONG)cookie, &request, sizeof(request)));
        std::vector<BYTE> part;
        std::optional<NTSTATUS> status = client.Reply(&part);
        if (status == STATUS_SUCCESS && part.size() == sizeof(ULONGLONG))
            std::memcpy(handle, part.data(), sizeof(ULONGLONG));
        return status;
    };
    std::vector<ULONGLONG> handles(16);
    for (ULONGLONG i = 0; i < handles.size(); ++i)
        ASSERT_EQ(open(i + 1, &handles[i]), STATUS_SUCCESS) << i;
    ULONGLONG extra = 0;
    EXPECT_EQ(open(17, &extra), STATUS_INSUFFICIENT_RESOURCES);
    // A stand-in's handle is no file: device requests on it are refused.
    TvDeviceControlRequest control{handles[0], IOCTL_HOST_TEST_ECHO, 0, 0};
    client.Send(TvEncodeFrame(TV_FRAME_DEVICE_CONTROL, 40, &control, sizeof(control)));
    EXPECT_EQ(client.Reply(), STATUS_INVALID_HANDLE);
    // Closing one ends its stand-in and makes room.
    TvHandleRequest close{handles[0]};
    client.Send(TvEncodeFrame(TV_FRAME_CLOSE, 41, &close, sizeof(close)));
    EXPECT_EQ(client.Reply(), STATUS_SUCCESS);
    EXPECT_EQ(open(18, &extra), STATUS_SUCCESS);
}

} // namespace
