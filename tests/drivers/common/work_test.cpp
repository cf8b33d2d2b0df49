/*
 * Drives the work item, thread and timer helpers through real waits. The callbacks set a KEVENT
 * the test owns, and WaitFor blocks on it, so a callback that does not run shows up as a timeout
 * status.
 */
#include "work.h"

#include "kernel_fixture.h"

namespace {

class WorkTest : public KernelTest {};

void SignalEvent(PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
}

NTSTATUS ThreadSignal(PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_SUCCESS;
}

NTSTATUS WaitFor(PKEVENT event, LONGLONG milliseconds) {
    LARGE_INTEGER timeout;
    // A negative due time is relative and counts 100 ns units: 5000 ms becomes -50,000,000.
    timeout.QuadPart = -milliseconds * 10000;
    return KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &timeout);
}

TEST_F(WorkTest, WorkItemRunsAndFreesItself) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    ASSERT_EQ(PxQueueWorkItem(SignalEvent, &done), STATUS_SUCCESS);
    EXPECT_EQ(WaitFor(&done, 5000), STATUS_SUCCESS);
    EXPECT_EQ(PxQueueWorkItem(nullptr, nullptr), STATUS_INVALID_PARAMETER);
    // Makes the pool allocation behind the next work item fail, so the helper has to report it;
    // this comes after the case that needs the allocation.
    tvnt::FailPoolAllocationAfter(1);
    EXPECT_EQ(PxQueueWorkItem(SignalEvent, &done), STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(WorkTest, ThreadRuns) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    ASSERT_EQ(PxCreateThread(ThreadSignal, &done), STATUS_SUCCESS);
    EXPECT_EQ(WaitFor(&done, 5000), STATUS_SUCCESS);
    EXPECT_EQ(PxCreateThread(nullptr, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(WorkTest, Timer) {
    KTIMER timer;
    KeInitializeTimer(&timer);
    EXPECT_EQ(PxSetTimer(&timer, -1), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PxSetTimer(nullptr, 5), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(PxSetTimer(&timer, 0), STATUS_SUCCESS);
    LARGE_INTEGER timeout;
    timeout.QuadPart = -5000 * 10000LL; // a due time of 0 ms fires at once; the bound only keeps a fault from hanging
    EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, &timeout), STATUS_SUCCESS);
    // KeInitializeTimer makes a notification timer, which stays signalled after a wait, so the
    // wait below tests the 20 ms only if setting it again clears that state.
    ASSERT_EQ(PxSetTimer(&timer, 20), STATUS_SUCCESS);
    timeout.QuadPart = -5000 * 10000LL;
    EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, &timeout), STATUS_SUCCESS);
}

} // namespace
