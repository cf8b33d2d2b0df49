#include "connection.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "log.h"
#include "nt/kernel.h"
#include "registry_keys.h"

namespace tvhost {
namespace {

// Threads one connection may hand the kernel: each stand-in is a kernel thread of the machine.
constexpr size_t MaxStandIns = 16;
// SimulateSleep holds the machine's PowerLock while it waits, so this also bounds how long one
// request can keep others from it.
constexpr ULONG MaxSleepMilliseconds = 60 * 1000;
// A reply's payload begins with its TvReplyHead, so this much is left for data. Handlers test the
// client's length against it before they allocate a buffer.
constexpr ULONG MaxReplyPart = TV_SOCKET_MAX_PAYLOAD - sizeof(TvReplyHead);

// Rights that change the registry: only Administrators get them, as only they may write
// the machine's keys on Windows.
constexpr ACCESS_MASK RegistryWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC |
                                            WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

// Copied out with memcpy because the bytes need not be aligned for T. T must be trivially
// copyable, and parts.Fixed must hold at least sizeof(T) bytes.
template <typename T> T Fixed(const TvRequestParts &parts) {
    T value;
    std::memcpy(&value, parts.Fixed.data(), sizeof(T));
    return value;
}

// Handles travel as 64-bit numbers. The reverse cast gives the key used in Handles and StandIns,
// so both ways must agree.
HANDLE AsHandle(ULONGLONG value) {
    return (HANDLE)(ULONG_PTR)value;
}

// The client's umask, as Linux shows it for its process, while that process is still the
// user's (its pid taken by another user's process is no answer).
std::optional<mode_t> CreationMaskOf(pid_t pid, uid_t uid) {
    // If the process is gone the file does not open, the loop does not run, and the result is
    // empty.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    std::optional<mode_t> mask;
    bool same = false;
    while (std::getline(status, line)) {
        // The mask is written in octal: "0022" is read as 18. The Uid line has several ids, of
        // which the first, the real one, is compared.
        if (line.rfind("Umask:", 0) == 0)
            mask = (mode_t)std::strtoul(line.c_str() + 6, nullptr, 8);
        else if (line.rfind("Uid:", 0) == 0)
            same = std::strtoul(line.c_str() + 4, nullptr, 10) == uid;
    }
    return same ? mask : std::nullopt;
}

} // namespace

// Takes over the descriptor, which the destructor closes. Nothing is thrown on failure: Identity
// keeps the first failing status, and Serve answers each request with it.
Connection::Connection(int fd, uid_t uid, pid_t pid, MachineContext *machine)
    : Fd(fd), Uid(uid), Machine(machine), Frames(fd) {
    // Decided once, for the life of the connection: root and the user the machine runs as count as
    // administrators.
    Administrator = uid == 0 || uid == machine->MachineUser;
    // The session would come from the client's hello; the protocol carries none, so each
    // Linux user is one logon session.
    tvnt::LogonIdentity identity{(ULONG)uid, 0, Administrator};
    Identity = tvnt::CreateLogonSession(identity, &LogonId);
    // The process is made within the session just created, so LogonId must be filled in first.
    if (NT_SUCCESS(Identity))
        Identity = tvnt::CreateUserProcess(LogonId, &Process);
    // The mask is a refinement: without a pid, or when it cannot be read, the process keeps the
    // one it was created with.
    if (NT_SUCCESS(Identity) && pid > 0) {
        if (std::optional<mode_t> mask = CreationMaskOf(pid, uid))
            tvnt::SetProcessCreationMask(Process, *mask);
    }
    if (!NT_SUCCESS(Identity))
        TVHOST_LOG("no logon for uid %u: 0x%08X", (unsigned)uid, (unsigned)Identity);
}

// Gives up the reference to the process but does not end it; Drop does that. No thread may still
// use Fd by now, since its number can be given to another file as soon as it is closed.
Connection::~Connection() {
    if (Process)
        ObDereferenceObject(Process);
    ::close(Fd);
}

// Shuts the socket down without closing it: a thread blocked on it wakes, while the number stays
// taken and cannot come to mean another file.
void Connection::Stop() {
    ::shutdown(Fd, SHUT_RDWR);
}

TvFrameError Connection::ReadFrame(TvFrame &frame) {
    return Frames.Read(TvFrameReader::Machine, frame);
}

// Handlers run inside the client's process, so the handles they open and use are that process's. A
// handler that leaves it for a while must enter it again before it returns, or the leave here has
// no match.
void Connection::ServeFrame(const TvFrame &frame) {
    if (Process)
        tvnt::EnterUserProcess(Process);
    Serve(frame);
    if (Process)
        tvnt::LeaveUserProcess();
}

// The client is gone: its process ends, as a Windows process's does, so every handle it
// held closes and the requests still pending on them are cancelled at once.
void Connection::Drop() {
    ::shutdown(Fd, SHUT_RDWR); // a stand-in blocked on a write gets out
    // No process was made, so there are no handles to close and nothing to end.
    if (!Process)
        return;
    // Cleanup calls this method too, so the process can be ended a second time after an earlier
    // Drop.
    tvnt::EnterUserProcess(Process);
    tvnt::EndUserProcess(Process);
    tvnt::LeaveUserProcess();
}

// No request of the client runs any more: its stand-ins end and its process has ended.
void Connection::Cleanup() {
    // Comes first, so the client's handles are closed before the threads some of them refer to are
    // ended.
    Drop();
    // Lock is not taken, which is sound only because no request is running any more.
    for (auto &[handle, standIn] : StandIns)
        tvnt::EndStandInThread(standIn->Thread);
    // Freed only after the threads have ended: each thread was given a bare pointer to its
    // StandIn, which ForwardApc uses.
    StandIns.clear();
    Handles.clear();
}

// Sends the head and up to two parts as one frame. information is a number for the client and need
// not equal the length of the parts, as a size query shows.
void Connection::Reply(ULONG sequence, NTSTATUS status, ULONGLONG information, const void *part, size_t partLength,
                       const void *part2, size_t part2Length) {
    TvReplyHead head{status, 0, information};
    std::vector<BYTE> frame = TvEncodeFrame(TV_FRAME_REPLY, sequence, &head, sizeof(head), part, (ULONG)partLength,
                                            part2, (ULONG)part2Length);
    // The frame is built before the lock is taken. Replies and events come from different threads,
    // and without the lock their bytes could mix on the socket.
    std::lock_guard guard(WriteLock);
    TvWriteFrame(Fd, frame);
}

void Connection::SendEvent(const TvEventFrame &event) {
    std::vector<BYTE> frame = TvEncodeFrame(TV_FRAME_EVENT, 0, &event, sizeof(event));
    std::lock_guard guard(WriteLock);
    TvWriteFrame(Fd, frame);
}

// The kind must match too, so a key handle sent with a device request is turned away here before
// any kernel call.
bool Connection::Holds(ULONGLONG handle, HandleKind kind) {
    std::lock_guard guard(Lock);
    auto it = Handles.find(handle);
    return it != Handles.end() && it->second == kind;
}

// Overwrites an entry with the same number, as a handle value can come back once it has been
// closed.
void Connection::Remember(HANDLE handle, HandleKind kind) {
    std::lock_guard guard(Lock);
    Handles[(ULONGLONG)(ULONG_PTR)handle] = kind;
}

// Each handler sends its own reply, on its failure paths too, since the client waits for one with
// its sequence number.
void Connection::Serve(const TvFrame &frame) {
    // Without a logon no request can be served, not even a hello, and the client learns the reason
    // from the status.
    if (!NT_SUCCESS(Identity)) {
        Reply(frame.Header.Sequence, Identity, 0);
        return;
    }
    TvRequestParts parts = TvSplitRequest(frame);
    switch (frame.Header.Type) {
    case TV_FRAME_HELLO:
        return Hello(frame, parts);
    case TV_FRAME_OPEN:
        return Open(frame, parts);
    case TV_FRAME_DEVICE_CONTROL:
        return DeviceControl(frame, parts);
    case TV_FRAME_CLOSE:
        return Close(frame, parts);
    case TV_FRAME_QUERY_VOLUME:
        return QueryVolume(frame, parts);
    case TV_FRAME_OPEN_THREAD:
        return OpenThread(frame, parts);
    case TV_FRAME_REG_OPEN_KEY:
        return RegOpenKey(frame, parts);
    case TV_FRAME_REG_QUERY_VALUE:
        return RegQueryValue(frame, parts);
    case TV_FRAME_REG_SET_VALUE:
        return RegSetValue(frame, parts);
    case TV_FRAME_REG_DELETE_VALUE:
        return RegDeleteValue(frame, parts);
    case TV_FRAME_REG_ENUM_KEY:
        return RegEnumKey(frame, parts);
    case TV_FRAME_REG_DELETE_KEY:
        return RegDeleteKey(frame, parts);
    case TV_FRAME_START_SERVICE:
        return StartService(frame, parts);
    case TV_FRAME_SIMULATE_SLEEP:
        return SimulateSleep(frame, parts);
    case TV_FRAME_SHUTDOWN_SYSTEM:
        return ShutdownSystem(frame, parts);
    // An unknown type is answered as well, so the connection goes on with the next frame.
    default:
        return Reply(frame.Header.Sequence, STATUS_NOT_SUPPORTED, 0);
    }
}

void Connection::Hello(const TvFrame &frame, const TvRequestParts &) {
    TvHelloReply reply{};
    // Packs the two halves into one number: a HighPart of 1 and a LowPart of 0x3E7 give
    // 0x1000003E7.
    reply.LogonId = (ULONGLONG)(ULONG)LogonId.HighPart << 32 | LogonId.LowPart;
    reply.SessionId = 0;
    reply.Administrator = Administrator ? 1 : 0;
    Reply(frame.Header.Sequence, STATUS_SUCCESS, 0, &reply, sizeof(reply));
}

void Connection::Open(const TvFrame &frame, const TvRequestParts &parts) {
    auto request = Fixed<TvOpenRequest>(parts);
    if (parts.Name.empty())
        return Reply(frame.Header.Sequence, STATUS_OBJECT_NAME_INVALID, 0);
    // Unknown dispositions and stray bits are refused before the kernel is asked.
    if (request.Disposition > FILE_MAXIMUM_DISPOSITION || (request.ShareAccess & ~FILE_SHARE_VALID_FLAGS) != 0 ||
        (request.Options & ~FILE_VALID_OPTION_FLAGS) != 0)
        return Reply(frame.Header.Sequence, STATUS_INVALID_PARAMETER, 0);
    // The lengths count bytes, so a name of 12 characters gives 24. The buffer is the request's
    // own memory, not a copy, and has to last until NtCreateFile returns.
    UNICODE_STRING name{(USHORT)(parts.Name.size() * sizeof(WCHAR)), (USHORT)(parts.Name.size() * sizeof(WCHAR)),
                        const_cast<PWCHAR>(reinterpret_cast<const WCHAR *>(parts.Name.data()))};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE handle = nullptr;
    IO_STATUS_BLOCK iosb{};
    // The caller's own mode: the device's security decides, as for a user process.
    NTSTATUS status = NtCreateFile(&handle, request.DesiredAccess, &attributes, &iosb, nullptr, 0, request.ShareAccess,
                                   request.Disposition, request.Options, nullptr, 0);
    if (!NT_SUCCESS(status))
        return Reply(frame.Header.Sequence, status, 0);
    // Must come before the reply: the client may use the handle as soon as it reads it, and Holds
    // would refuse one not yet noted.
    Remember(handle, HandleKind::File);
    ULONGLONG value = (ULONGLONG)(ULONG_PTR)handle;
    // The handle travels as the data part, while iosb.Information tells how the open went, such as
    // whether the file was opened or created.
    Reply(frame.Header.Sequence, status, iosb.Information, &value, sizeof(value));
}

// Reserves a place, creates the thread, opens a handle to it in the client's process, then records
// both. The same handle value is the key in Handles and in StandIns, which lets Close find the
// thread again.
void Connection::OpenThread(const TvFrame &frame, const TvRequestParts &parts) {
    auto request = Fixed<TvOpenThreadRequest>(parts);
    ULONG sequence = frame.Header.Sequence;
    auto standIn = std::make_unique<StandIn>();
    standIn->Owner = this;
    standIn->Cookie = request.Cookie;
    {
        // Requests of one connection run side by side: a stand-in being made counts too.
        std::lock_guard guard(Lock);
        // Both numbers count: with 15 recorded and one still being made, the next request is
        // refused.
        if (StandIns.size() + StandInsStarting >= MaxStandIns)
            return Reply(sequence, STATUS_INSUFFICIENT_RESOURCES, 0);
        ++StandInsStarting;
    }
    HANDLE handle = nullptr;
    // The thread keeps the bare pointer. Moving the unique_ptr into StandIns later does not move
    // the object, so the pointer stays good.
    NTSTATUS status = tvnt::CreateStandInThread(Process, &Connection::ForwardApc, standIn.get(), &standIn->Thread);
    if (NT_SUCCESS(status)) {
        // Opened without the kernel-handle flag, so the handle belongs to the current process,
        // which is the client's.
        status =
            ObOpenObjectByPointer(standIn->Thread, 0, nullptr, THREAD_ALL_ACCESS, *PsThreadType, UserMode, &handle);
        // The thread exists but the client got no handle to it, so it must end before standIn is
        // freed on return.
        if (!NT_SUCCESS(status))
            tvnt::EndStandInThread(standIn->Thread);
    }
    ULONGLONG value = (ULONGLONG)(ULONG_PTR)handle;
    {
        // The place is given back on success and on failure alike. Doing this under the same lock
        // as the insertion keeps the total from dropping in between, which would let one thread
        // too many in.
        std::lock_guard guard(Lock);
        --StandInsStarting;
        if (NT_SUCCESS(status)) {
            Handles[value] = HandleKind::Thread;
            StandIns[value] = std::move(standIn);
        }
    }
    // Replies go out after Lock is released, so a client slow to read does not hold up its other
    // requests.
    if (!NT_SUCCESS(status))
        return Reply(sequence, status, 0);
    Reply(sequence, STATUS_SUCCESS, 0, &value, sizeof(value));
}

// The routine is not called here. Its address and arguments mean something only in the client, so
// they are sent there as plain numbers, with the cookie by which the client named this thread.
void Connection::ForwardApc(PVOID context, PKNORMAL_ROUTINE routine, PVOID normalContext, PVOID argument1,
                            PVOID argument2) {
    auto *standIn = static_cast<StandIn *>(context);
    standIn->Owner->SendEvent(TvEventFrame{standIn->Cookie, (ULONGLONG)(ULONG_PTR)routine,
                                           (ULONGLONG)(ULONG_PTR)normalContext, (ULONGLONG)(ULONG_PTR)argument1,
                                           (ULONGLONG)(ULONG_PTR)argument2});
}

void Connection::DeviceControl(const TvFrame &frame, const TvRequestParts &parts) {
    auto request = Fixed<TvDeviceControlRequest>(parts);
    ULONG sequence = frame.Header.Sequence;
    if (!Holds(request.Handle, HandleKind::File))
        return Reply(sequence, STATUS_INVALID_HANDLE, 0);
    // The client picks this length, so it is tested before the buffer is allocated.
    if (request.OutputLength > MaxReplyPart)
        return Reply(sequence, STATUS_INVALID_PARAMETER, 0);
    // A copy, since parts cannot be changed and the call takes a pointer to writable memory.
    std::vector<BYTE> input = parts.Data;
    std::vector<BYTE> output(request.OutputLength);
    // A system call of the client's process: the handle is held to the access the code
    // needs and the driver sees a user-mode request.
    IO_STATUS_BLOCK iosb{};
    NTSTATUS status = NtDeviceIoControlFile(AsHandle(request.Handle), nullptr, nullptr, nullptr, &iosb, request.Code,
                                            input.empty() ? nullptr : input.data(), (ULONG)input.size(),
                                            output.empty() ? nullptr : output.data(), request.OutputLength);
    ULONG_PTR information = iosb.Information;
    // Tests for errors only. A warning such as STATUS_BUFFER_OVERFLOW still comes with data the
    // client needs, and goes on to the reply below.
    if (NT_ERROR(status))
        return Reply(sequence, status, information);
    // A size query reports more than its (empty) buffer holds: the count goes back as the
    // driver gave it, the bytes only as far as the buffer reaches.
    ULONGLONG carried = std::min<ULONGLONG>(information, request.OutputLength);
    Reply(sequence, status, information, output.data(), (size_t)carried);
}

void Connection::QueryVolume(const TvFrame &frame, const TvRequestParts &parts) {
    auto request = Fixed<TvQueryVolumeRequest>(parts);
    ULONG sequence = frame.Header.Sequence;
    if (!Holds(request.Handle, HandleKind::File))
        return Reply(sequence, STATUS_INVALID_HANDLE, 0);
    if (request.Capacity > MaxReplyPart)
        return Reply(sequence, STATUS_INVALID_PARAMETER, 0);
    // The classes run from FileFsVolumeInformation up to, but not including, the maximum; a number
    // outside that range is refused before it is cast to the enum.
    if (request.InformationClass < FileFsVolumeInformation || request.InformationClass >= FileFsMaximumInformation)
        return Reply(sequence, STATUS_INVALID_INFO_CLASS, 0);
    std::vector<BYTE> record(request.Capacity);
    IO_STATUS_BLOCK iosb{};
    NTSTATUS status =
        NtQueryVolumeInformationFile(AsHandle(request.Handle), &iosb, record.empty() ? nullptr : record.data(),
                                     request.Capacity, (FS_INFORMATION_CLASS)request.InformationClass);
    if (NT_ERROR(status))
        return Reply(sequence, status, 0);
    // Unlike in DeviceControl, the count reported is cut to the buffer as well, so it equals the
    // bytes sent.
    ULONGLONG information = std::min<ULONGLONG>(iosb.Information, request.Capacity);
    Reply(sequence, status, information, record.data(), (size_t)information);
}

// Takes handles of every kind. The tables are changed under Lock, while the slower work of closing
// and ending a thread happens after it is released.
void Connection::Close(const TvFrame &frame, const TvRequestParts &parts) {
    auto request = Fixed<TvHandleRequest>(parts);
    bool held;
    std::unique_ptr<StandIn> standIn;
    {
        std::lock_guard guard(Lock);
        // Erasing decides who closes: of two requests for the same handle only one finds it. It
        // must also precede ZwClose, since the number may be reused right after, and a later erase
        // would remove another request's new entry.
        held = Handles.erase(request.Handle) != 0;
        if (auto it = StandIns.find(request.Handle); it != StandIns.end()) {
            standIn = std::move(it->second);
            StandIns.erase(it);
        }
    }
    NTSTATUS status = held ? ZwClose(AsHandle(request.Handle)) : STATUS_INVALID_HANDLE;
    // Ended after its handle is closed. The StandIn itself is freed when this method returns, by
    // which time the thread no longer needs it.
    if (standIn)
        tvnt::EndStandInThread(standIn->Thread);
    Reply(frame.Header.Sequence, status, 0);
}

void Connection::RegOpenKey(const TvFrame &frame, const TvRequestParts &parts) {
    auto request = Fixed<TvRegOpenKeyRequest>(parts);
    ULONG sequence = frame.Header.Sequence;
    // A parent of 0 means the name stands on its own, which is why it must not be empty then.
    if (request.Parent != 0 && !Holds(request.Parent, HandleKind::Key))
        return Reply(sequence, STATUS_INVALID_HANDLE, 0);
    if ((request.Options & ~(ULONG)REG_OPTION_VOLATILE) != 0 || request.Create > 1 ||
        (request.Parent == 0 && parts.Name.empty()))
        return Reply(sequence, STATUS_INVALID_PARAMETER, 0);
    // The request is refused as a whole, not cut down to the rights a user may have: KEY_READ
    // passes, KEY_READ with KEY_SET_VALUE does not. The later registry requests test only the kind
    // of the handle, so this is where a user's rights are decided.
    if (!Administrator && (request.Create || (request.DesiredAccess & RegistryWriteRights)))
        return Reply(sequence, STATUS_ACCESS_DENIED, 0);
    HANDLE key = nullptr;
    ULONG disposition = 0;
    NTSTATUS status = OpenKey(AsHandle(request.Parent), parts.Name, request.DesiredAccess, request.Create != 0,
                              request.Options, &key, &disposition);
    if (!NT_SUCCESS(status))
        return Reply(sequence, status, 0);
    Remember(key, HandleKind::Key);
    // The disposition tells the client whether the key was created or was there already.
    TvRegOpenKeyReply reply{(ULONGLONG)(ULONG_PTR)key, disposition};
    Reply(sequence, status, 0, &reply, sizeof(reply));
}

void Connection::RegQueryValue(const TvFrame &frame, const TvRequestParts &parts) {
    auto request = Fixed<TvRegQueryValueRequest>(parts);
    if (!Holds(request.Key, HandleKind::Key))
        return Reply(frame.Header.Sequence, STATUS_INVALID_HANDLE, 0);
    // A capacity that is too large is lowered, not refused. The reply's own fixed part comes out
    // of the same payload, so its size is taken off too.
    ULONG capacity = std::min<ULONG>(request.Capacity, MaxReplyPart - sizeof(TvRegQueryValueReply));
    KeyValue value;
    NTSTATUS status = QueryValue(AsHandle(request.Key), parts.Name, capacity, &value);
    if (!NT_SUCCESS(status))
        return Reply(frame.Header.Sequence, status, 0);
    TvRegQueryValueReply reply{value.Type, value.FullLength};
    Reply(frame.Header.Sequence, status, 0, &reply, sizeof(reply), value.Data.data(), value.Data.size());
}

// Does not look at Administrator: the right to write was settled when RegOpenKey gave out the
// handle.
void Connection::RegSetValue(const TvFrame &frame, const TvRequestParts &parts) {
    auto request = Fixed<TvRegSetValueRequest>(parts);
    if (!Holds(request.Key, HandleKind::Key))
        return Reply(frame.Header.Sequence, STATUS_INVALID_HANDLE, 0);
    // REG_QWORD, 11, is the highest of the predefined types, so 0 to 11 pass.
    if (request.Type > REG_QWORD)
        return Reply(frame.Header.Sequence, STATUS_INVALID_PARAMETER, 0);
    NTSTATUS status =
        SetValue(AsHandle(request.Key), parts.Name, request.Type, parts.Data.data(), (ULONG)parts.Data.size());
    Reply(frame.Header.Sequence, status, 0);
}

void Connection::RegDeleteValue(const TvFrame &frame, const TvRequestParts &parts) {
    auto request = Fixed<TvRegDeleteValueRequest>(parts);
    if (!Holds(request.Key, HandleKind::Key))
        return Reply(frame.Header.Sequence, STATUS_INVALID_HANDLE, 0);
    Reply(frame.Header.Sequence, DeleteValue(AsHandle(request.Key), parts.Name), 0);
}

// The client walks the subkeys by sending one index after another; each request stands alone and
// no position is kept here.
void Connection::RegEnumKey(const TvFrame &frame, const TvRequestParts &parts) {
    auto request = Fixed<TvRegEnumKeyRequest>(parts);
    if (!Holds(request.Key, HandleKind::Key))
        return Reply(frame.Header.Sequence, STATUS_INVALID_HANDLE, 0);
    std::u16string name;
    NTSTATUS status = SubkeyName(AsHandle(request.Key), request.Index, &name);
    if (!NT_SUCCESS(status))
        return Reply(frame.Header.Sequence, status, 0);
    // The length is in bytes and leaves out a terminator: a name of 5 characters is sent as 10
    // bytes.
    Reply(frame.Header.Sequence, status, 0, name.data(), name.size() * sizeof(char16_t));
}

// The key's handle was opened with DELETE, which only Administrators are given.
void Connection::RegDeleteKey(const TvFrame &frame, const TvRequestParts &parts) {
    auto request = Fixed<TvHandleRequest>(parts);
    if (!Holds(request.Handle, HandleKind::Key))
        return Reply(frame.Header.Sequence, STATUS_INVALID_HANDLE, 0);
    // Deletes the key but not the handle, which stays in Handles until the client closes it.
    Reply(frame.Header.Sequence, ZwDeleteKey(AsHandle(request.Handle)), 0);
}

void Connection::StartService(const TvFrame &frame, const TvRequestParts &parts) {
    if (!Administrator)
        return Reply(frame.Header.Sequence, STATUS_ACCESS_DENIED, 0);
    // Drivers start in the System process, as the service manager starts them.
    tvnt::LeaveUserProcess();
    NTSTATUS status = Machine->Services->Start(parts.Name);
    // Entered again whether or not the start succeeded, since ServeFrame leaves the process after
    // this method returns.
    tvnt::EnterUserProcess(Process);
    Reply(frame.Header.Sequence, status, 0);
}

void Connection::SimulateSleep(const TvFrame &frame, const TvRequestParts &parts) {
    auto request = Fixed<TvSimulateSleepRequest>(parts);
    if (!Administrator)
        return Reply(frame.Header.Sequence, STATUS_ACCESS_DENIED, 0);
    if (request.SleepMilliseconds > MaxSleepMilliseconds)
        return Reply(frame.Header.Sequence, STATUS_INVALID_PARAMETER, 0);
    // The sleep concerns the whole machine, so the flush and the power notices run outside the
    // client's process.
    tvnt::LeaveUserProcess();
    {
        // The lock belongs to the machine, not to the connection: a second sleep, from any client,
        // waits until this one has woken.
        std::lock_guard guard(Machine->PowerLock);
        TVHOST_LOG("simulated sleep for %u ms", (unsigned)request.SleepMilliseconds);
        tvnt::FlushAllDrives(); // what the drives' drivers hold reaches the volumes first
        tvnt::PoNotifySystemSleep(TRUE);
        LARGE_INTEGER interval;
        // A negative interval is relative to now, in units of 100 ns: 5000 ms gives -50,000,000.
        // The cast comes before the minus sign, as negating the unsigned value would wrap round.
        interval.QuadPart = -(LONGLONG)request.SleepMilliseconds * 10000;
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
        tvnt::PoNotifySystemSleep(FALSE);
        TVHOST_LOG("woke");
    }
    tvnt::EnterUserProcess(Process);
    // Sent only after waking, so the client's request lasts as long as the sleep does.
    Reply(frame.Header.Sequence, STATUS_SUCCESS, 0);
}

void Connection::ShutdownSystem(const TvFrame &frame, const TvRequestParts &parts) {
    auto request = Fixed<TvShutdownSystemRequest>(parts);
    // The status differs from the other handlers' because shutting down is a matter of a privilege
    // on Windows, not of access to an object.
    if (!Administrator)
        return Reply(frame.Header.Sequence, STATUS_PRIVILEGE_NOT_HELD, 0);
    if (request.Action != TV_SHUTDOWN_REBOOT)
        return Reply(frame.Header.Sequence, STATUS_NOT_SUPPORTED, 0);
    TVHOST_LOG("restart asked by user %u", (unsigned)Uid);
    // Sent before the restart is set off, as the shutdown that follows may end this connection
    // before a later reply got out.
    Reply(frame.Header.Sequence, STATUS_SUCCESS, 0);
    // The machine's signal thread runs the shutdown, and the restart after it.
    Machine->RestartRequested = true;
    ::kill(::getpid(), MachineRestartSignal);
}

} // namespace tvhost
