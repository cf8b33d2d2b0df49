#include "random.h"

#include "sha512.h"

#include <string.h>

namespace {

// Any fixed start will do: the first draw already mixes in the time.
ULONG64 RandomState[8] = {
    0x243f6a8885a308d3ULL, 0x13198a2e03707344ULL, 0xa4093822299f31d0ULL, 0x082efa98ec4e6c89ULL,
    0x452821e638d01377ULL, 0xbe5466cf34e90c6cULL, 0xc0ac29b7c97c50ddULL, 0x3f84d5b5b5470917ULL,
};

// Concurrent draws would otherwise race on the state words. A zero KSPIN_LOCK is a free one.
KSPIN_LOCK RandomLock = 0;

} // namespace

ULONG PxRandom32() {
    // The low part and the first high part of the shared page's system time.
    volatile KSYSTEM_TIME &time = SharedUserData->SystemTime;
    ULONG64 now = (static_cast<ULONG64>(static_cast<ULONG>(time.High1Time)) << 32) | time.LowPart;
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&RandomLock);
    UCHAR message[8];
    for (int i = 0; i < 8; ++i) {
        message[i] = static_cast<UCHAR>(now >> (8 * i)) ^ static_cast<UCHAR>(RandomState[i]);
    }
    UCHAR digest[PX_SHA512_DIGEST_BYTES];
    PxSha512(message, sizeof(message), digest);
    memcpy(RandomState, digest, sizeof(digest));
    // The state's first 32-bit word is the platform generator's seed, updated in place.
    ULONG seed;
    memcpy(&seed, RandomState, sizeof(seed));
    ULONG result = RtlRandomEx(&seed);
    memcpy(RandomState, &seed, sizeof(seed));
    KeReleaseSpinLock(&RandomLock, irql);
    return result;
}

NTSTATUS PxFillRandom(ULONG count, PULONG words) {
    if (words == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    for (ULONG i = 0; i < count; ++i) {
        words[i] = PxRandom32();
    }
    return STATUS_SUCCESS;
}
