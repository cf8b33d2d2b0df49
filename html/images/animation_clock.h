// The animation clock: a monotonic millisecond count, and the host timer's next period.
#pragma once

#include <cstdint>

namespace zendra {

constexpr int32_t kMinTimerInterval = 15;

uint64_t GetTickMs();
// kMinTimerInterval when due is at most that far off; otherwise due - now, at most 2,147,483,647.
int32_t GetTimerInterval(uint64_t now, uint64_t due);

} // namespace zendra
