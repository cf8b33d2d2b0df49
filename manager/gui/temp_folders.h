// The user's temporary folders against the memory disks: a warning when TMP or TEMP is the root
// of a memory disk, and the refusal to remove a disk that holds the user's temporary folder.
#pragma once

#include <functional>
#include <string>

namespace mgr {

// The value names the root of a drive whose letter isMemoryLetter accepts: "R:", "R:\" or
// "R:/" (more trailing separators alike). A folder on the drive ("R:\TEMP", "R:\TEMP\") is
// not its root.
bool IsTempValueAtVolumeRoot(const std::string &value, const std::function<bool(char16_t)> &isMemoryLetter);
// The process environment's value of name at the root of a memory disk.
bool IsTempAtVolumeRoot(const std::string &name);
// The drive part of value ("R:" of "r:\temp") is the drive of root, without regard to ASCII
// case.
bool SameDrive(const std::string &value, const std::string &root);

} // namespace mgr
