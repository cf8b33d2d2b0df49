// Reference counts whose zero is final: once the last reference is dropped nothing takes
// a new one, not even a thread that found the object just before.
#pragma once

#include <ntddk.h>

// One more reference, unless the count already reached 0.
inline bool PxReferenceUnlessZero(LONG64 volatile *count) {
    LONG64 seen = InterlockedCompareExchange64(count, 1, 1); // the usual count, one round trip
    while (seen > 0) {
        LONG64 before = InterlockedCompareExchange64(count, seen + 1, seen);
        if (before == seen) {
            return true;
        }
        seen = before;
    }
    return false;
}
