// Boots the kernel on a state folder of its own with a fast clock, starts a stand-in port
// driver (its control device takes the engine's registration and nothing else) and then
// the engine itself through its driver entry, and talks to the control device as the
// kernel or as a user process of a logon session. A test can restart the engine or reboot
// the whole kernel on the same folder. Fails the test on pool left behind.
#pragma once

#include <gtest/gtest.h>

#include <ntddk.h>
#include <nt/kernel.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "byte_sizes.h"
#include "startup/engine_globals.h"
#include "letters/letters.h"
#include "protocol/bit_words.h"
#include "protocol/control_codes.h"
#include "protocol/port_interface.h"
#include "protocol/records.h"
#include "volume/volume_handles.h"
#include "wait_for.h"

// A small port driver answers each request it handles with success, so the engine can start and
// register without a real port. EngineDriverTest boots the kernel, loads that driver and then the
// engine, and unloads them in reverse order before the pool check. Its helpers pack requests into
// byte vectors, send them through Control as the kernel or ControlAs as a user process, and unpack
// the ControlReply. The booted_, port_ and engine_ members record what is running, so the stop
// calls can be repeated and mixed with restarts.
inline NTSTATUS StandInComplete(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// IoDeleteDevice takes the device off the driver's list, so DeviceObject moves on to the next one
// and the loop ends when the list is empty.
inline VOID StandInUnload(PDRIVER_OBJECT driver) {
    while (driver->DeviceObject != nullptr) {
        IoDeleteDevice(driver->DeviceObject);
    }
}

// "\Device\TellvaneDisk" that accepts the registration of the engine's callbacks.
inline NTSTATUS StandInPortEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, TV_PORT_DEVICE_NAME);
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_CONTROLLER, 0, FALSE, &device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    driver->MajorFunction[IRP_MJ_CREATE] = StandInComplete;
    driver->MajorFunction[IRP_MJ_CLEANUP] = StandInComplete;
    driver->MajorFunction[IRP_MJ_CLOSE] = StandInComplete;
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = StandInComplete;
    driver->DriverUnload = StandInUnload;
    // Cleared after the dispatch table is filled, because a device that still carries
    // DO_DEVICE_INITIALIZING cannot be opened.
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

// A logon session with one user process; requests run on a thread of that process, as
// the machine runs a client's.
struct EngineCaller {
    LUID LogonId{};
    PEPROCESS Process = nullptr;
    ULONG Uid = 0;

    // The session comes first because the process is created in it. The checks are EXPECT, as the
    // ASSERT forms return from the function and cannot be used in a constructor.
    EngineCaller(ULONG uid, bool administrator) : Uid(uid) {
        EXPECT_EQ(tvnt::CreateLogonSession({uid, 1, administrator}, &LogonId), STATUS_SUCCESS);
        EXPECT_EQ(tvnt::CreateUserProcess(LogonId, &Process), STATUS_SUCCESS);
    }
    // Process is still null if its creation failed. The process reference is dropped before the
    // session it belongs to is ended.
    ~EngineCaller() {
        if (Process != nullptr) {
            ObDereferenceObject(Process);
        }
        tvnt::EndLogonSession(LogonId);
    }
    EngineCaller(const EngineCaller &) = delete;
    EngineCaller &operator=(const EngineCaller &) = delete;

    std::u16string Sid() const {
        UCHAR sid[SECURITY_MAX_SID_SIZE];
        EXPECT_EQ(tvnt::BuildUserSid(Uid, sid, sizeof(sid)), STATUS_SUCCESS);
        UNICODE_STRING text = {};
        // TRUE makes the routine allocate the text buffer, so the characters are copied into the
        // result before RtlFreeUnicodeString gives it back.
        EXPECT_EQ(RtlConvertSidToUnicodeString(&text, sid, TRUE), STATUS_SUCCESS);
        std::u16string result(text.Buffer, text.Length / 2);
        RtlFreeUnicodeString(&text);
        return result;
    }
};

// One control request and what came back.
struct ControlReply {
    // Starts as a failure so that a reply nobody filled in cannot pass for a success.
    NTSTATUS Status = STATUS_UNSUCCESSFUL;
    ULONG_PTR Information = 0;
    std::vector<UCHAR> Output;
};

// One kernel lives from SetUp to TearDown unless the test reboots it. The state folder outlives
// each of those kernels, which is what lets a test check what persists.
class EngineDriverTest : public ::testing::Test {
public:
    // start: the stand-in port driver and the engine start with the kernel.
    explicit EngineDriverTest(double clockRate = 50.0, bool start = true) : clockRate_(clockRate), start_(start) {}

    void SetUp() override {
        char pattern[] = "/tmp/tv-engine-driver-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // mkdtemp replaces the X characters in the array itself, so the real name can be taken
        // only after the call.
        folder_ = pattern;
        // Users walk through it to the images the tests give them.
        chmod(folder_.c_str(), 0755);
        std::filesystem::create_directories(folder_ + "/state");
        BootKernel();
        // Without start the kernel runs alone, which gives a test the chance to write options
        // before it calls StartPort and StartEngine itself.
        if (start_) {
            StartPort();
            StartEngine();
        }
    }
    // The kernel stops before its folder is removed. If the test has already stopped it,
    // StopKernel returns at once.
    void TearDown() override {
        StopKernel();
        std::filesystem::remove_all(folder_);
    }

    void BootKernel() {
        tvnt::BootOptions options;
        options.StateFolder = folder_ + "/state";
        options.ClockRate = clockRate_;
        ASSERT_EQ(tvnt::Boot(options), STATUS_SUCCESS);
        // Set only once the boot has succeeded, so StopKernel does not shut down a kernel that
        // never came up.
        booted_ = true;
    }
    void StartPort() {
        ASSERT_EQ(tvnt::IoLoadDriver(u"TvPortStandIn", StandInPortEntry, nullptr, &port_), STATUS_SUCCESS);
    }
    // A test of a refused start passes the status it expects; the load is then checked against
    // that status instead of success.
    void StartEngine(NTSTATUS expected = STATUS_SUCCESS) {
        ASSERT_EQ(tvnt::IoLoadDriver(u"TvEngine", EngDriverEntry,
                                     u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TvEngine", &engine_),
                  expected);
        if (engine_ != nullptr) {
            // Loading the driver is not the end of its startup, so this waits without a time limit
            // until startupDone is signalled. Without it a test could send requests to an engine
            // still starting.
            KeWaitForSingleObject(&EngState.startupDone, Executive, KernelMode, FALSE, nullptr);
        }
    }
    // Clearing the pointer makes a second call do nothing, so StopKernel can call this even after
    // a test has stopped the engine itself.
    void StopEngine() {
        if (engine_ != nullptr) {
            tvnt::IoUnloadDriver(engine_);
            engine_ = nullptr;
        }
    }
    // The machine's stop: shutdown requests to the volumes, drivers unload, kernel stops.
    void StopKernel() {
        if (!booted_) {
            return;
        }
        // The shutdown requests must go out while the drivers are still loaded to receive them.
        tvnt::IoRunSystemShutdown();
        StopEngine();
        // The port driver goes after the engine, the reverse of the start order, so it is there
        // for as long as the engine runs.
        if (port_ != nullptr) {
            tvnt::IoUnloadDriver(port_);
            port_ = nullptr;
        }
        // Shutdown returns the number of pool blocks still allocated. It has to follow both
        // unloads, or memory the drivers would still free would count as leaked.
        EXPECT_EQ(tvnt::Shutdown(), 0u) << "pool blocks leaked";
        booted_ = false;
    }
    // Starts the port driver and the engine even if the fixture was built with start set to false.
    void Reboot() {
        StopKernel();
        BootKernel();
        StartPort();
        StartEngine();
    }
    // Only the engine goes down and up; the kernel and the port driver keep running, unlike in
    // Reboot.
    void RestartEngine() {
        StopEngine();
        StartEngine();
    }

    // --- the service key, as an administrator would set it between starts ---

    static HANDLE OpenKey(const char16_t *path) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, path);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        HANDLE key = nullptr;
        // ZwCreateKey opens the key if it exists and creates it otherwise, so options can be set
        // before anything else has made the key. The caller closes the returned handle.
        EXPECT_EQ(ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr),
                  STATUS_SUCCESS);
        return key;
    }
    static constexpr const char16_t *kOptions =
        u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TvEngine\\Options";
    static constexpr const char16_t *kAuto =
        u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TvEngine\\Options\\Auto";

    static void SetOption(const char16_t *name, ULONG type, const void *data, ULONG size,
                          const char16_t *key = kOptions) {
        HANDLE handle = OpenKey(key);
        UNICODE_STRING value;
        RtlInitUnicodeString(&value, name);
        // The size is in bytes and the data is stored as given, so a string value needs its size
        // counted in bytes. The cast is there because the parameter is not const.
        EXPECT_EQ(ZwSetValueKey(handle, &value, 0, type, const_cast<void *>(data), size), STATUS_SUCCESS);
        ZwClose(handle);
    }
    static void DeleteOption(const char16_t *name) {
        HANDLE handle = OpenKey(kOptions);
        UNICODE_STRING value;
        RtlInitUnicodeString(&value, name);
        // The status is ignored, so deleting an option that was never set does not fail the test.
        ZwDeleteValueKey(handle, &value);
        ZwClose(handle);
    }

    // --- requests ---

    static ControlReply Send(HANDLE control, ULONG code, const std::vector<UCHAR> &input, ULONG outputLength) {
        ControlReply reply;
        // Filled with 0xCD so that bytes the driver did not write stand out. Output keeps the
        // requested length whatever comes back; Information tells how many bytes were returned.
        reply.Output.assign(outputLength, 0xCD);
        IO_STATUS_BLOCK io = {};
        // No event is passed because the callers open the device for synchronous I/O, so the
        // request has finished when the call returns. Empty vectors are sent as null pointers with
        // length 0.
        reply.Status = ZwDeviceIoControlFile(
            control, nullptr, nullptr, nullptr, &io, code, input.empty() ? nullptr : const_cast<UCHAR *>(input.data()),
            (ULONG)input.size(), reply.Output.empty() ? nullptr : reply.Output.data(), outputLength);
        reply.Information = io.Information;
        return reply;
    }

    // As the kernel (the System process).
    static ControlReply Control(ULONG code, const std::vector<UCHAR> &input = {}, ULONG outputLength = 0) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, TV_CONTROL_DEVICE_NAME);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        IO_STATUS_BLOCK io = {};
        HANDLE control = nullptr;
        ControlReply reply;
        reply.Status =
            ZwCreateFile(&control, GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
        // A failed open is returned as the reply's status with no output, so for the caller it
        // looks like a refused request.
        if (!NT_SUCCESS(reply.Status)) {
            return reply;
        }
        reply = Send(control, code, input, outputLength);
        ZwClose(control);
        return reply;
    }

    // As the caller's user process: the open goes through the device's security, as
    // "\\.\TellvaneVolume" does for a program.
    static ControlReply ControlAs(EngineCaller &caller, ULONG code, const std::vector<UCHAR> &input = {},
                                  ULONG outputLength = 0) {
        ControlReply reply;
        // A separate thread enters the user process, so the test's own thread keeps its identity.
        // The join before the return makes it sound to capture the locals by reference.
        std::thread([&] {
            EXPECT_EQ(tvnt::EnterUserProcess(caller.Process), STATUS_SUCCESS);
            UNICODE_STRING name;
            RtlInitUnicodeString(&name, TV_CONTROL_LINK_NAME);
            OBJECT_ATTRIBUTES attributes;
            // Without OBJ_KERNEL_HANDLE the handle belongs to the user process, so it is used and
            // closed on this thread before the thread leaves that process.
            InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
            IO_STATUS_BLOCK io = {};
            HANDLE control = nullptr;
            reply.Status =
                NtCreateFile(&control, GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
            if (NT_SUCCESS(reply.Status)) {
                reply = Send(control, code, input, outputLength);
                ZwClose(control);
            }
            tvnt::LeaveUserProcess();
        }).join();
        return reply;
    }

    // --- records ---

    template <typename T> static std::vector<UCHAR> Bytes(const T &record) {
        std::vector<UCHAR> bytes(sizeof(T));
        std::memcpy(bytes.data(), &record, sizeof(T));
        return bytes;
    }
    // The old size is kept as the write position before the vector grows. The length test keeps
    // memcpy from being called for an empty piece, whose data pointer may be null.
    static void Append(std::vector<UCHAR> *bytes, const void *data, size_t length) {
        size_t at = bytes->size();
        bytes->resize(at + length);
        if (length != 0)
            std::memcpy(bytes->data() + at, data, length);
    }
    static void Append(std::vector<UCHAR> *bytes, const std::u16string &text) {
        for (char16_t c : text) { // little-endian, as the records hold text
            bytes->push_back(UCHAR(c & 0xFF));
            bytes->push_back(UCHAR(c >> 8));
        }
    }
    // Copying instead of casting allows any offset, aligned or not. There is no bounds check:
    // offset plus sizeof(T) must lie within the bytes.
    template <typename T> static T Read(const std::vector<UCHAR> &bytes, size_t offset = 0) {
        T value;
        std::memcpy(&value, bytes.data() + offset, sizeof(T));
        return value;
    }

    // "\??\C:\..." of a host path.
    static std::u16string NtPath(const std::string &host) {
        std::u16string path = u"\\??\\C:";
        for (char c : host) {
            path.push_back(c == '/' ? u'\\' : (char16_t)c);
        }
        return path;
    }

    static std::vector<UCHAR> MemoryVolumeRequest(ULONGLONG size, ULONG flags, ULONG spec = 0,
                                                  const std::u16string &path = u"", const std::string &label = "") {
        // The layout is head, path, label, then two zero bytes that neither length counts.
        // PathLength is in bytes, so a path of 10 characters gives 20, while a label of 4
        // characters gives 4. The path comes before the label here, the opposite of
        // AutoVolumeRecord.
        TvCreateMemoryVolumeRequest head = {};
        head.VolumeSize = size;
        head.MountFlags = flags;
        head.FormatSpec = spec;
        head.LabelLength = (USHORT)label.size();
        head.PathLength = (USHORT)(path.size() * 2);
        std::vector<UCHAR> bytes = Bytes(head);
        Append(&bytes, path);
        Append(&bytes, label.data(), label.size());
        bytes.push_back(0);
        bytes.push_back(0);
        return bytes;
    }

    // A memory volume made through the control device; its handle, or 0.
    static TvVolumeHandle CreateVolume(ULONGLONG size = 8ull << 20, ULONG flags = 0x8 | 0x800) {
        ControlReply reply = Control(IOCTL_TV_CREATE_MEMORY_VOLUME, MemoryVolumeRequest(size, flags), 16);
        EXPECT_EQ(reply.Status, STATUS_SUCCESS);
        EXPECT_EQ(reply.Information, 16u);
        // The request has two results: the status of the control call, and the status inside the
        // returned record that tells how the creation went. Both must be success for the handle to
        // count.
        auto result = Read<TvCreateResult>(reply.Output);
        EXPECT_EQ(result.Status, STATUS_SUCCESS);
        return result.Handle;
    }

    static std::vector<TvVolumeHandle> ListVolumes() {
        // Called without an output buffer, the request still succeeds and reports the bytes needed
        // in Information. At 8 bytes a handle, 24 bytes mean three volumes.
        ControlReply size = Control(IOCTL_TV_ENUM_VOLUMES);
        EXPECT_EQ(size.Status, STATUS_SUCCESS);
        std::vector<TvVolumeHandle> handles(size.Information / 8);
        if (!handles.empty()) {
            ControlReply list = Control(IOCTL_TV_ENUM_VOLUMES, {}, (ULONG)size.Information);
            EXPECT_EQ(list.Status, STATUS_SUCCESS);
            // The vector was sized by the first call, so no volume may be created between the two
            // calls.
            std::memcpy(handles.data(), list.Output.data(), list.Information);
        }
        return handles;
    }

    // Expects success, so a test of a refused unmount has to send the request through Control
    // itself.
    static void Unmount(TvVolumeHandle handle, UCHAR force = 1) {
        TvUnmountRequest request = {handle, force};
        EXPECT_EQ(Control(IOCTL_TV_UNMOUNT, Bytes(request)).Status, STATUS_SUCCESS);
    }

    static TvVolumeInfo Query(TvVolumeHandle handle) {
        ControlReply reply = Control(IOCTL_TV_QUERY_VOLUME, Bytes(handle), sizeof(TvVolumeInfo));
        EXPECT_EQ(reply.Status, STATUS_SUCCESS);
        return Read<TvVolumeInfo>(reply.Output);
    }

    // Reads or writes data->size() bytes at offset of the volume through its device.
    static NTSTATUS VolumeTransfer(TvVolumeHandle volume, bool write, ULONGLONG offset, std::vector<UCHAR> *data) {
        // A failure here is returned, not checked, so a test can use this with a handle it expects
        // to be refused.
        ControlReply name = Control(IOCTL_TV_GET_DEVICE_NAME, Bytes(volume), 256);
        if (!NT_SUCCESS(name.Status)) {
            return name.Status;
        }
        // The reply is a 16-bit byte length followed by the name's UTF-16 text at offset 2. A
        // length of 44 therefore means 22 characters, and the 256-byte buffer has room for 127.
        std::u16string device((const char16_t *)(name.Output.data() + 2), Read<USHORT>(name.Output) / 2);
        return NamedTransfer(device, write, offset, data);
    }

    // Reads or writes at offset of a device or drive by name ("\\GLOBAL??\\F:").
    static NTSTATUS NamedTransfer(const std::u16string &path, bool write, ULONGLONG offset, std::vector<UCHAR> *data) {
        std::u16string copy = path;
        UNICODE_STRING text = {(USHORT)(copy.size() * 2), (USHORT)(copy.size() * 2), copy.data()};
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        IO_STATUS_BLOCK io = {};
        HANDLE file = nullptr;
        // Both directions open for reading and writing, so a device that refuses write access
        // fails here even when the caller only wants to read.
        NTSTATUS status =
            ZwCreateFile(&file, GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        LARGE_INTEGER at;
        at.QuadPart = (LONGLONG)offset;
        // The vector's size sets the transfer length, so a reader must size it beforehand. It is
        // not shrunk after a short read, and only the status is handed back.
        status =
            write ? ZwWriteFile(file, nullptr, nullptr, nullptr, &io, data->data(), (ULONG)data->size(), &at, nullptr)
                  : ZwReadFile(file, nullptr, nullptr, nullptr, &io, data->data(), (ULONG)data->size(), &at, nullptr);
        ZwClose(file);
        return status;
    }

    // An auto-volume record: the head, the label, the path, the folders.
    static std::vector<UCHAR> AutoVolumeRecord(WCHAR letter, ULONG flags, ULONGLONG size,
                                               const std::u16string &path = u"", const std::string &label = "",
                                               ULONG fileSystem = 0, ULONG properties = 0) {
        // Zeroed first, so the fields not set below go out as 0.
        TvAutoVolumeRecord head = {};
        head.DriveLetter = letter;
        head.MountFlags = flags;
        head.VolumeSize = size;
        head.FileSystem = fileSystem;
        head.Properties = properties;
        head.LabelLength = (USHORT)label.size();
        head.PathLength = (USHORT)(path.size() * 2);
        std::vector<UCHAR> bytes = Bytes(head);
        // The label precedes the path in this record. Swapping the two appends would make a reader
        // that follows the lengths in the head cut the text in the wrong places.
        Append(&bytes, label.data(), label.size());
        Append(&bytes, path);
        return bytes;
    }

    // The stored auto volumes: letter and the record as listed.
    static std::vector<std::vector<UCHAR>> AutoVolumes() {
        ControlReply size = Control(IOCTL_TV_GET_AUTO_VOLUMES);
        EXPECT_EQ(size.Status, STATUS_SUCCESS);
        ControlReply list = Control(IOCTL_TV_GET_AUTO_VOLUMES, {}, (ULONG)size.Information);
        EXPECT_EQ(list.Status, STATUS_SUCCESS);
        std::vector<std::vector<UCHAR>> records;
        // The list starts with a 32-bit count, and the records follow it back to back from offset
        // 4.
        ULONG count = Read<ULONG>(list.Output);
        size_t at = sizeof(ULONG);
        for (ULONG i = 0; i < count; ++i) {
            auto head = Read<TvAutoVolumeRecord>(list.Output, at);
            // Records vary in length, so each one's head is read first and its size worked out
            // from it. If the first takes 60 bytes, the second starts at 64.
            size_t length = (size_t)TvAutoVolumeRecordSize(head);
            records.emplace_back(list.Output.begin() + (long)at, list.Output.begin() + (long)(at + length));
            at += length;
        }
        return records;
    }

    std::string folder_;
    double clockRate_;
    bool start_;
    bool booted_ = false;
    // Null while the driver is not loaded; the stop functions go by this and by engine_ to decide
    // what to unload.
    PDRIVER_OBJECT port_ = nullptr;
    PDRIVER_OBJECT engine_ = nullptr;
};
