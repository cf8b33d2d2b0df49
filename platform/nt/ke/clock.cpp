// The one kernel clock. Interrupt time is steady time since load, scaled by the clock
// rate set at boot; system time is interrupt time plus the wall-clock offset taken at
// load, so both run at the same rate and waits, timers and time queries agree.
#include <time.h>

#include <atomic>
#include <thread>

#include "internal/ke.h"
#include "nt/ex.h"

namespace tvnt::internal {
namespace {

// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr LONGLONG EpochDifference = 116444736000000000LL;
constexpr ULONG TimeIncrement = 156250; // 15.625 ms, the usual clock tick
// Counts per second of the performance counter. One count is 100 ns, the same unit as interrupt
// time, so KeQueryPerformanceCounter returns interrupt time unscaled.
constexpr LONGLONG PerformanceFrequency = 10000000;

LONGLONG SteadyNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (LONGLONG)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

LONGLONG WallClock100ns() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (LONGLONG)ts.tv_sec * 10000000LL + ts.tv_nsec / 100 + EpochDifference;
}

// Interrupt time = KernelAnchor + (steady - RealAnchor) * Rate. Changed only at boot.
struct ClockState {
    std::atomic<LONGLONG> RealAnchorNs{SteadyNs()};
    std::atomic<ULONGLONG> KernelAnchor{0};
    std::atomic<double> Rate{1.0};
    // Taken when the clock is built, at interrupt time 0, and not rewritten here: later changes to
    // the host's wall clock do not move system time.
    LONGLONG SystemOffset = WallClock100ns();
};

ClockState &Clock() {
    static ClockState clock;
    return clock;
}

} // namespace

// Reads the current interrupt time under the old rate before replacing the anchors, so the clock
// carries on from the same value instead of jumping when the rate changes.
void KiSetClockRate(double rate) {
    ClockState &c = Clock();
    ULONGLONG now = KiInterruptTime();
    c.RealAnchorNs = SteadyNs();
    c.KernelAnchor = now;
    // Zero, negative and NaN rates become 1.0, because KiRealTimeOf divides by the rate.
    c.Rate = rate > 0 ? rate : 1.0;
}

ULONGLONG KiInterruptTime() {
    ClockState &c = Clock();
    LONGLONG elapsedNs = SteadyNs() - c.RealAnchorNs.load(std::memory_order_relaxed);
    // At rate 2.0, 1,000,000 ns of steady time gives 2,000,000 / 100 = 20,000 units, which is 2 ms
    // of kernel time.
    return c.KernelAnchor.load(std::memory_order_relaxed) +
           (ULONGLONG)((double)elapsedNs * c.Rate.load(std::memory_order_relaxed) / 100.0);
}

LONGLONG KiSystemTime() {
    return Clock().SystemOffset + (LONGLONG)KiInterruptTime();
}

// The inverse of KiInterruptTime: at rate 2.0, a deadline 20,000 units past the kernel anchor lies
// 1,000,000 ns past the real anchor.
std::chrono::steady_clock::time_point KiRealTimeOf(ULONGLONG interruptTime) {
    ClockState &c = Clock();
    double kernelDelta = (double)interruptTime - (double)c.KernelAnchor.load(std::memory_order_relaxed);
    double realNs = (double)c.RealAnchorNs.load(std::memory_order_relaxed) +
                    kernelDelta * 100.0 / c.Rate.load(std::memory_order_relaxed);
    // steady_clock is CLOCK_MONOTONIC in libstdc++.
    constexpr double Max = 9.0e18;
    // Keeps a very distant deadline within the range of LONGLONG, since converting a larger double
    // is undefined.
    if (realNs > Max)
        realNs = Max;
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds((LONGLONG)realNs));
}

// Turns an NT timeout into an interrupt-time deadline. Null gives ~0, which KiBlock takes as no
// deadline. Zero or negative is relative: -10,000 means 1 ms from now, and 0 means now.
ULONGLONG KiTimeoutToDeadline(PLARGE_INTEGER timeout) {
    if (timeout == nullptr)
        return ~0ULL;
    LONGLONG t = timeout->QuadPart;
    ULONGLONG now = KiInterruptTime();
    if (t <= 0)
        return now + (ULONGLONG)(-t);
    // A positive timeout is an absolute system time, so its distance from the current system time
    // is added to interrupt time. One already past gives a deadline of now.
    LONGLONG delta = t - KiSystemTime();
    return delta <= 0 ? now : now + (ULONGLONG)delta;
}

} // namespace tvnt::internal

using namespace tvnt::internal;

extern "C" {

VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime) {
    CurrentTime->QuadPart = KiSystemTime();
}
VOID KeQuerySystemTimePrecise(PLARGE_INTEGER CurrentTime) {
    CurrentTime->QuadPart = KiSystemTime();
}
ULONGLONG KeQueryInterruptTime() {
    return KiInterruptTime();
}
ULONGLONG KeQueryUnbiasedInterruptTime() {
    return KiInterruptTime();
}

ULONGLONG KeQueryInterruptTimePrecise(PULONG64 QpcTimeStamp) {
    ULONGLONG now = KiInterruptTime();
    *QpcTimeStamp = now;
    return now;
}

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER Frequency) {
    if (Frequency != nullptr)
        Frequency->QuadPart = PerformanceFrequency;
    LARGE_INTEGER counter;
    counter.QuadPart = (LONGLONG)KiInterruptTime();
    return counter;
}

VOID KeQueryTickCount(PLARGE_INTEGER CurrentCount) {
    // One second is 10,000,000 / 156,250 = 64 ticks.
    CurrentCount->QuadPart = (LONGLONG)(KiInterruptTime() / TimeIncrement);
}

ULONG KeQueryTimeIncrement() {
    return TimeIncrement;
}

VOID KeStallExecutionProcessor(ULONG MicroSeconds) {
    // The stall is measured in kernel time: at rate 2.0, 100 microseconds last about 50 real ones.
    // The thread sleeps rather than spins.
    ULONGLONG due = KiInterruptTime() + (ULONGLONG)MicroSeconds * 10;
    std::this_thread::sleep_until(KiRealTimeOf(due));
}

// Each thread gets its own copy, filled as a snapshot: the values stand still until the same
// thread calls again.
PKUSER_SHARED_DATA KiRefreshSharedUserData() {
    thread_local KUSER_SHARED_DATA data;
    ULONGLONG interrupt = KiInterruptTime();
    // Derived from the one reading above, so interrupt time, system time and ticks in a snapshot
    // agree.
    ULONGLONG system = (ULONGLONG)(Clock().SystemOffset + (LONGLONG)interrupt);
    ULONGLONG ticks = interrupt / TimeIncrement;
    // High2Time is written first and High1Time last, matching readers that retry until both high
    // parts are equal.
    auto store = [](volatile KSYSTEM_TIME &t, ULONGLONG v) {
        t.High2Time = (LONG)(v >> 32);
        t.LowPart = (ULONG)v;
        t.High1Time = (LONG)(v >> 32);
    };
    store(data.InterruptTime, interrupt);
    store(data.SystemTime, system);
    store(data.TickCount, ticks);
    LARGE_INTEGER now{}, local{};
    now.QuadPart = (LONGLONG)system;
    ExSystemTimeToLocalTime(&now, &local);
    store(data.TimeZoneBias, (ULONGLONG)(now.QuadPart - local.QuadPart));
    data.TickCountLowDeprecated = (ULONG)ticks;
    data.TickCountMultiplier = 0x0FA00000;
    data.NtMajorVersion = 10;
    data.NtMinorVersion = 0;
    data.NtBuildNumber = 19041;
    data.ActiveProcessorCount = KeQueryActiveProcessorCountEx(ALL_PROCESSOR_GROUPS);
    return &data;
}

} // extern "C"
