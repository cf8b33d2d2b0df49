// The host's mount table as this process sees it. This header is the platform's own: the drive
// processes read it for the drives they mount, and the machine for the mounts a dead machine left.
#pragma once

#include <string>
#include <vector>

namespace tvnt {

struct HostMount {
    std::string Point; // the mount point, with the table's octal escapes undone
    std::string Type;  // the file-system type, such as "fuse" or "fuse.ntfs-3g"
};

// Every mount of /proc/self/mountinfo, in its order.
std::vector<HostMount> ReadHostMounts();

} // namespace tvnt
