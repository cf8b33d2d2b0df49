// Stand-in until the kernel's KeQuerySystemTime is in the platform headers; then this
// becomes one call of it.
#include "ntfs_clock.h"

#include <chrono>

ULONGLONG FmtNtfsSystemTime() {
    constexpr ULONGLONG kEpochDelta = 116444736000000000ull; // 1601 to 1970 in 100 ns units
    auto since1970 = std::chrono::system_clock::now().time_since_epoch();
    return kEpochDelta + static_cast<ULONGLONG>(
                             std::chrono::duration_cast<std::chrono::nanoseconds>(since1970).count() / 100);
}
