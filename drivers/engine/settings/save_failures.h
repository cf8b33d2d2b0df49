// The last failed save of each drive letter's volume, kept in the service key's "Options"
// so that it outlives the machine (a failed save at shutdown is still there after the
// restart): one REG_BINARY value per letter, "LastFailedSave E:", holding the NTSTATUS (u32)
// and then the save's target in NT form (UTF-16, no terminator), written in one piece. A
// later failure replaces it; a later success into the same target removes it. Every routine
// runs at PASSIVE_LEVEL and takes the open "Options" key from the caller.
#pragma once

#include <ntddk.h>

#define SETTINGS_FAILED_SAVE_PREFIX u"LastFailedSave "

NTSTATUS SettingsRecordFailedSave(HANDLE optionsKey, WCHAR letter, PCUNICODE_STRING target, NTSTATUS failure);

// Removes the letter's record when it names target: that save has now succeeded. A
// record of another target stays, and no record counts as removed.
NTSTATUS SettingsClearFailedSave(HANDLE optionsKey, WCHAR letter, PCUNICODE_STRING target);
