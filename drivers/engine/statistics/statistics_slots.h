// Transfer counters, one cache line per processor number, so that counting sites on
// different processors rarely share a written line and take no lock. The statistics
// thread sums the slots without locking; a sum may miss an add in progress and pick it
// up next round. Processor numbers of 256 and more fold onto the slots modulo 256.
#pragma once

#include <ntddk.h>

#define STATS_SLOT_COUNT 256u

struct alignas(64) StatsSlot {
    ULONGLONG volatile diskRead;
    ULONGLONG volatile diskWrite;
    ULONGLONG volatile memoryRead;
    ULONGLONG volatile memoryWrite;
};
static_assert(sizeof(StatsSlot) == 64);

extern StatsSlot StatsSlots[STATS_SLOT_COUNT];

struct StatsTotals {
    ULONGLONG diskRead;
    ULONGLONG diskWrite;
    ULONGLONG memoryRead;
    ULONGLONG memoryWrite;
};

// A thread can be preempted or move between reading its processor number and adding, so two
// threads may share a slot: the add is interlocked (on an unshared line it costs little).
inline void StatsAdd(ULONGLONG volatile *counter, ULONGLONG bytes) {
    InterlockedExchangeAdd64(reinterpret_cast<LONG64 volatile *>(counter), (LONG64)bytes);
}
inline StatsSlot &StatsCurrentSlot() {
    return StatsSlots[KeGetCurrentProcessorNumberEx(nullptr) % STATS_SLOT_COUNT];
}
inline void StatsAddDiskRead(ULONGLONG bytes) {
    StatsAdd(&StatsCurrentSlot().diskRead, bytes);
}
inline void StatsAddDiskWrite(ULONGLONG bytes) {
    StatsAdd(&StatsCurrentSlot().diskWrite, bytes);
}
inline void StatsAddMemoryRead(ULONGLONG bytes) {
    StatsAdd(&StatsCurrentSlot().memoryRead, bytes);
}
inline void StatsAddMemoryWrite(ULONGLONG bytes) {
    StatsAdd(&StatsCurrentSlot().memoryWrite, bytes);
}

void StatsSumSlots(StatsTotals *totals);
// Zeroes every slot; the statistics start does it before anything counts, so that the
// totals start from 0 at every boot (a kernel rebooted in the same process keeps them).
void StatsResetSlots();

// Bytes of physical memory held by all memory stores; interlocked adds.
extern LONG64 volatile StatsAllocatedMemory;

// Automatic saves that failed since the engine started, and the status of the last of
// them (0 while none failed): the outcome no event carries. The statistics thread
// publishes both and zeroes them when it starts.
extern LONG64 volatile StatsFailedAutomaticSaves;
extern LONG volatile StatsLastAutomaticSaveFailure;
