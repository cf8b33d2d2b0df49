// System threads: creation, termination with a status, identity, priority and affinity.
#include <atomic>

#include "kernel_fixture.h"

namespace {

class Threads : public KernelTest {};

VOID TerminateWithStatus(PVOID context)
{
    PsTerminateSystemThread((NTSTATUS)(ULONG_PTR)context);
}

TEST_F(Threads, TerminateEndsTheThreadWithItsStatus)
{
    HANDLE handle = nullptr;
    CLIENT_ID id{};
    ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, &id, TerminateWithStatus,
                                   (PVOID)(ULONG_PTR)STATUS_CANCELLED),
              STATUS_SUCCESS);
    EXPECT_EQ(id.UniqueProcess, PsGetProcessId(PsInitialSystemProcess));
    EXPECT_NE(id.UniqueThread, PsGetCurrentThreadId());
    ASSERT_EQ(ZwWaitForSingleObject(handle, FALSE, nullptr), STATUS_SUCCESS);
    PVOID thread = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(handle, 0, *PsThreadType, KernelMode, &thread, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(PsGetThreadExitStatus(static_cast<PETHREAD>(thread)), STATUS_CANCELLED);
    EXPECT_TRUE(PsIsThreadTerminating(static_cast<PETHREAD>(thread)));
    EXPECT_EQ(PsGetThreadId(static_cast<PETHREAD>(thread)), id.UniqueThread);
    ObDereferenceObject(thread);
    ZwClose(handle);
}

TEST_F(Threads, OnlySystemThreadsTerminateThemselves)
{
    EXPECT_EQ(PsTerminateSystemThread(STATUS_SUCCESS), STATUS_INVALID_PARAMETER);
    HANDLE handle = nullptr;
    EXPECT_EQ(PsCreateSystemThread(&handle, 0, nullptr, (HANDLE)(ULONG_PTR)0x1234, nullptr, TerminateWithStatus, nullptr),
              STATUS_INVALID_HANDLE)
        << "no other process to create a thread in";
}

TEST_F(Threads, PriorityAndAffinityAreRecordedAndReverted)
{
    std::atomic<KPRIORITY> seen{0};
    GROUP_AFFINITY previous{}, during{}, after{};
    std::function<void()> body = [&] {
        PKTHREAD self = KeGetCurrentThread();
        EXPECT_EQ(KeSetPriorityThread(self, LOW_REALTIME_PRIORITY), 8);
        seen = KeQueryPriorityThread(self);
        GROUP_AFFINITY one{};
        one.Mask = 1;
        KeSetSystemGroupAffinityThread(&one, &previous);
        KeSetSystemGroupAffinityThread(&one, &during);
        KeRevertToUserGroupAffinityThread(&previous);
        KeSetSystemGroupAffinityThread(&previous, &after);
    };
    JoinThread(StartSystemThread(&body));
    EXPECT_EQ(seen.load(), LOW_REALTIME_PRIORITY);
    EXPECT_NE(previous.Mask, 0u);
    EXPECT_EQ(during.Mask, 1u);
    EXPECT_EQ(after.Mask, previous.Mask);
}

TEST_F(Threads, UserThreadsAreNotSystemThreads)
{
    std::atomic<BOOLEAN> system{TRUE};
    std::atomic<KPROCESSOR_MODE> mode{KernelMode};
    std::function<void()> body = [&] {
        tvnt::BecomeUserThread();
        system = PsIsSystemThread(PsGetCurrentThread());
        mode = ExGetPreviousMode();
    };
    JoinThread(StartSystemThread(&body));
    EXPECT_FALSE(system.load());
    EXPECT_EQ(mode.load(), UserMode);
    EXPECT_TRUE(PsIsSystemThread(PsGetCurrentThread()));
    EXPECT_EQ(ExGetPreviousMode(), KernelMode);
}

} // namespace
