// The in-process road. Every request runs on the caller's own thread, which enters the
// user process for the call, so the kernel sees a user of the caller's logon session and
// the handles land in that process's table.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "ntddk.h"
#include "nt/kernel.h"
#include "tvwin32/inproc_kernel.h"
#include "tvwin32/transport.h"

namespace tvwin32 {
namespace {

// The road is gone (the kernel's own name for a closed connection).
constexpr NTSTATUS StatusPipeBroken = (NTSTATUS)0xC000014BL;

// Runs the calling thread inside the user process for one call.
class UserScope {
public:
    // Pairs with the destructor so that the thread leaves the process on every way out of a scope,
    // early returns included. The methods below open a scope only once they hold a non-null
    // process.
    explicit UserScope(PEPROCESS process) { tvnt::EnterUserProcess(process); }
    ~UserScope() { tvnt::LeaveUserProcess(); }
    UserScope(const UserScope &) = delete;
    UserScope &operator=(const UserScope &) = delete;
};

class InProcessTransport;

// A thread of this process handed to the kernel, and its stand-in in the user process.
struct InProcessThread {
    InProcessTransport *Road = nullptr;
    // Chosen by the caller of OpenThread and handed back as the first argument of the event sink;
    // this code does not interpret it.
    ULONGLONG Cookie = 0;
    PETHREAD StandIn = nullptr;
};

// Each request takes the process pointer under Lock, enters that process through a UserScope and
// calls the kernel directly on the same thread. Lock covers only the bookkeeping and is released
// before the kernel is entered. A null Process is the one sign that the road has ended.
class InProcessTransport : public Transport {
public:
    // Takes over the caller's reference to the process; End gives it back.
    InProcessTransport(PEPROCESS process, const CallerInfo &caller) : Process(process), Caller(caller) {}

    ~InProcessTransport() override { End(); }

    // Closes what is still open and lets the process go; later calls fail as on a broken road.
    void End() {
        // The maps and the process are moved into locals under Lock and torn down after it is
        // released, because Forward takes the same Lock. A second End, such as the destructor's
        // after StopInProcessKernel, finds an empty map and a null process and does nothing.
        std::map<ULONGLONG, std::unique_ptr<InProcessThread>> threads;
        PEPROCESS process;
        {
            std::lock_guard lock(Lock);
            threads.swap(Threads);
            Handles.clear();
            process = Process;
            Process = nullptr;
        }
        for (auto &[handle, thread] : threads)
            tvnt::EndStandInThread(thread->StandIn);
        if (!process)
            return;
        {
            // The inner block makes the thread leave the process before the reference below is
            // dropped; otherwise LeaveUserProcess would run after the object may be gone.
            UserScope user(process);
            tvnt::EndUserProcess(process);
        }
        ObDereferenceObject(process);
    }

    bool Broken() const override {
        std::lock_guard lock(Lock);
        return Process == nullptr;
    }

    NTSTATUS Open(const std::u16string &ntPath, ULONG desiredAccess, ULONG shareAccess, ULONG disposition,
                  ULONG options, ULONGLONG *handle) override {
        // UNICODE_STRING counts bytes in a USHORT, and the largest even value is 0xFFFE. A path of
        // 32767 characters is 65534 bytes and passes; one more makes 65536, which the cast below
        // would cut to 0.
        if (ntPath.size() * sizeof(WCHAR) > 0xFFFE)
            return STATUS_OBJECT_NAME_INVALID;
        UNICODE_STRING name;
        // The name borrows the caller's characters without copying, so ntPath has to stay
        // unchanged until NtCreateFile returns. The length is counted, so no terminator is relied
        // on.
        name.Buffer = const_cast<PWSTR>(ntPath.data());
        name.Length = name.MaximumLength = (USHORT)(ntPath.size() * sizeof(WCHAR));
        OBJECT_ATTRIBUTES attributes;
        // Without OBJ_KERNEL_HANDLE the new handle goes into the table of the process the thread
        // has entered, which is why the create call sits inside the UserScope.
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        IO_STATUS_BLOCK iosb{};
        HANDLE opened = nullptr;
        NTSTATUS status;
        PEPROCESS process = LiveProcess();
        if (!process)
            return StatusPipeBroken;
        {
            UserScope user(process);
            status = NtCreateFile(&opened, desiredAccess, &attributes, &iosb, nullptr, 0, shareAccess, disposition,
                                  options, nullptr, 0);
        }
        if (!NT_SUCCESS(status))
            return status;
        *handle = (ULONGLONG)(ULONG_PTR)opened;
        // Recorded only after success, and needed: Close refuses a handle that is not in Handles.
        std::lock_guard lock(Lock);
        Handles[*handle] = true;
        return status;
    }

    NTSTATUS DeviceControl(ULONGLONG handle, ULONG code, const void *input, ULONG inputLength, void *output,
                           ULONG outputLength, ULONG_PTR *information) override {
        PEPROCESS process = LiveProcess();
        if (!process)
            return StatusPipeBroken;
        UserScope user(process);
        IO_STATUS_BLOCK iosb{};
        // Runs with no event and no completion routine. The information count is passed on
        // whatever the status, unlike in QueryVolume, which clears it on errors.
        NTSTATUS status = ZwDeviceIoControlFile((HANDLE)(ULONG_PTR)handle, nullptr, nullptr, nullptr, &iosb, code,
                                                const_cast<void *>(input), inputLength, output, outputLength);
        *information = iosb.Information;
        return status;
    }

    NTSTATUS QueryVolume(ULONGLONG handle, ULONG informationClass, void *buffer, ULONG length,
                         ULONG_PTR *information) override {
        PEPROCESS process = LiveProcess();
        if (!process)
            return StatusPipeBroken;
        UserScope user(process);
        IO_STATUS_BLOCK iosb{};
        // Only error statuses clear the count. A warning such as STATUS_BUFFER_OVERFLOW keeps it,
        // since the buffer then holds a valid first part.
        NTSTATUS status = ZwQueryVolumeInformationFile((HANDLE)(ULONG_PTR)handle, &iosb, buffer, length,
                                                       (FS_INFORMATION_CLASS)informationClass);
        *information = NT_ERROR(status) ? 0 : iosb.Information;
        return status;
    }

    NTSTATUS OpenThread(ULONGLONG cookie, ULONGLONG *handle) override {
        PEPROCESS process = LiveProcess();
        if (!process)
            return StatusPipeBroken;
        auto thread = std::make_unique<InProcessThread>();
        thread->Road = this;
        thread->Cookie = cookie;
        UserScope user(process);
        NTSTATUS status =
            tvnt::CreateStandInThread(process, &InProcessTransport::Forward, thread.get(), &thread->StandIn);
        if (!NT_SUCCESS(status))
            return status;
        HANDLE opened = nullptr;
        // Attribute flags of 0 and UserMode give an ordinary user handle, placed in the table of
        // the process entered above.
        status =
            ObOpenObjectByPointer(thread->StandIn, 0, nullptr, THREAD_ALL_ACCESS, *PsThreadType, UserMode, &opened);
        if (!NT_SUCCESS(status)) {
            tvnt::EndStandInThread(thread->StandIn);
            return status;
        }
        *handle = (ULONGLONG)(ULONG_PTR)opened;
        std::lock_guard lock(Lock);
        Handles[*handle] = true;
        Threads[*handle] = std::move(thread);
        return STATUS_SUCCESS;
    }

    NTSTATUS Close(ULONGLONG handle) override {
        PEPROCESS process;
        std::unique_ptr<InProcessThread> thread;
        {
            std::lock_guard lock(Lock);
            // Erasing first lets just one of two racing closes of the same handle go on; the other
            // gets STATUS_INVALID_HANDLE. After End the map is empty, so late closes get that
            // status too.
            if (!Handles.erase(handle))
                return STATUS_INVALID_HANDLE;
            // Not null here: End empties Handles and clears Process under the same Lock, so a
            // handle still listed means the process was still set.
            process = Process;
            if (auto it = Threads.find(handle); it != Threads.end()) {
                thread = std::move(it->second);
                Threads.erase(it);
            }
        }
        NTSTATUS status;
        {
            UserScope user(process);
            status = ZwClose((HANDLE)(ULONG_PTR)handle);
        }
        if (thread)
            tvnt::EndStandInThread(thread->StandIn);
        return status;
    }

    // The registry and the service manager are the machine's; tests reach them in the kernel.
    NTSTATUS RegOpenKey(ULONGLONG, const std::u16string &, ULONG, bool, ULONG, ULONGLONG *, ULONG *) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS RegQueryValue(ULONGLONG, const std::u16string &, ULONG, ULONG *, std::vector<BYTE> *, ULONG *) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS RegSetValue(ULONGLONG, const std::u16string &, ULONG, const void *, ULONG) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS RegDeleteValue(ULONGLONG, const std::u16string &) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS RegEnumKey(ULONGLONG, ULONG, std::u16string *) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS RegDeleteKey(ULONGLONG) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS StartService(const std::u16string &) override { return STATUS_NOT_IMPLEMENTED; }

    // Needs no Lock, as Caller is set in the constructor and not changed afterwards. It still
    // answers after End.
    NTSTATUS QueryCaller(CallerInfo *caller) override {
        *caller = Caller;
        return STATUS_SUCCESS;
    }

    void SetEventSink(EventSink sink) override {
        std::lock_guard lock(Lock);
        Sink = std::move(sink);
    }

private:
    // Gives a snapshot of the pointer; it takes no reference of its own.
    PEPROCESS LiveProcess() const {
        std::lock_guard lock(Lock);
        return Process;
    }

    // On a stand-in: its APC goes to this process's thread, passed on as the socket's
    // events are.
    static void Forward(PVOID context, PKNORMAL_ROUTINE routine, PVOID normalContext, PVOID argument1,
                        PVOID argument2) {
        // The sink is copied under Lock and called without it, so a sink may call back into this
        // road. With no sink set, the APC is dropped.
        auto *thread = static_cast<InProcessThread *>(context);
        EventSink sink;
        {
            std::lock_guard lock(thread->Road->Lock);
            sink = thread->Road->Sink;
        }
        if (sink)
            sink(thread->Cookie, (ULONGLONG)(ULONG_PTR)routine, (ULONGLONG)(ULONG_PTR)normalContext,
                 (ULONGLONG)(ULONG_PTR)argument1, (ULONGLONG)(ULONG_PTR)argument2);
    }

    PEPROCESS Process;
    CallerInfo Caller;
    mutable std::mutex Lock;
    // Used as a set: the stored value is always true and only the key counts.
    std::map<ULONGLONG, bool> Handles;
    // Holds the subset of Handles that came from OpenThread.
    std::map<ULONGLONG, std::unique_ptr<InProcessThread>> Threads; // by handle
    EventSink Sink;
};

std::mutex ActiveLock;
// Weak, so that remembering the road for StopInProcessKernel does not keep it alive.
std::weak_ptr<InProcessTransport> Active;

} // namespace

// Builds the logon session, then a process in it, then the road, and installs the road last, so a
// failure on the way leaves the current transport as it was.
NTSTATUS UseInProcessKernel(const InProcessCaller &caller) {
    tvnt::LogonIdentity identity;
    identity.Uid = caller.Uid;
    identity.SessionId = caller.SessionId;
    identity.Administrator = caller.Administrator;
    LUID logonId{};
    NTSTATUS status = tvnt::CreateLogonSession(identity, &logonId);
    if (!NT_SUCCESS(status))
        return status;
    PEPROCESS process = nullptr;
    status = tvnt::CreateUserProcess(logonId, &process);
    if (!NT_SUCCESS(status))
        return status;
    CallerInfo info;
    // HighPart is signed; casting it to ULONG first keeps a negative value from spreading ones
    // over the upper half. HighPart 1 and LowPart 0x3E7 give 0x1000003E7.
    info.LogonId = (ULONGLONG)(ULONG)logonId.HighPart << 32 | logonId.LowPart;
    info.SessionId = caller.SessionId;
    info.Administrator = caller.Administrator;
    auto road = std::make_shared<InProcessTransport>(process, info);
    {
        std::lock_guard lock(ActiveLock);
        Active = road;
    }
    SetTransport(road);
    return STATUS_SUCCESS;
}

void StopInProcessKernel() {
    // The transport is withdrawn before the road is ended. A second call finds Active empty and
    // ends nothing.
    SetTransport(nullptr);
    std::shared_ptr<InProcessTransport> road;
    {
        std::lock_guard lock(ActiveLock);
        road = Active.lock();
        Active.reset();
    }
    // Handles of the process (a library's device, say) may outlive the road: end it now.
    if (road)
        road->End();
}

} // namespace tvwin32
