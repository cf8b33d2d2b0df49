/*
 * Defines the shared statistics counters and folds the per-processor slots into one total, or
 * clears them for a new start.
 */
#include "statistics/statistics_slots.h"

StatsSlot StatsSlots[STATS_SLOT_COUNT];
// StatsStart zeroes the two figures below but leaves this one, which tracks memory currently held.
LONG64 volatile StatsAllocatedMemory;
LONG64 volatile StatsFailedAutomaticSaves;
LONG volatile StatsLastAutomaticSaveFailure;

void StatsSumSlots(StatsTotals *totals) {
    StatsTotals sum = {};
    // Each load is unordered, so the four sums may reflect slightly different moments.
    auto read = [](const ULONGLONG volatile &counter) {
        return (ULONGLONG)ReadNoFence64(reinterpret_cast<const LONG64 volatile *>(&counter));
    };
    for (const StatsSlot &slot : StatsSlots) {
        sum.diskRead += read(slot.diskRead);
        sum.diskWrite += read(slot.diskWrite);
        sum.memoryRead += read(slot.memoryRead);
        sum.memoryWrite += read(slot.memoryWrite);
    }
    *totals = sum;
}

void StatsResetSlots() {
    // These are plain stores: a concurrent StatsAdd could be overwritten.
    for (StatsSlot &slot : StatsSlots) {
        slot.diskRead = 0;
        slot.diskWrite = 0;
        slot.memoryRead = 0;
        slot.memoryWrite = 0;
    }
}
