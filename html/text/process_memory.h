// The memory this process holds: its resident set, as the kernel counts it (what a page being
// built takes from the machine).
#pragma once

#include <cstdint>

namespace zendra {

// 0 when the kernel's figure cannot be read.
uint64_t ResidentBytes();

} // namespace zendra
