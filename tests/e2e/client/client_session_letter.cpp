// A volume with a letter of this logon session only, as the manager makes one for a user.
#include <cstdio>

#include "client.h"
#include "protocol/bit_words.h"
#include "tvapi.h"

int RunCreateSessionLocal(const char *letter) {
    if (!TvapiInitialize([](TvVolumeHandle, ULONG) -> ULONG { return 0; })) {
        std::printf("cannot initialise tvapi (err %lu)\n", (unsigned long)TvapiGetErrorCode());
        return 1;
    }
    // Zeroed first, so the status printed after a failed call is 0 unless the library filled it
    // in.
    TvCreateResult result{};
    // The call returning true is not enough: the volume counts as created only when Status and
    // Problem are both 0 as well.
    if (!TvapiCreateMemoryVolumeEx(64ull << 20, nullptr, 0, 0, TvMakeFormatSpec(TV_FS_EXFAT, 0), 0, nullptr, &result) ||
        result.Status != 0 || result.Problem != 0) {
        std::printf("cannot create (err %lu, status 0x%08X)\n", (unsigned long)TvapiGetErrorCode(),
                    (unsigned)result.Status);
        return 1;
    }
    // The letter is a second step because it is tied to the handle that the creation returned.
    if (!TvapiCreateLink(result.Handle, 0, (WCHAR)(unsigned char)letter[0], 1)) {
        std::printf("cannot link (err %lu)\n", (unsigned long)TvapiGetErrorCode());
        return 1;
    }
    std::printf("%c is this session's\n", letter[0]);
    return 0;
}
