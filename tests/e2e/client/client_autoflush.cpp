// Autoflush as the manager sets it, a save with the manager's flags (incremental ones among
// them), and a format by the engine (NTFS writes its backup boot sector into the volume's last
// sector).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <windows.h>

#include "client.h"
#include "protocol/bit_words.h"
#include "protocol/control_codes.h"
#include "protocol/records.h"
#include "tvapi.h"

namespace {

bool Find(const char *letter, TvVolumeHandle &handle) {
    if (!TvapiInitialize([](TvVolumeHandle, ULONG) -> ULONG { return 0; })) {
        std::printf("cannot initialise tvapi (err %lu)\n", (unsigned long)TvapiGetErrorCode());
        return false;
    }
    if (!TvapiFindVolumeByLetter((WCHAR)(unsigned char)letter[0], &handle)) {
        std::printf("no volume at %c (err %lu)\n", letter[0], (unsigned long)TvapiGetErrorCode());
        return false;
    }
    return true;
}

} // namespace

int RunAutoflush(const char *letter, const char *period, const char *flags) {
    TvVolumeHandle handle = 0;
    if (!Find(letter, handle))
        return 1;
    if (!TvapiSetFlushState(handle, (ULONG)std::strtoul(period, nullptr, 0), (ULONG)std::strtoul(flags, nullptr, 0))) {
        std::printf("autoflush refused (err %lu)\n", (unsigned long)TvapiGetErrorCode());
        return 1;
    }
    std::printf("%c autoflushes\n", letter[0]);
    return 0;
}

int RunSave(const char *letter, const char *flags) {
    TvVolumeHandle handle = 0;
    if (!Find(letter, handle))
        return 1;
    if (!TvapiSaveImage(handle, (ULONG)std::strtoul(flags, nullptr, 0))) {
        std::printf("save refused (err %lu)\n", (unsigned long)TvapiGetErrorCode());
        return 1;
    }
    std::printf("%c saved\n", letter[0]);
    return 0;
}

int RunFormat(const char *letter, const char *fileSystem, const char *clusterExponent) {
    TvVolumeHandle handle = 0;
    if (!Find(letter, handle))
        return 1;
    const char label[] = "SAVED";
    TvFormatVolumeRequest record{};
    record.Handle = handle;
    record.FormatSpec = std::strcmp(fileSystem, "ntfs") == 0 ? TV_FS_NTFS : TV_FS_EXFAT;
    record.FormatSpec |= (ULONG)std::strtoul(clusterExponent, nullptr, 10) << 16; // 0: the default cluster size
    record.LabelLength = (USHORT)std::strlen(label);
    // The engine's own request, as the manager sends it.
    bool ok = SendRecordWithLabel(IOCTL_TV_FORMAT_VOLUME, &record, sizeof(record), label);
    if (ok)
        std::printf("%c formatted\n", letter[0]);
    else
        std::printf("format refused (err %lu)\n", (unsigned long)GetLastError());
    return ok ? 0 : 1;
}
