// The limits of disk sizes, per file system and overall, and sizes written for people.
#pragma once

#include <cstdint>
#include <string>

#include "user_volume.h"

namespace mgr {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kGiB = 1ull << 30;
constexpr uint64_t kSmallestDisk = 64 * kMiB;
constexpr uint64_t kLargestDisk = 1ull << 48;

// The largest volume of a file system (0 for none: no limit beyond the general ones).
uint64_t LargestVolumeSize(TFileSystem fileSystem);
// Raises EFormattedError with the translated size range of the file system when the size
// does not fit it; a disk without a file system passes.
void CheckFileSystemSize(TFileSystem fileSystem, uint64_t size);
// "64 MB", "1.5 GB", "256 TB": at most one decimal with the user's decimal separator
// (FormatSettings), the unit translated.
std::string FormatSize(uint64_t bytes);
// The same for a rate: "MB/s", "GB/s", "TB/s".
std::string FormatSpeed(uint64_t bytesPerSecond);

} // namespace mgr
