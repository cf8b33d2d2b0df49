// The statistics thread: every 100 ms of kernel time it sums the transfer counters into the
// service key's volatile "VolatileStatistics" (with the failed automatic saves counted in
// statistics_slots.h), and keeps lifetime totals and the highest memory speeds seen, written to
// "LifetimeStatistics" about once a minute. All values are REG_QWORD; a value is written only
// when its figure differs from the one last written, so an idle engine leaves the registry be.
#pragma once

#include <ntddk.h>

#include "statistics/statistics_slots.h"

// Lifetime figures, read at start and kept by the thread.
struct StatsLifetime {
    ULONGLONG memoryRead;
    ULONGLONG memoryWrite;
    ULONGLONG maxReadSpeed; // bytes per second
    ULONGLONG maxWriteSpeed;
};

// The previous sample: system time (0: none yet) and the memory sums then.
struct StatsSample {
    LONGLONG time;
    ULONGLONG memoryRead;
    ULONGLONG memoryWrite;
};

// Driver entry: zeroes the counters, opens or creates both keys under serviceKey, reads the
// lifetime values (a missing or malformed one counts as 0) and starts the thread. On failure
// statistics stay off and the engine runs on without them.
NTSTATUS StatsStart(HANDLE serviceKey);

// Ends the thread and writes the lifetime values a last time, so that a clean shutdown
// loses nothing counted since the last write. Nothing happens when statistics are off.
void StatsStop();

// One sample at system time now with the current sums: speeds and lifetime totals grow
// from the difference to the previous sample when 1 ms to 10 minutes lie between them; a
// longer gap (sleep) adds nothing. The sample becomes the previous one, except within the
// same millisecond, whose bytes wait for the next sample.
void StatsAdvance(StatsLifetime *lifetime, StatsSample *previous, LONGLONG now, const StatsTotals &totals);
