// What the tests of drives need: mounts seen from Linux, the processes behind them, shell
// runs of the outside checkers, and files written and read with ordinary calls.
#pragma once

#include <sys/types.h>

#include <string>

#include "e2e_support.h"

namespace e2e {

// Whether folder is the root of a FUSE mount (a drive's driver, or the device files; not the
// read-only guard that lies beneath a drive while its folder is a drive's).
bool IsMountPoint(const std::string &folder);
// Waits (at most timeoutMilliseconds) until IsMountPoint(folder) is wanted.
bool WaitMountPoint(const std::string &folder, bool wanted, int timeoutMilliseconds = 20000);
// Lazily unmounts every mount at or below folder (a test leaves none behind).
void UnmountAllUnder(const std::string &folder);
// The process whose command line names folder as its last argument (a drive's driver), or -1.
pid_t DriverOf(const std::string &folder);
// Waits (at most timeoutMilliseconds) until no loop device has its backing file in folder;
// the devices still attached ("/dev/loopN: FILE"), one a line, when some stay.
std::string LoopsLeftOver(const std::string &folder, int timeoutMilliseconds = 20000);

// Runs a shell command: its exit code and its output (standard error included).
ProgramResult Shell(const std::string &command);

// Writes text with an ordinary open, write and close; fsync too when asked.
bool WriteText(const std::string &path, const std::string &text, bool sync = false);
// The volume data of a native image (everything after its 4096-byte header) into a file.
bool ExtractVolume(const std::string &image, const std::string &volume);

} // namespace e2e
