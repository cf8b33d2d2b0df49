// A drive's folder between its driver's mounts. While the driver is not mounted over it (before
// it first mounts, while a flush, a resize or a format takes it down and up), a file written
// into the folder would land in the plain folder beneath the mount, be reported written, and
// be hidden once the driver mounts again. So the folder refuses writes for as long as it is a
// drive's: run by root, a read-only empty tmpfs lies beneath the driver's mount (the guard);
// run by an ordinary user, who may mount nothing but FUSE and no FUSE mount over their own,
// the folder is kept unwritable (0555) except while the driver mounts, since fusermount3 wants
// its mount point writable. Knows Linux, not the kernel. Private to the kernel library.
#pragma once

#include <sys/types.h>

#include <string>

namespace tvnt::drives {

// Makes folder (and its guard) ready for a driver's mount. A plain folder that holds files is
// refused (false, *problem names them): a mount over it would hide them; so is one that got
// files in the instant before its guard covered it.
bool GuardFolder(const std::string &folder, std::string *problem);
// Removes the guard and the folder. False when the folder beneath holds files (named in
// *problem); the folder then stays, and so do they.
bool RemoveFolder(const std::string &folder, std::string *problem);
// Whether folder shows its guard (no driver is mounted over it).
bool IsGuard(const std::string &folder);
// Detaches whatever is mounted over folder's guard (a driver that died), leaving the guard.
void ClearAboveGuard(const std::string &folder);
// A driver asked to end once its mount was detached unmounts its mount point by path on its
// way out (the FUSE libraries do so while files keep the detached mount alive), and that path
// reaches the guard by then: the folder would take writes. So a spare guard is laid over the
// guard first, for that unmount to take; its device is returned (0 when none was laid: not
// root, or the folder does not show its guard).
dev_t LaySpareGuard(const std::string &folder);
// Once the driver has ended (it unmounts nothing any more): the spare guard goes if the driver
// left it.
void LiftSpareGuard(const std::string &folder, dev_t spare);

// The folder is writable for a driver's mount only while it mounts: opened on the folder
// beneath (not a mount over it) before the driver starts, and shut again once it mounted or
// failed to. Does nothing for a machine run by root.
class MountWindow {
public:
    explicit MountWindow(const std::string &folder);
    ~MountWindow();
    MountWindow(const MountWindow &) = delete;
    MountWindow &operator=(const MountWindow &) = delete;
    // The driver mounted over the folder (or failed to): the folder beneath is unwritable
    // again. What landed in it meanwhile would be hidden by the driver: then says so (the
    // files are named), and the caller ends the drive.
    std::string Close();

private:
    std::string Folder;
    int Beneath = -1;
};

} // namespace tvnt::drives
