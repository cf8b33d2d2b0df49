#include "stand_in_thread.h"

#include "nt/kernel.h"

namespace tvhost {
namespace {

thread_local StandInThread *Current = nullptr;

} // namespace

PKNORMAL_ROUTINE StandInThread::Forwarder() {
    return &StandInThread::Forward;
}

NTSTATUS StandInThread::Create(PEPROCESS process, ULONGLONG cookie, EventForwarder forward,
                               StandInThread **created) {
    *created = nullptr;
    auto *standIn = new StandInThread;
    standIn->Process = process;
    standIn->CookieValue = cookie;
    standIn->Send = std::move(forward);
    KeInitializeEvent(&standIn->Ready, NotificationEvent, FALSE);
    KeInitializeEvent(&standIn->Stop, NotificationEvent, FALSE);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE kernelHandle = nullptr;
    NTSTATUS status = PsCreateSystemThread(&kernelHandle, THREAD_ALL_ACCESS, &attributes, nullptr, nullptr,
                                           &StandInThread::Main, standIn);
    if (!NT_SUCCESS(status)) {
        delete standIn;
        return status;
    }
    status = ObReferenceObjectByHandle(kernelHandle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                       (PVOID *)&standIn->Thread, nullptr);
    ZwClose(kernelHandle);
    if (!NT_SUCCESS(status)) {
        // The thread runs but cannot be waited for: stop it and leave its record to it.
        KeSetEvent(&standIn->Stop, IO_NO_INCREMENT, FALSE);
        return status;
    }
    // The engine takes only threads of the caller's process, and may queue at once: the
    // stand-in must be in that process, and waiting, before anyone names it.
    KeWaitForSingleObject(&standIn->Ready, Executive, KernelMode, FALSE, nullptr);
    status = ObOpenObjectByPointer(standIn->Thread, 0, nullptr, THREAD_ALL_ACCESS, *PsThreadType, UserMode,
                                   &standIn->Handle);
    if (!NT_SUCCESS(status)) {
        standIn->End();
        return status;
    }
    *created = standIn;
    return STATUS_SUCCESS;
}

VOID StandInThread::Main(PVOID context) {
    auto *standIn = static_cast<StandInThread *>(context);
    tvnt::EnterUserProcess(standIn->Process);
    Current = standIn;
    KeSetEvent(&standIn->Ready, IO_NO_INCREMENT, FALSE);
    // Each user APC ends the wait with STATUS_USER_APC after it ran; the stop event ends the loop.
    while (KeWaitForSingleObject(&standIn->Stop, UserRequest, UserMode, TRUE, nullptr) == STATUS_USER_APC) {
    }
    Current = nullptr;
    tvnt::LeaveUserProcess();
    PsTerminateSystemThread(STATUS_SUCCESS);
}

VOID StandInThread::Forward(PVOID normalContext, PVOID argument1, PVOID argument2) {
    if (StandInThread *standIn = Current)
        standIn->Send(standIn->CookieValue, (ULONGLONG)(ULONG_PTR)normalContext,
                      (ULONGLONG)(ULONG_PTR)argument1, (ULONGLONG)(ULONG_PTR)argument2);
}

void StandInThread::End() {
    KeSetEvent(&Stop, IO_NO_INCREMENT, FALSE);
    if (Thread != nullptr) {
        KeWaitForSingleObject(Thread, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(Thread);
    }
    if (Handle != nullptr)
        ZwClose(Handle);
    delete this;
}

} // namespace tvhost
