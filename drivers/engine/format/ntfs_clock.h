// The time stamp every time field of a new volume carries.
#pragma once

#include <ntddk.h>

// Current system time: 100 ns units since 1601-01-01, UTC.
ULONGLONG FmtNtfsSystemTime();
