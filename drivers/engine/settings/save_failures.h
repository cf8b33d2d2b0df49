// The last failed save of each drive letter's volume, kept under the service key's
// "Options\SaveFailures" so that it outlives the machine (a failed save at shutdown is
// still there after the restart): one subkey per letter ("E:", as auto volumes have) with
// "Status" (REG_DWORD, the NTSTATUS) and "ImageFilePath" (REG_SZ, the save's target in NT
// form). A later failure replaces it; a later success into the same target removes it.
// Every routine runs at PASSIVE_LEVEL and takes the open "Options" key from the caller.
#pragma once

#include <ntddk.h>

#define SAVEFAIL_KEY u"SaveFailures"
#define SAVEFAIL_STATUS u"Status"
#define SAVEFAIL_PATH u"ImageFilePath"

NTSTATUS SaveFailRecord(HANDLE optionsKey, WCHAR letter, PCUNICODE_STRING target, NTSTATUS failure);

// Removes the letter's record when it names target: that save has now succeeded. A
// record of another target stays, and no record counts as removed.
NTSTATUS SaveFailClear(HANDLE optionsKey, WCHAR letter, PCUNICODE_STRING target);
