// System threads: creation, termination with a status, identity, priority and affinity;
// stand-in threads, whose user APCs go to their forwarder.
#include <atomic>
#include <functional>
#include <sched.h>
#include <unistd.h>

#include "kernel_fixture.h"
#include "nt/kernel.h"

namespace {

class Threads : public KernelTest {};

// The status travels inside the context pointer. STATUS_CANCELLED, 0xC0000120, is widened to 64
// bits by the caller, and the cast to NTSTATUS keeps the low 32 bits, which gives the same value
// back.
VOID TerminateWithStatus(PVOID context) {
    PsTerminateSystemThread((NTSTATUS)(ULONG_PTR)context);
}

TEST_F(Threads, TerminateEndsTheThreadWithItsStatus) {
    HANDLE handle = nullptr;
    CLIENT_ID id{};
    ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, &id, TerminateWithStatus,
                                   (PVOID)(ULONG_PTR)STATUS_CANCELLED),
              STATUS_SUCCESS);
    EXPECT_EQ(id.UniqueProcess, PsGetProcessId(PsInitialSystemProcess));
    EXPECT_NE(id.UniqueThread, PsGetCurrentThreadId());
    // The wait comes first because the exit status is settled only when the thread has ended. The
    // open handle keeps the thread object reachable after that.
    ASSERT_EQ(ZwWaitForSingleObject(handle, FALSE, nullptr), STATUS_SUCCESS);
    PVOID thread = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(handle, 0, *PsThreadType, KernelMode, &thread, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(PsGetThreadExitStatus(static_cast<PETHREAD>(thread)), STATUS_CANCELLED);
    EXPECT_TRUE(PsIsThreadTerminating(static_cast<PETHREAD>(thread)));
    EXPECT_EQ(PsGetThreadId(static_cast<PETHREAD>(thread)), id.UniqueThread);
    ObDereferenceObject(thread);
    ZwClose(handle);
}

TEST_F(Threads, OnlySystemThreadsTerminateThemselves) {
    // The test's own thread was not made by PsCreateSystemThread, so the call returns an error
    // instead of ending it, although PsIsSystemThread says TRUE for this thread.
    EXPECT_EQ(PsTerminateSystemThread(STATUS_SUCCESS), STATUS_INVALID_PARAMETER);
    HANDLE handle = nullptr;
    EXPECT_EQ(
        PsCreateSystemThread(&handle, 0, nullptr, (HANDLE)(ULONG_PTR)0x1234, nullptr, TerminateWithStatus, nullptr),
        STATUS_INVALID_HANDLE)
        << "no other process to create a thread in";
}

TEST_F(Threads, PriorityAndAffinityAreRecordedAndReverted) {
    std::atomic<KPRIORITY> seen{0};
    GROUP_AFFINITY previous{}, during{}, after{};
    std::function<void()> body = [&] {
        PKTHREAD self = KeGetCurrentThread();
        // The call returns the priority it replaces, so 8 is what a new system thread starts with.
        EXPECT_EQ(KeSetPriorityThread(self, LOW_REALTIME_PRIORITY), 8);
        seen = KeQueryPriorityThread(self);
        GROUP_AFFINITY one{};
        one.Mask = 1;
        // Each call hands back the affinity it replaces. The first stores the original in
        // previous; the second stores 1 in during, which shows that the first took effect.
        KeSetSystemGroupAffinityThread(&one, &previous);
        KeSetSystemGroupAffinityThread(&one, &during);
        KeRevertToUserGroupAffinityThread(&previous);
        // Made for its output: after receives the affinity in force since the revert, which must
        // equal the original.
        KeSetSystemGroupAffinityThread(&previous, &after);
    };
    JoinThread(StartSystemThread(&body));
    EXPECT_EQ(seen.load(), LOW_REALTIME_PRIORITY);
    EXPECT_NE(previous.Mask, 0u);
    EXPECT_EQ(during.Mask, 1u);
    EXPECT_EQ(after.Mask, previous.Mask);
}

// A machine allowed only some of Linux's processors numbers them from 0: processor 0 of a
// kernel booted on the last allowed CPU alone is that CPU, and a thread pinned to it runs there.
class ThreadsOnOneCpu : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sched_getaffinity(0, sizeof Allowed, &Allowed), 0);
        // Keeps the last match: with CPUs 2, 3 and 5 allowed, Cpu ends as 5. A number other than 0
        // is what lets the test tell the two numberings apart.
        for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
            if (CPU_ISSET(cpu, &Allowed))
                Cpu = cpu;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(Cpu, &one);
        // Has to come before Boot, so that the kernel starts with a single CPU to number.
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        ASSERT_EQ(tvnt::Boot(tvnt::BootOptions{}), STATUS_SUCCESS);
    }

    void TearDown() override {
        EXPECT_EQ(tvnt::Shutdown(), 0u) << "pool blocks leaked";
        // Gives the test thread its old CPUs back, since tests that run later on it would
        // otherwise stay on one.
        sched_setaffinity(0, sizeof Allowed, &Allowed);
    }

    cpu_set_t Allowed;
    int Cpu = 0;
};

TEST_F(ThreadsOnOneCpu, AffinityNamesTheMachinesProcessorsNotLinuxCpuNumbers) {
    GROUP_AFFINITY before{};
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    std::function<void()> body = [&] {
        GROUP_AFFINITY zero{};
        zero.Mask = 1;
        KeSetSystemGroupAffinityThread(&zero, &before);
        // Asks Linux while the pin is in force, because the kernel's own mask would read 1
        // whichever CPU was used.
        sched_getaffinity(0, sizeof pinned, &pinned);
        KeRevertToUserGroupAffinityThread(&before);
    };
    JoinThread(StartSystemThread(&body));
    EXPECT_EQ(before.Mask, 1u) << "the machine has one processor, numbered 0";
    EXPECT_EQ(CPU_COUNT(&pinned), 1);
    EXPECT_TRUE(CPU_ISSET(Cpu, &pinned)) << "processor 0 runs on Linux CPU " << Cpu;
}

TEST_F(Threads, UserThreadsAreNotSystemThreads) {
    // Both values start as the opposite of what is expected, so a body that never ran would fail
    // the test.
    std::atomic<BOOLEAN> system{TRUE};
    std::atomic<KPROCESSOR_MODE> mode{KernelMode};
    std::function<void()> body = [&] {
        // Changes only the thread that runs the body; the last two checks show the test's own
        // thread is still a kernel one.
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

struct Forwarded {
    std::atomic<int> Count{0};
    PKNORMAL_ROUTINE Routine = nullptr;
    PVOID Context = nullptr, Argument1 = nullptr, Argument2 = nullptr;
    PEPROCESS Process = nullptr; // the process the forwarder ran in
    std::atomic<bool> KernelRoutineRan{false};
};
Forwarded Seen;

VOID StandInKernelRoutine(PKAPC, PKNORMAL_ROUTINE *, PVOID *, PVOID *, PVOID *) {
    Seen.KernelRoutineRan = true;
}
VOID StandInRundown(PKAPC) {}
// Serves only as an address, which the forwarder must receive without it being called.
VOID NeverCalled(PVOID, PVOID, PVOID) {
    ADD_FAILURE() << "a stand-in called its APC's routine";
}

void RecordForward(PVOID context, PKNORMAL_ROUTINE routine, PVOID normalContext, PVOID argument1, PVOID argument2) {
    auto *seen = static_cast<Forwarded *>(context);
    seen->Routine = routine;
    seen->Context = normalContext;
    seen->Argument1 = argument1;
    seen->Argument2 = argument2;
    seen->Process = PsGetCurrentProcess();
    // Raised last: a reader that sees the new count also sees the plain fields written before it.
    seen->Count++;
}

TEST_F(Threads, StandInLivesInItsProcessAndForwardsItsUserApcs) {
    LUID logon{};
    ASSERT_EQ(tvnt::CreateLogonSession({4321, 1, false}, &logon), STATUS_SUCCESS);
    PEPROCESS process = nullptr;
    ASSERT_EQ(tvnt::CreateUserProcess(logon, &process), STATUS_SUCCESS);
    PETHREAD standIn = nullptr;
    ASSERT_EQ(tvnt::CreateStandInThread(process, RecordForward, &Seen, &standIn), STATUS_SUCCESS);
    // A driver checking that a thread is its caller's finds it in the user process.
    EXPECT_EQ(IoThreadToProcess(standIn), process);
    EXPECT_FALSE(PsIsThreadTerminating(standIn));

    KAPC apc;
    // UserMode together with a normal routine makes this a user APC. The three pointers have
    // different values, so a swapped argument would show.
    KeInitializeApc(&apc, standIn, OriginalApcEnvironment, StandInKernelRoutine, StandInRundown, NeverCalled, UserMode,
                    (PVOID)0x11);
    ASSERT_TRUE(KeInsertQueueApc(&apc, (PVOID)0x22, (PVOID)0x33, IO_NO_INCREMENT));
    // Polls up to 2000 times with a 1 ms sleep, about two seconds, and the check on the count then
    // catches a forward that never came.
    for (int i = 0; i < 2000 && Seen.Count == 0; ++i)
        usleep(1000);
    ASSERT_EQ(Seen.Count.load(), 1);
    EXPECT_TRUE(Seen.KernelRoutineRan);
    EXPECT_EQ(Seen.Routine, &NeverCalled);
    EXPECT_EQ(Seen.Context, (PVOID)0x11);
    EXPECT_EQ(Seen.Argument1, (PVOID)0x22);
    EXPECT_EQ(Seen.Argument2, (PVOID)0x33);
    EXPECT_EQ(Seen.Process, process);

    tvnt::EndStandInThread(standIn);
    ObDereferenceObject(process);
}

} // namespace
