// What the packaged drivers write on their error stream reaches the machine's log, but for the
// lines they print at every mount and unmount (ntfs-3g's version, options and "Mounted"):
// host.log keeps their errors. TELLVANE_DRIVE_LOG=all keeps every line.
#pragma once

#include <string_view>

namespace tvnt::drives {

// Whether a driver's line is one it prints at every mount or unmount, not a problem.
bool IsMountChatter(std::string_view line);

// The descriptor a driver's error stream goes to: the write end of a pipe whose lines a thread
// of its own passes on to the machine's error stream without the mount chatter (it ends when
// the driver and its children have closed it); -1 for the machine's error stream itself, when
// every line is asked for or the pipe cannot be made. The caller closes it once the driver has it.
int DriveErrorStream();

} // namespace tvnt::drives
