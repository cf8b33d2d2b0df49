#include "disk_limits.h"

#include "format_settings.h"
#include "language.h"
#include "volume_error.h"

namespace mgr {

uint64_t LargestVolumeSize(TFileSystem fileSystem) {
    switch (fileSystem) {
    case fsFAT:
        return 2 * kGiB;
    case fsFAT32:
        return 32 * kGiB;
    case fsNTFS:
    case fsExFAT:
        return kLargestDisk;
    default:
        return 0;
    }
}

void CheckFileSystemSize(TFileSystem fileSystem, uint64_t size) {
    uint64_t largest = LargestVolumeSize(fileSystem);
    if (largest == 0 || (size >= kSmallestDisk && size <= largest))
        return;
    throw EFormattedError::CreateFmt(Tr("%s requires the disk to be %s to %s in size"),
                                     {FileSystemName(fileSystem), FormatSize(kSmallestDisk), FormatSize(largest)});
}

namespace {

// MiB below 1 GiB, GiB below 1 TiB, else TiB, with at most one decimal (none when it is 0) and the
// user's decimal separator, then a space and the translated unit.
std::string FormatAmount(uint64_t bytes, const char *const (&units)[3]) {
    int power = bytes < kGiB ? 0 : bytes < (1ull << 40) ? 1 : 2;
    const uint64_t unit = kMiB << (10 * power);
    // Tenths rounded half up, as the number format "0.#" does.
    const uint64_t whole = bytes / unit, rest = bytes % unit;
    uint64_t tenths = whole * 10 + (rest * 10 + unit / 2) / unit;
    std::string number = std::to_string(tenths / 10);
    if (tenths % 10 != 0)
        number += FormatSettings().DecimalSeparator + std::to_string(tenths % 10);
    return number + " " + Tr(units[power]);
}

} // namespace

std::string FormatSize(uint64_t bytes) {
    static const char *const units[3] = {"MB", "GB", "TB"};
    return FormatAmount(bytes, units);
}

std::string FormatSpeed(uint64_t bytesPerSecond) {
    static const char *const units[3] = {"MB/s", "GB/s", "TB/s"};
    return FormatAmount(bytesPerSecond, units);
}

} // namespace mgr
