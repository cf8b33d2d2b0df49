// File-system controls and statuses the engine sends or returns that the platform's
// headers do not name.
#pragma once

#include <ntddk.h>

#ifndef FSCTL_SET_COMPRESSION
#define FSCTL_SET_COMPRESSION                                                                                \
    CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 16, METHOD_BUFFERED, FILE_READ_DATA | FILE_WRITE_DATA)
#endif
#ifndef FSCTL_EXTEND_VOLUME
#define FSCTL_EXTEND_VOLUME CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 60, METHOD_BUFFERED, FILE_ANY_ACCESS)
#endif
#ifndef COMPRESSION_FORMAT_DEFAULT
#define COMPRESSION_FORMAT_DEFAULT 1
#endif
#ifndef STATUS_TOO_MANY_LINKS
#define STATUS_TOO_MANY_LINKS ((NTSTATUS)0xC0000265L)
#endif
static_assert(FSCTL_SET_COMPRESSION == 0x9C040 && FSCTL_EXTEND_VOLUME == 0x900F0);
