// Stand-in threads: kernel threads that live in a user process for a thread of its client
// in another address space. They wait alertably in user mode, so the user APCs drivers
// queue to them are delivered as to any thread; the normal routine, an address of the
// client, is handed to the forwarder instead of being called.
#include <new>

#include "internal/ke.h"
#include "nt/kernel.h"

// The thread's record (KTHREAD::StandIn).
struct StandInState {
    PEPROCESS Process = nullptr;
    tvnt::UserApcForwarder Forward = nullptr;
    PVOID Context = nullptr;
    KEVENT Ready; // the thread runs in its process
    KEVENT Stop;
    bool Orphaned = false; // nobody holds the thread: it frees this itself
};

namespace tvnt::internal {

void KiForwardStandInApc(PKTHREAD thread, PKNORMAL_ROUTINE routine, PVOID context, PVOID argument1, PVOID argument2) {
    thread->StandIn->Forward(thread->StandIn->Context, routine, context, argument1, argument2);
}

namespace {

VOID StandInMain(PVOID context) {
    auto *state = static_cast<StandInState *>(context);
    tvnt::EnterUserProcess(state->Process);
    KiCurrentThread()->StandIn = state;
    KeSetEvent(&state->Ready, IO_NO_INCREMENT, FALSE);
    // Each user APC ends the wait with STATUS_USER_APC once it ran; the stop event ends the loop.
    while (KeWaitForSingleObject(&state->Stop, UserRequest, UserMode, TRUE, nullptr) == STATUS_USER_APC) {
    }
    KiCurrentThread()->StandIn = nullptr;
    if (state->Orphaned)
        delete state;
    tvnt::LeaveUserProcess();
    PsTerminateSystemThread(STATUS_SUCCESS);
}

} // namespace
} // namespace tvnt::internal

using namespace tvnt::internal;

NTSTATUS tvnt::CreateStandInThread(PEPROCESS process, UserApcForwarder forward, PVOID context, PETHREAD *thread) {
    if (process == nullptr || forward == nullptr || thread == nullptr)
        return STATUS_INVALID_PARAMETER;
    *thread = nullptr;
    auto *state = new (std::nothrow) StandInState;
    if (state == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    state->Process = process;
    state->Forward = forward;
    state->Context = context;
    KeInitializeEvent(&state->Ready, NotificationEvent, FALSE);
    KeInitializeEvent(&state->Stop, NotificationEvent, FALSE);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE handle = nullptr;
    NTSTATUS status =
        PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, &attributes, nullptr, nullptr, StandInMain, state);
    if (!NT_SUCCESS(status)) {
        delete state;
        return status;
    }
    PVOID object = nullptr;
    status = ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &object, nullptr);
    ZwClose(handle);
    // The thread must be in the process, and waiting, before anyone can name it: a driver
    // checks that a thread is its caller's, and may queue at once.
    KeWaitForSingleObject(&state->Ready, Executive, KernelMode, FALSE, nullptr);
    if (!NT_SUCCESS(status)) {
        // Nobody can name or join it: it ends at once and frees its state itself.
        state->Orphaned = true;
        KeSetEvent(&state->Stop, IO_NO_INCREMENT, FALSE);
        return status;
    }
    *thread = static_cast<PETHREAD>(object);
    return STATUS_SUCCESS;
}

void tvnt::EndStandInThread(PETHREAD thread) {
    if (thread == nullptr)
        return;
    auto *kthread = reinterpret_cast<PKTHREAD>(thread);
    StandInState *state = kthread->StandIn;
    if (state != nullptr)
        KeSetEvent(&state->Stop, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
    delete state;
    ObDereferenceObject(thread);
}
