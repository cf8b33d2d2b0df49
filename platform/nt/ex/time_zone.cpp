// System time (UTC) to local time and back, with the host's time zone at that moment.
#include <time.h>

#include "nt/ex.h"

namespace {

constexpr LONGLONG EpochDifference = 116444736000000000LL;

// Seconds east of UTC at the given UTC time (100 ns units since 1601).
LONGLONG OffsetAt(LONGLONG systemTime) {
    time_t seconds = (time_t)((systemTime - EpochDifference) / 10000000LL);
    tm local{};
    if (localtime_r(&seconds, &local) == nullptr)
        return 0;
    return local.tm_gmtoff;
}

} // namespace

extern "C" {

VOID ExSystemTimeToLocalTime(PLARGE_INTEGER SystemTime, PLARGE_INTEGER LocalTime) {
    LocalTime->QuadPart = SystemTime->QuadPart + OffsetAt(SystemTime->QuadPart) * 10000000LL;
}

VOID ExLocalTimeToSystemTime(PLARGE_INTEGER LocalTime, PLARGE_INTEGER SystemTime) {
    SystemTime->QuadPart = LocalTime->QuadPart - OffsetAt(LocalTime->QuadPart) * 10000000LL;
}

} // extern "C"
