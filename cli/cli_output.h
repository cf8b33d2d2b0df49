// What "list" and "status" print, as text made from the library's volume records.
#pragma once

#include <string>

#include "tvapi.h"

// printf into a string.
std::string CliFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));

// "X:" and "X:\" of a drive letter.
std::string CliDeviceString(char letter);
std::string CliMountPointString(char letter);

struct CliListRow {
    std::string Label; // the volume label, or the letter when the label is empty
    std::string Size;
    std::string Fs;
    std::string Device;
    std::string MountPoint;
    std::string Allocated;
    std::string Image;
};

// The drive letter of a record as 'A' to 'Z', or 0 when it has none. A volume whose letters
// were removed keeps its letter in the record without the state bit that says it has one.
char CliVolumeLetter(const TvapiVolumeInfo &info);

CliListRow CliMakeListRow(const TvapiVolumeInfo &info, int fsCode, const std::string &label, const std::string &image);
std::string CliFormatListHeader();
std::string CliFormatListLine(const CliListRow &row);

// The flags value of "status": 4 for a chunk-table store, plus 8 when it discards.
ULONG CliStatusFlags(ULONG state);
// The last failed save the engine keeps for a drive letter: the NTSTATUS and the target.
struct CliSaveFailure {
    ULONG Status = 0;
    std::string Target; // UTF-8, in DOS form where it has one
};

// Headed by the drive letter, whatever word named it; a "Last save" line when a failure is
// recorded, with its reason where the status gives one.
std::string CliFormatStatus(char letter, const TvapiVolumeInfo &info, int fsCode,
                            const CliSaveFailure *failure = nullptr);
