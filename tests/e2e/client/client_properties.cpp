// Marking a volume to be saved to its image when the system shuts down, as the manager's
// disk properties do.
#include <cstdio>

#include "client.h"
#include "protocol/bit_words.h"
#include "tvapi.h"

int RunSaveAtShutdown(const char *letter) {
    if (!TvapiInitialize([](TvVolumeHandle, ULONG) -> ULONG { return 0; })) {
        std::printf("cannot initialise tvapi (err %lu)\n", (unsigned long)TvapiGetErrorCode());
        return 1;
    }
    TvVolumeHandle handle = 0;
    if (!TvapiFindVolumeByLetter((WCHAR)(unsigned char)letter[0], &handle)) {
        std::printf("no volume at %c (err %lu)\n", letter[0], (unsigned long)TvapiGetErrorCode());
        return 1;
    }
    if (!TvapiSetProperties(handle, TV_PROPERTY_SAVE_AT_SHUTDOWN, 0)) {
        std::printf("properties refused (err %lu)\n", (unsigned long)TvapiGetErrorCode());
        return 1;
    }
    std::printf("%c saves at shutdown\n", letter[0]);
    return 0;
}
