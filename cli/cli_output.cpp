/*
 * Builds the text of "list" and "status" from a volume record, without printing anything itself.
 * CliFormat does the formatting for both: a list line goes from record to CliListRow to text,
 * while a status is appended line by line. CliVolumeLetter decides for a list row whether the
 * volume has a letter to show.
 */
#include "cli_output.h"

#include <cstdarg>
#include <cstdio>

#include "cli_errors.h"
#include "cli_values.h"
#include "protocol/bit_words.h"

std::string CliFormat(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // Each vsnprintf uses up its argument list, so the measuring pass gets a copy and args stays
    // fresh for the writing pass.
    va_copy(copy, args);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A failed measurement (negative length) gives an empty string.
    std::string text(length > 0 ? (size_t)length : 0, '\0');
    // The extra byte is for the terminator, which lands on the string's own; without it the last
    // character would be cut off.
    if (length > 0)
        vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}

std::string CliDeviceString(char letter) {
    return CliFormat("%c:", letter);
}

std::string CliMountPointString(char letter) {
    return CliFormat("%c:\\", letter);
}

// The state bit and the range must both hold, so a lowercase or zero letter also counts as none.
char CliVolumeLetter(const TvapiVolumeInfo &info) {
    WCHAR letter = info.DriveLetter;
    bool lettered = (info.State & TV_STATE_HAS_LETTERS) != 0;
    return lettered && letter >= u'A' && letter <= u'Z' ? (char)letter : 0;
}

CliListRow CliMakeListRow(const TvapiVolumeInfo &info, int fsCode, const std::string &label, const std::string &image) {
    CliListRow row;
    char letter = CliVolumeLetter(info);
    if (letter != 0) {
        row.Device = CliDeviceString(letter);
        row.MountPoint = CliMountPointString(letter);
    }
    // A volume with neither label nor letter gets an empty column, and its device and mount point
    // stay empty too.
    row.Label = !label.empty() ? label : letter != 0 ? std::string(1, letter) : std::string();
    row.Size = CliFormatSize(info.Size);
    row.Fs = CliFsName(fsCode);
    row.Allocated = CliFormatSize(info.AllocatedBytes);
    row.Image = image;
    return row;
}

namespace {
// Shared by the header and the rows so that the columns line up. The widths are minimums counted
// in bytes: a longer text is not cut but pushes the rest of its line to the right.
constexpr const char *kListFormat = "%-12s %-10s %-6s %-12s %-28s %-12s %s\n";
}

std::string CliFormatListHeader() {
    return CliFormat(kListFormat, "LABEL", "SIZE", "FS", "DEVICE", "MOUNT POINT", "ALLOCATED", "IMAGE");
}

std::string CliFormatListLine(const CliListRow &row) {
    return CliFormat(kListFormat, row.Label.c_str(), row.Size.c_str(), row.Fs.c_str(), row.Device.c_str(),
                     row.MountPoint.c_str(), row.Allocated.c_str(), row.Image.c_str());
}

// The two bits are tested independently; with both set the result is 4 + 8 = 12, which the status
// shows as 0x000c.
ULONG CliStatusFlags(ULONG state) {
    ULONG flags = 0;
    if (state & TV_STATE_STORE_STATISTICS)
        flags |= 4;
    if (state & TV_STATE_STORE_DISCARDS)
        flags |= 8;
    return flags;
}

std::string CliFormatStatus(char letter, const TvapiVolumeInfo &info, int fsCode, const CliSaveFailure *failure) {
    std::string text;
    text += CliFormat("Disk [%c]:\n", letter);
    text += CliFormat("  Device:          %s\n", CliDeviceString(letter).c_str());
    text += CliFormat("  Virtual size:    %s (%llu bytes)\n", CliFormatSize(info.Size).c_str(),
                      (unsigned long long)info.Size);
    text += CliFormat("  Allocated:       %s (%llu pages)\n", CliFormatSize(info.AllocatedBytes).c_str(),
                      (unsigned long long)info.AllocatedChunks);
    text += CliFormat("  File system:     %s\n", CliFsName(fsCode));
    text += CliFormat("  Mount point:     %s\n", CliMountPointString(letter).c_str());
    text += CliFormat("  GC freed:        %llu pages\n", (unsigned long long)info.ReleasedChunks);
    text += CliFormat("  GC passes:       %llu\n", (unsigned long long)info.ReleasePasses);
    text += CliFormat("  Flags:           0x%04x\n", (unsigned)CliStatusFlags(info.State));
    if (failure != nullptr) {
        // Null means the status has no precise text, so the line then gives the bare number; a
        // null must not reach %s.
        const char *reason = CliStatusReason(failure->Status);
        if (reason != nullptr)
            text += CliFormat("  Last save:       failed: %s (status 0x%08X, into %s)\n", reason,
                              (unsigned)failure->Status, failure->Target.c_str());
        else
            text += CliFormat("  Last save:       failed with status 0x%08X (into %s)\n", (unsigned)failure->Status,
                              failure->Target.c_str());
    }
    return text;
}
