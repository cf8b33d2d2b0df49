/*
 * Maps Win32 errors and NT statuses to the tool's codes, and those codes to text. A status is
 * first converted to a Win32 error, so both kinds share one table. Errors without a row become
 * -EIO, and codes without a text of their own get the C library's.
 */
#include "cli_errors.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <winerror.h>
#include <winternl.h>

#include "tvapi.h"

// The tool's codes are the C library's numbers as Windows' C library has them; these agree.
static_assert(ENOENT == 2 && EIO == 5 && EBADF == 9 && ENOMEM == 12 && EACCES == 13 && EBUSY == 16 && EEXIST == 17 &&
              ENODEV == 19 && EINVAL == 22 && EFBIG == 27 && ENOSPC == 28 && ERANGE == 34);

namespace {

struct CodeText {
    int Code;
    const char *Text;
};

// Codes missing here, such as -EACCES and -EBADF, are worded by strerror instead.
constexpr CodeText kTexts[] = {
    {CLI_E_IMAGE_IN_USE, "the image file is in use by another process"},
    {CLI_E_UNSUPPORTED_FS, "unsupported file system"},
    {CLI_E_BAD_LABEL, "the volume label cannot be written on this file system"},
    {CLI_E_NOT_SUPPORTED, "command not supported"},
    {CLI_E_DRIVE_NOT_MOUNTED, "the drive could not be mounted"},
    {CLI_E_FILE_OPEN, "a file is open on the disk"},
    {CLI_E_ENGINE_NOT_RUNNING, "the engine is not running"},
    {-ERANGE, "new size must be larger than current (resize is grow-only)"},
    {-ENOSPC, "not enough space on the disk that holds the file"},
    {-EINVAL, "invalid parameters"},
    {-ENODEV, "no disk with this label"},
    {-EEXIST, "already exists"},
    {-EBUSY, "device is busy (try --force)"},
    {-ENOMEM, "out of memory"},
    {-EIO, "I/O error"},
    {-ENOENT, "not found"},
};

struct Win32Code {
    ULONG Error;
    int Code;
};

// No row may give -EIO: CliStatusReason takes that code to mean that nothing matched.
constexpr Win32Code kWin32Codes[] = {
    {ERROR_FILE_NOT_FOUND, -ENOENT},
    {ERROR_PATH_NOT_FOUND, -ENOENT},
    {ERROR_ACCESS_DENIED, -EACCES},
    {ERROR_INVALID_HANDLE, -EBADF},
    {ERROR_NOT_ENOUGH_MEMORY, -ENOMEM},
    {ERROR_NOT_READY, -ENODEV},
    {ERROR_DEVICE_NOT_AVAILABLE, -ENODEV},
    {ERROR_SHARING_VIOLATION, -EBUSY},
    {ERROR_LOCK_VIOLATION, -EBUSY},
    {ERROR_BUSY, -EBUSY},
    {ERROR_NOT_SUPPORTED, CLI_E_NOT_SUPPORTED},
    {ERROR_INVALID_PARAMETER, -EINVAL},
    {ERROR_DISK_FULL, -ENOSPC},
    {ERROR_ALREADY_EXISTS, -EEXIST},
    // A letter taken by someone else between the tool's check and the link.
    {ERROR_ALREADY_ASSIGNED, -EEXIST},
    {ERROR_FILE_TOO_LARGE, -EFBIG},
    {ERROR_LABEL_TOO_LONG, CLI_E_BAD_LABEL},
};

} // namespace

// Zero has no row either, so calling this without a real error still yields a failure.
int CliErrorFromWin32(ULONG error) {
    for (const Win32Code &entry : kWin32Codes)
        if (entry.Error == error)
            return entry.Code;
    return -EIO;
}

int CliErrorFromLastError() {
    return CliErrorFromWin32(TvapiGetErrorCode());
}

// The fallback undoes the sign: -EACCES is -13, which becomes strerror(13). That text may be
// overwritten by a later strerror call, so it should be used or copied at once.
const char *CliErrorText(int code) {
    for (const CodeText &entry : kTexts)
        if (entry.Code == code)
            return entry.Text;
    return strerror(abs(code));
}

// Returns null when the status has no specific reason, rather than a bare "I/O error".
// STATUS_DISK_FULL, for one, becomes ERROR_DISK_FULL, then -ENOSPC, then the text about disk
// space.
const char *CliStatusReason(ULONG status) {
    int code = CliErrorFromWin32(RtlNtStatusToDosError((NTSTATUS)status));
    return code == -EIO ? nullptr : CliErrorText(code);
}
