// The tool's negative result codes: from a library failure, and to a text.
#pragma once

#include "nt/types.h"

// Codes of the tool's own, beside the negated C-library error numbers.
constexpr int CLI_E_UNSUPPORTED_FS = -129;
constexpr int CLI_E_IMAGE_IN_USE = -139;
// A volume label the file system cannot hold (the engine's STATUS_INVALID_VOLUME_LABEL).
constexpr int CLI_E_BAD_LABEL = -154;
// "command not supported": -ENOSYS as Windows' C library numbers it (40), spelled here
// because other C libraries give ENOSYS another number.
constexpr int CLI_E_NOT_SUPPORTED = -40;
// A new volume's drive letter refused by the machine because the volume's drive could not
// be mounted (the message before it names the letter and the cause).
constexpr int CLI_E_DRIVE_NOT_MOUNTED = -160;
// A resize refused before anything changed because a file is open on the volume.
constexpr int CLI_E_FILE_OPEN = -161;
// The engine's device does not exist: its service did not start (the message before it says
// why, in the machine's words when it gave them).
constexpr int CLI_E_ENGINE_NOT_RUNNING = -162;

// The code of a Win32 error; never 0.
int CliErrorFromWin32(ULONG error);
// The code of the library's last failure (TvapiGetErrorCode).
int CliErrorFromLastError();
// The text of a negative code.
const char *CliErrorText(int code);
// The text of an engine's NTSTATUS, through the Win32 error the system gives it; null when the
// status names no cause more precise than "I/O error".
const char *CliStatusReason(ULONG status);
