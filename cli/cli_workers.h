// Steps shared by the command workers: the on-demand connection, paths for the library,
// and the checks and letter link that follow a creation.
#pragma once

#include <string>

#include "cli_run.h"
#include "protocol/bit_words.h"
#include "tvapi.h"

// Hard-disk emulation: a port disk, hidden and silent, without the system's own letters.
constexpr ULONG CLI_HARD_DISK_FLAGS =
    TV_MOUNT_HARD_DISK | TV_MOUNT_STRIP_SYSTEM_LETTERS | TV_MOUNT_PORT_HIDDEN | TV_MOUNT_PORT_SILENT;
static_assert(CLI_HARD_DISK_FLAGS == 0x30280);

// The event callback the tool registers: the tool has no use for events.
ULONG TVAPI_CALL CliIgnoreNotification(TvVolumeHandle handle, ULONG event);

// Connects once per run; -EIO after printing the initialisation message.
int CliConnect(CliRun &run);

// The library's Win32 form of a command-line path; -EINVAL after printing why it cannot be used.
int CliConvertPath(CliRun &run, const std::string &word, std::u16string &path);

// 0 for a clean creation; otherwise the new volume (if any) is unmounted again and the
// problem, if it has a message, is printed.
int CliCheckCreateResult(CliRun &run, const TvCreateResult &result);

// Links a new volume at the letter; when that fails the volume is unmounted (forced) and
// the link's code returned. A letter refused because its drive could not be mounted is
// told on run.Err with the cause and its fix.
int CliLinkNewVolume(CliRun &run, TvVolumeHandle handle, char letter);

// The prologue of a command on an existing volume: connects, reads the letter word and finds
// the volume that carries it. 0, -EIO (no engine), -EINVAL (no drive letter) or -ENODEV after
// naming the letter no disk is at.
int CliFindVolume(CliRun &run, const std::string &word, char &letter, TvVolumeHandle &handle);

// The prologue of a command that makes a volume: connects and reads the letter word, which
// must name a letter not in use. 0, -EIO, -EINVAL after "--label or --letter must be A-Z", or
// -EEXIST after naming the letter in use.
int CliFreeLetter(CliRun &run, const std::string &word, char &letter);

// The end of a creation or mount: the request's error, the result's check, then the letter.
int CliFinishCreation(CliRun &run, BOOL8 sent, const TvCreateResult &result, char letter);

// "VERB [WORD]: X: WHERE X:\" on standard output.
void CliPrintCreated(CliRun &run, const char *verb, const char *where, const std::string &word, char letter);
