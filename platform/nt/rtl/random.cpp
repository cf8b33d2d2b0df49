// The documented pseudo-random generator: a linear congruential step modulo 2^31 - 1.
// The same seed always gives the same sequence, which callers rely on for repeatability.
#include "nt/rtl.h"

extern "C" {

ULONG RtlRandomEx(PULONG Seed) {
    constexpr ULONGLONG Multiplier = 0x7fffffed;
    constexpr ULONGLONG Increment = 0x7fffffc3;
    constexpr ULONGLONG Modulus = 0x7fffffff;
    ULONG next = (ULONG)((*Seed * Multiplier + Increment) % Modulus);
    *Seed = next;
    return next;
}

ULONG RtlRandom(PULONG Seed) {
    return RtlRandomEx(Seed);
}

} // extern "C"
