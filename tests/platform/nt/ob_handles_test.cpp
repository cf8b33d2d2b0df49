// Handles and references: kernel and process handles, type and access checks, closing,
// waiting through a handle, and lookups racing opens and closes.
#include <atomic>
#include <thread>
#include <vector>

#include "kernel_fixture.h"

namespace {

// Uses threads as the objects behind handles and checks what each lookup, wait and close reports.
// StartWaiter creates a thread that blocks on an event in the test's own frame, so a test sets the
// event and waits for the thread before returning. References taken through a handle are given
// back separately from closing it. The last test runs lookups on six threads against opens and
// closes on a seventh.
class Handles : public KernelTest {};

VOID WaitForEvent(PVOID event) {
    KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr);
}

// The attributes choose the kind of handle, OBJ_KERNEL_HANDLE for a kernel handle or 0 for a
// process handle, and access becomes what the handle grants. The caller must close the handle and
// keep the event alive until the thread has ended.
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
    // Type and access would both pass here; the UserMode argument alone makes the lookup fail.
    EXPECT_EQ(ObReferenceObjectByHandle(kernel, SYNCHRONIZE, *PsThreadType, UserMode, &object, nullptr),
              STATUS_INVALID_HANDLE);
    EXPECT_EQ(object, nullptr);
    // Kernel mode gets past the handle check but not the type check.
    EXPECT_EQ(ObReferenceObjectByHandle(kernel, SYNCHRONIZE, *PsProcessType, KernelMode, &object, nullptr),
              STATUS_OBJECT_TYPE_MISMATCH);
    OBJECT_HANDLE_INFORMATION info{};
    ASSERT_EQ(ObReferenceObjectByHandleWithTag(kernel, SYNCHRONIZE, *PsThreadType, KernelMode,
                                               tvnt::MakePoolTag("Test"), &object, &info),
              STATUS_SUCCESS);
    EXPECT_EQ(info.GrantedAccess, (ACCESS_MASK)THREAD_ALL_ACCESS);
    // Takes a second reference, which the plain dereference below returns. The tagged one is held
    // until the exit status has been read, and goes back under the same tag.
    EXPECT_EQ(ObReferenceObjectByPointer(object, SYNCHRONIZE, *PsThreadType, KernelMode), STATUS_SUCCESS);
    ObDereferenceObject(object);
    // The thread ends only after the event is set, and the wait must follow: it makes the exit
    // status final and keeps the event in scope while the thread still uses it.
    KeSetEvent(&go, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(ZwWaitForSingleObject(kernel, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(PsGetThreadExitStatus(static_cast<PETHREAD>(object)), STATUS_SUCCESS);
    ObDereferenceObjectWithTag(object, tvnt::MakePoolTag("Test"));
    EXPECT_EQ(ZwClose(kernel), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(kernel), STATUS_INVALID_HANDLE) << "a closed handle is gone";
}

TEST_F(Handles, UserModeIsHeldToTheGrantedAccess) {
    KEVENT go;
    // Starts signaled, so the thread may end at once; the handle checks work on the thread object
    // whether or not it still runs.
    KeInitializeEvent(&go, NotificationEvent, TRUE);
    HANDLE process = StartWaiter(&go, 0, SYNCHRONIZE);
    EXPECT_GT((LONG_PTR)process, 0) << "a process handle";
    PVOID object = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(process, SYNCHRONIZE, *PsThreadType, UserMode, &object, nullptr),
              STATUS_SUCCESS);
    ObDereferenceObject(object);
    // The handle was granted SYNCHRONIZE alone, so the same THREAD_TERMINATE request is refused
    // for user mode and succeeds for kernel mode just below.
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
    // A pseudo handle means the caller itself. The reference it yields is an ordinary one and has
    // to be returned.
    ASSERT_EQ(ObReferenceObjectByHandle(NtCurrentProcess(), 0, *PsProcessType, KernelMode, &object, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(object, PsInitialSystemProcess);
    EXPECT_EQ(object, PsGetCurrentProcess());
    ObDereferenceObject(object);
    ASSERT_EQ(ObReferenceObjectByHandle(NtCurrentThread(), 0, *PsThreadType, KernelMode, &object, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(object, PsGetCurrentThread());
    ObDereferenceObject(object);
    // Null, a value below 4, and two values this test never opened. The cast through LONG
    // sign-extends 0x80004000 to 0xFFFFFFFF80004000, which is negative like a kernel handle, so
    // both kinds of handle are tried.
    for (HANDLE bad :
         {(HANDLE) nullptr, (HANDLE)(ULONG_PTR)3, (HANDLE)(ULONG_PTR)0x4000, (HANDLE)(LONG_PTR)(LONG)0x80004000}) {
        EXPECT_EQ(ObReferenceObjectByHandle(bad, 0, nullptr, KernelMode, &object, nullptr), STATUS_INVALID_HANDLE);
        EXPECT_EQ(ZwClose(bad), STATUS_INVALID_HANDLE);
    }
    // A zero timeout makes the wait a poll, so a wrongly accepted handle would not hang the test.
    LARGE_INTEGER zero{};
    EXPECT_EQ(ZwWaitForSingleObject((HANDLE)(ULONG_PTR)0x4000, FALSE, &zero), STATUS_INVALID_HANDLE);
}

// Lookups on many threads while another thread opens and closes handles in the same table
// (which grows and reuses its slots): every lookup of a handle still open finds its object,
// and a closed handle is never found.
TEST_F(Handles, LookupsRaceOpensAndCloses) {
    PVOID self = PsGetCurrentThread();
    constexpr int kReaders = 6;
    // Each reader has its own handle, opened before the race and closed after the join, so a
    // lookup that fails cannot be blamed on a close.
    std::vector<HANDLE> mine(kReaders);
    for (HANDLE &handle : mine)
        ASSERT_EQ(ObOpenObjectByPointer(self, OBJ_KERNEL_HANDLE, nullptr, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                        &handle),
                  STATUS_SUCCESS);
    std::atomic<bool> stop{false};
    std::atomic<ULONG> wrong{0}, found{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; r++) {
        // The index is copied because the loop changes it while the thread runs.
        readers.emplace_back([&, r] {
            while (!stop.load()) {
                PVOID object = nullptr;
                if (ObReferenceObjectByHandle(mine[r], 0, *PsThreadType, KernelMode, &object, nullptr) !=
                        STATUS_SUCCESS ||
                    object != self) {
                    // Readers only count; the totals are checked on the test's thread after the
                    // join.
                    wrong++;
                    continue;
                }
                ObDereferenceObject(object);
                found++;
            }
        });
    }
    for (int round = 0; round < 300; round++) {
        // All 64 handles of a round are open together with the readers' 6, so 70 are live at the
        // peak, and 300 rounds make 19,200 opens and closes.
        std::vector<HANDLE> churn(64);
        for (HANDLE &handle : churn)
            ASSERT_EQ(ObOpenObjectByPointer(self, OBJ_KERNEL_HANDLE, nullptr, THREAD_ALL_ACCESS, *PsThreadType,
                                            KernelMode, &handle),
                      STATUS_SUCCESS);
        for (HANDLE handle : churn)
            ASSERT_EQ(ZwClose(handle), STATUS_SUCCESS);
        PVOID object = nullptr;
        // Only this thread opens handles, and it has opened none since the closes, so the value
        // cannot have been given out again.
        EXPECT_EQ(ObReferenceObjectByHandle(churn.back(), 0, nullptr, KernelMode, &object, nullptr),
                  STATUS_INVALID_HANDLE)
            << "a closed handle is found no more";
    }
    stop = true;
    for (auto &reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0u);
    // Without this the test would pass even if no reader had completed a lookup.
    EXPECT_GT(found.load(), 0u);
    for (HANDLE handle : mine)
        EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
}

} // namespace
