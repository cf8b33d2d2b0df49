#include "inproc_clients.h"

#include "nt/kernel.h"

namespace tvwin32 {

struct ClientStandIn {
    ClientStandIns *Owner = nullptr;
    ULONGLONG Cookie = 0;
    PEPROCESS Process = nullptr;
    KEVENT Ready;
    KEVENT StopEvent;
    PKTHREAD Thread = nullptr;
};

namespace {

thread_local ClientStandIn *CurrentStandIn = nullptr;

VOID StandInMain(PVOID context)
{
    auto *standIn = static_cast<ClientStandIn *>(context);
    tvnt::EnterUserProcess(standIn->Process);
    CurrentStandIn = standIn;
    KeSetEvent(&standIn->Ready, 0, FALSE);
    // Alertable user-mode waits: the engine's APCs run here, until the road ends.
    while (KeWaitForSingleObject(&standIn->StopEvent, UserRequest, UserMode, TRUE, nullptr) == STATUS_USER_APC) {
    }
    CurrentStandIn = nullptr;
    tvnt::LeaveUserProcess();
    PsTerminateSystemThread(STATUS_SUCCESS);
}

} // namespace

ClientStandIns::ClientStandIns() = default;
ClientStandIns::~ClientStandIns() { Stop(); }

VOID ForwardClientApc(PVOID normalContext, PVOID systemArgument1, PVOID systemArgument2)
{
    if (ClientStandIn *standIn = CurrentStandIn)
        standIn->Owner->Deliver(standIn->Cookie, normalContext, systemArgument1, systemArgument2);
}

void ClientStandIns::SetSink(EventSink sink)
{
    std::lock_guard lock(Lock);
    Sink = std::move(sink);
}

void ClientStandIns::Deliver(ULONGLONG cookie, PVOID a1, PVOID a2, PVOID a3)
{
    EventSink sink;
    {
        std::lock_guard lock(Lock);
        // Copied out so that the sink runs without the lock and may itself call back into this
        // object.
        sink = Sink;
    }
    if (sink)
        sink(cookie, (ULONGLONG)(ULONG_PTR)a1, (ULONGLONG)(ULONG_PTR)a2, (ULONGLONG)(ULONG_PTR)a3);
}

NTSTATUS ClientStandIns::Prepare(ULONGLONG cookie, PEPROCESS process, HANDLE *userHandle, bool *fresh)
{
    std::lock_guard lock(Lock);
    *fresh = false;
    auto it = ByCookie.find(cookie);
    if (it == ByCookie.end()) {
        auto standIn = std::make_unique<ClientStandIn>();
        standIn->Owner = this;
        standIn->Cookie = cookie;
        standIn->Process = process;
        KeInitializeEvent(&standIn->Ready, NotificationEvent, FALSE);
        KeInitializeEvent(&standIn->StopEvent, NotificationEvent, FALSE);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
        HANDLE kernelHandle = nullptr;
        NTSTATUS status = PsCreateSystemThread(&kernelHandle, THREAD_ALL_ACCESS, &attributes, nullptr, nullptr,
                                               StandInMain, standIn.get());
        if (!NT_SUCCESS(status))
            return status;
        PVOID object = nullptr;
        status = ObReferenceObjectByHandle(kernelHandle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &object,
                                           nullptr);
        ZwClose(kernelHandle);
        if (!NT_SUCCESS(status)) {
            // Without its object the thread cannot be joined: let it end on its own.
            KeSetEvent(&standIn->StopEvent, 0, FALSE);
            // The thread still uses the structure, so ownership is given up here instead of
            // letting the unique_ptr free it.
            standIn.release();
            return status;
        }
        standIn->Thread = static_cast<PKTHREAD>(object);
        // The engine may queue at once: the stand-in must be waiting in its process first.
        KeWaitForSingleObject(&standIn->Ready, Executive, KernelMode, FALSE, nullptr);
        it = ByCookie.emplace(cookie, std::move(standIn)).first;
        *fresh = true;
    }
    return ObOpenObjectByPointer(it->second->Thread, 0, nullptr, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                 userHandle);
}

void ClientStandIns::Settle(ULONGLONG cookie, bool fresh, bool accepted)
{
    if (!fresh || accepted)
        return;
    std::unique_ptr<ClientStandIn> standIn;
    {
        std::lock_guard lock(Lock);
        auto it = ByCookie.find(cookie);
        if (it == ByCookie.end())
            return;
        standIn = std::move(it->second);
        ByCookie.erase(it);
    }
    // Must come after the lock is released: the thread being joined may be in Deliver, waiting for
    // that same lock.
    End(std::move(standIn));
}

void ClientStandIns::End(std::unique_ptr<ClientStandIn> standIn)
{
    KeSetEvent(&standIn->StopEvent, 0, FALSE);
    // The thread waits on an event inside the structure, which may therefore be freed only after
    // this join.
    KeWaitForSingleObject(standIn->Thread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(standIn->Thread);
}

void ClientStandIns::Stop()
{
    std::map<ULONGLONG, std::unique_ptr<ClientStandIn>> all;
    {
        std::lock_guard lock(Lock);
        all.swap(ByCookie);
    }
    for (auto &[cookie, standIn] : all)
        End(std::move(standIn));
}

} // namespace tvwin32
