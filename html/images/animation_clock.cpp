/*
 * Supplies the monotonic time and the timer periods that animations run on.
 */
#include "animation_clock.h"

#include <chrono>
#include <limits>

namespace zendra {

uint64_t GetTickMs() {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

int32_t GetTimerInterval(uint64_t now, uint64_t due) {
    // Also catches a due time already past, where due - now would wrap around as unsigned.
    if (now + kMinTimerInterval >= due)
        return kMinTimerInterval;
    uint64_t wait = due - now;
    constexpr uint64_t kLongest = uint64_t(std::numeric_limits<int32_t>::max());
    return int32_t(wait < kLongest ? wait : kLongest);
}

} // namespace zendra
