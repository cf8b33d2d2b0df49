// One lock for the device database: driver device lists, stack links, VPB pointers and
// the shutdown list. Held only for pointer changes, never across a call into a driver;
// lookups on the request path (the device a file's requests go to) take it shared.
#pragma once

#include <mutex>
#include <shared_mutex>

namespace tvnt::internal {

std::shared_mutex &IoDatabaseLock();

} // namespace tvnt::internal
