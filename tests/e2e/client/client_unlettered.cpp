// A creator that goes away between the creation and the letter: the volume is made, the
// client says so, and then waits for the end that the test sends it.
#include <unistd.h>

#include <cstdio>

#include "client.h"
#include "protocol/bit_words.h"
#include "tvapi.h"

int RunCreateUnlettered() {
    if (!TvapiInitialize([](TvVolumeHandle, ULONG) -> ULONG { return 0; })) {
        std::printf("cannot initialise tvapi (err %lu)\n", (unsigned long)TvapiGetErrorCode());
        return 1;
    }
    TvCreateResult result = {};
    if (!TvapiCreateMemoryVolumeEx(64ull << 20, nullptr, TV_MOUNT_MEMORY | TV_MOUNT_DYNAMIC, 0,
                                   TvMakeFormatSpec(TV_FS_EXFAT, 0), 0, nullptr, &result) ||
        result.Status != 0) {
        std::printf("not created (err %lu, status 0x%08lX)\n", (unsigned long)TvapiGetErrorCode(),
                    (unsigned long)result.Status);
        return 1;
    }
    std::printf("created by %ld\n", (long)::getpid());
    std::fflush(stdout);
    for (;;)
        ::pause();
}
