// Device-control code layout: device type, access, function, transfer method.
#pragma once

#include "minwindef.h"

// Packs four fields into one DWORD: device type from bit 16, access at bits 14-15, function at
// bits 2-13, method at bits 0-1. Arguments are not masked, so Function must not exceed 0xFFF.
// CTL_CODE(0x22, 0x800, 0, 0) gives 0x222000.
#define CTL_CODE(DeviceType, Function, Method, Access)                                                                 \
    (((DWORD)(DeviceType) << 16) | ((DWORD)(Access) << 14) | ((DWORD)(Function) << 2) | (DWORD)(Method))
#define DEVICE_TYPE_FROM_CTL_CODE(code) (((DWORD)(code)&0xffff0000U) >> 16)
#define METHOD_FROM_CTL_CODE(code) ((DWORD)(code)&3U)

#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3

#define FILE_ANY_ACCESS 0
#define FILE_READ_ACCESS 0x0001
#define FILE_WRITE_ACCESS 0x0002

#define FILE_DEVICE_DISK 0x00000007
#define FILE_DEVICE_UNKNOWN 0x00000022
#define FILE_DEVICE_MASS_STORAGE 0x0000002d
