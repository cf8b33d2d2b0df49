// An idle kernel uses no processor: timer, DPC and worker threads all sleep.
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "kernel_fixture.h"

namespace {

// Measures the processor time of the whole process over one second while a timer is armed and a
// thread is blocked on a queue, and fails if waiting costs more than a trace.
class Idle : public KernelTest {};

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

TEST_F(Idle, ASecondWithATimerArmedFarOutCostsNoCpu) {
    KTIMER timer;
    KeInitializeTimer(&timer);
    LARGE_INTEGER hour;
    // Negative means relative, in units of 100 ns: 36000000000 of them are 3600 s.
    hour.QuadPart = -36000000000LL;
    KeSetTimer(&timer, hour, nullptr);
    KQUEUE queue;
    KeInitializeQueue(&queue, 1);
    std::function<void()> waiter = [&] { KeRemoveQueue(&queue, KernelMode, nullptr); };
    PKTHREAD thread = StartSystemThread(&waiter);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // let start-up settle
    double before = ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double used = ProcessCpuSeconds() - before;
    EXPECT_LT(used, 0.02) << used << " s of CPU while idle";
    LIST_ENTRY stop;
    // The entry lets KeRemoveQueue return, so the thread can end and the queue is empty before its
    // rundown.
    KeInsertQueue(&queue, &stop);
    JoinThread(thread);
    KeRundownQueue(&queue);
    EXPECT_TRUE(KeCancelTimer(&timer));
}

} // namespace
