// One lock for the device database: driver device lists, stack links, VPB pointers and
// the shutdown list. Held only for pointer changes, never across a call into a driver.
#pragma once

#include <mutex>

namespace tvnt::internal {

std::mutex &IoDatabaseLock();

} // namespace tvnt::internal
