#include "disk_limits.h"

#include <cstdio>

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
    throw EFormattedError(FormatText(Tr("%s requires the disk to be %s to %s in size"),
                                     {FileSystemName(fileSystem), FormatSize(kSmallestDisk), FormatSize(largest)}));
}

namespace {

std::string FormatUnits(uint64_t bytes, const char *mega, const char *giga, const char *tera) {
    const char *unit;
    double value;
    if (bytes < kGiB) {
        unit = mega;
        value = (double)bytes / (double)kMiB;
    } else if (bytes < (1ull << 40)) {
        unit = giga;
        value = (double)bytes / (double)kGiB;
    } else {
        unit = tera;
        value = (double)bytes / (double)(1ull << 40);
    }
    char text[48];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string number = text;
    if (number.size() > 2 && number.compare(number.size() - 2, 2, ".0") == 0)
        number.resize(number.size() - 2);
    return number + " " + Tr(unit);
}

} // namespace

std::string FormatSize(uint64_t bytes) {
    return FormatUnits(bytes, "MB", "GB", "TB");
}

std::string FormatSpeed(uint64_t bytesPerSecond) {
    return FormatUnits(bytesPerSecond, "MB/s", "GB/s", "TB/s");
}

} // namespace mgr
