/*
 * Sums and clears the counters slot by slot without a lock, so a pass that runs beside counting
 * yields no single-moment snapshot.
 */
#include "statistics_slots.h"

StatsSlot StatsSlots[STATS_SLOT_COUNT];
LONG64 volatile StoreAllocatedMemory;

// Adds into a local first, so *totals receives just the finished sums.
void StatsSumSlots(StatsTotals *totals) {
    StatsTotals sum = {};
    for (const StatsSlot &slot : StatsSlots) {
        sum.diskRead += slot.diskRead;
        sum.diskWrite += slot.diskWrite;
        sum.memoryRead += slot.memoryRead;
        sum.memoryWrite += slot.memoryWrite;
    }
    *totals = sum;
}

void StatsResetSlots() {
    for (StatsSlot &slot : StatsSlots) {
        slot.diskRead = 0;
        slot.diskWrite = 0;
        slot.memoryRead = 0;
        slot.memoryWrite = 0;
    }
}
