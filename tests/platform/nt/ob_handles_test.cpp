// Handles and references: kernel and process handles, type and access checks, closing,
// and waiting through a handle.
#include <atomic>

#include "kernel_fixture.h"

namespace {

class Handles : public KernelTest {};

VOID WaitForEvent(PVOID event) {
    KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr);
}

HANDLE StartWaiter(PKEVENT event, ULONG attributes, ACCESS_MASK access) {
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, nullptr, attributes, nullptr, nullptr);
    HANDLE handle = nullptr;
    EXPECT_EQ(PsCreateSystemThread(&handle, access, &oa, nullptr, nullptr, WaitForEvent, event), STATUS_SUCCESS);
    return handle;
}

TEST_F(Handles, KernelHandlesAreForKernelModeOnly) {
    KEVENT go;
    KeInitializeEvent(&go, NotificationEvent, FALSE);
    HANDLE kernel = StartWaiter(&go, OBJ_KERNEL_HANDLE, THREAD_ALL_ACCESS);
    EXPECT_LT((LONG_PTR)kernel, 0) << "kernel handles have the high bit set";
    PVOID object = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(kernel, SYNCHRONIZE, *PsThreadType, UserMode, &object, nullptr),
              STATUS_INVALID_HANDLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(ObReferenceObjectByHandle(kernel, SYNCHRONIZE, *PsProcessType, KernelMode, &object, nullptr),
              STATUS_OBJECT_TYPE_MISMATCH);
    OBJECT_HANDLE_INFORMATION info{};
    ASSERT_EQ(ObReferenceObjectByHandleWithTag(kernel, SYNCHRONIZE, *PsThreadType, KernelMode,
                                               tvnt::MakePoolTag("Test"), &object, &info),
              STATUS_SUCCESS);
    EXPECT_EQ(info.GrantedAccess, (ACCESS_MASK)THREAD_ALL_ACCESS);
    EXPECT_EQ(ObReferenceObjectByPointer(object, SYNCHRONIZE, *PsThreadType, KernelMode), STATUS_SUCCESS);
    ObDereferenceObject(object);
    KeSetEvent(&go, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(ZwWaitForSingleObject(kernel, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(PsGetThreadExitStatus(static_cast<PETHREAD>(object)), STATUS_SUCCESS);
    ObDereferenceObjectWithTag(object, tvnt::MakePoolTag("Test"));
    EXPECT_EQ(ZwClose(kernel), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(kernel), STATUS_INVALID_HANDLE) << "a closed handle is gone";
}

TEST_F(Handles, UserModeIsHeldToTheGrantedAccess) {
    KEVENT go;
    KeInitializeEvent(&go, NotificationEvent, TRUE);
    HANDLE process = StartWaiter(&go, 0, SYNCHRONIZE);
    EXPECT_GT((LONG_PTR)process, 0) << "a process handle";
    PVOID object = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(process, SYNCHRONIZE, *PsThreadType, UserMode, &object, nullptr),
              STATUS_SUCCESS);
    ObDereferenceObject(object);
    EXPECT_EQ(ObReferenceObjectByHandle(process, THREAD_TERMINATE, *PsThreadType, UserMode, &object, nullptr),
              STATUS_ACCESS_DENIED);
    EXPECT_EQ(ObReferenceObjectByHandle(process, THREAD_TERMINATE, *PsThreadType, KernelMode, &object, nullptr),
              STATUS_SUCCESS)
        << "kernel mode is not access-checked";
    HANDLE again = nullptr;
    ASSERT_EQ(ObOpenObjectByPointer(object, OBJ_KERNEL_HANDLE, nullptr, SYNCHRONIZE, *PsThreadType, KernelMode, &again),
              STATUS_SUCCESS);
    ObDereferenceObject(object);
    EXPECT_EQ(ZwClose(process), STATUS_SUCCESS);
    EXPECT_EQ(ZwWaitForSingleObject(again, FALSE, nullptr), STATUS_SUCCESS) << "the second handle keeps the thread";
    EXPECT_EQ(ZwClose(again), STATUS_SUCCESS);
}

TEST_F(Handles, PseudoHandlesAndBadHandles) {
    PVOID object = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(NtCurrentProcess(), 0, *PsProcessType, KernelMode, &object, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(object, PsInitialSystemProcess);
    EXPECT_EQ(object, PsGetCurrentProcess());
    ObDereferenceObject(object);
    ASSERT_EQ(ObReferenceObjectByHandle(NtCurrentThread(), 0, *PsThreadType, KernelMode, &object, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(object, PsGetCurrentThread());
    ObDereferenceObject(object);
    for (HANDLE bad :
         {(HANDLE) nullptr, (HANDLE)(ULONG_PTR)3, (HANDLE)(ULONG_PTR)0x4000, (HANDLE)(LONG_PTR)(LONG)0x80004000}) {
        EXPECT_EQ(ObReferenceObjectByHandle(bad, 0, nullptr, KernelMode, &object, nullptr), STATUS_INVALID_HANDLE);
        EXPECT_EQ(ZwClose(bad), STATUS_INVALID_HANDLE);
    }
    LARGE_INTEGER zero{};
    EXPECT_EQ(ZwWaitForSingleObject((HANDLE)(ULONG_PTR)0x4000, FALSE, &zero), STATUS_INVALID_HANDLE);
}

} // namespace
