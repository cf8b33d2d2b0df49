// The count of writes and discards inside a store, spread over one counter per processor
// number so that transfers on different processors never write a shared line. A caller
// leaves through the counter it entered by (it may have moved meanwhile), so no counter
// goes below zero and the store is drained exactly when every counter reads zero.
#pragma once

#include <ntddk.h>

#define STORE_IN_FLIGHT_SLOTS 32u

struct StoreInFlight {
    // Two cache lines per counter: the store is only 16-byte aligned, and neighbours a line
    // apart could still share one.
    struct Slot {
        LONG volatile count;
        UCHAR unused[124];
    } slots[STORE_IN_FLIGHT_SLOTS];
};
static_assert(sizeof(StoreInFlight::Slot) == 128);

// Counts the caller in; hand what it returns to StoreLeaveFlight.
inline ULONG StoreEnterFlight(StoreInFlight *flight) {
    ULONG slot = KeGetCurrentProcessorNumberEx(nullptr) % STORE_IN_FLIGHT_SLOTS;
    InterlockedIncrement(&flight->slots[slot].count);
    return slot;
}

inline void StoreLeaveFlight(StoreInFlight *flight, ULONG slot) {
    InterlockedDecrement(&flight->slots[slot].count);
}

// The callers inside now. Read after the busy flag was set, a zero means every caller that
// entered before the flag has left.
inline LONG StoreFlightCount(StoreInFlight *flight) {
    LONG total = 0;
    for (const StoreInFlight::Slot &slot : flight->slots) {
        total += ReadAcquire(&slot.count);
    }
    return total;
}
