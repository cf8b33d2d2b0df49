// One lock for the device database: driver device lists, stack links, VPB pointers and
// the shutdown list. Held only for pointer changes, never across a call into a driver;
// lookups on the request path (the device a file's requests go to) take it shared, on a
// slot of their own thread, so requests on several processors share no written line.
#pragma once

#include <mutex>
#include <shared_mutex>

#include "internal/reader_slots.h"

namespace tvnt::internal {

ReaderSlots &IoDatabaseLock();

} // namespace tvnt::internal
