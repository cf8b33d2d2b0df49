// The guard of a drive's folder: see drive_guard.h.
#include "system/drives/drive_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "system/drives/drive_process.h"

namespace tvnt::drives {
namespace {

constexpr mode_t Shut = 0555;
constexpr mode_t Open = 0755;
constexpr int MostNamed = 5; // of the files a message names

bool Root() {
    return geteuid() == 0;
}

// The names in a folder's listing (at most MostNamed, then "..."); empty when it holds nothing.
std::string NamesIn(DIR *listing) {
    std::string names;
    if (listing == nullptr)
        return names;
    int count = 0;
    while (dirent *entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (++count > MostNamed) {
            names += ", ...";
            break;
        }
        names += (names.empty() ? "" : ", ") + std::string(entry->d_name);
    }
    closedir(listing);
    return names;
}

std::string NamesIn(const std::string &folder) {
    return NamesIn(opendir(folder.c_str()));
}

// The names in the folder beneath whatever is mounted over it now, through a descriptor
// opened on it before.
std::string NamesBeneath(int beneath) {
    int copy = dup(beneath);
    DIR *listing = copy < 0 ? nullptr : fdopendir(copy);
    if (listing == nullptr && copy >= 0)
        close(copy);
    return NamesIn(listing);
}

std::string HeldFiles(const std::string &folder, const std::string &names) {
    return folder + " holds files written while no drive was mounted on it (" + names +
           "); they stay there, and the folder gets no drive until they are moved away";
}

// Lays a read-only empty tmpfs over folder.
bool MountGuard(const std::string &folder) {
    return mount("tellvane-guard", folder.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC,
                 "size=4k,nr_inodes=1,mode=0555") == 0;
}

} // namespace

bool IsGuard(const std::string &folder) {
    if (!Root()) {
        struct stat facts {};
        return stat(folder.c_str(), &facts) == 0 && !IsMountPoint(folder);
    }
    struct statfs facts {};
    return IsMountPoint(folder) && statfs(folder.c_str(), &facts) == 0 && facts.f_type == TMPFS_MAGIC &&
           (facts.f_flags & ST_RDONLY) != 0;
}

void ClearAboveGuard(const std::string &folder) {
    // A driver that died leaves its mount (at most the FAT layer's and one left by an earlier
    // machine): bounded, since an unmount that fails leaves the same mount on top.
    for (int i = 0; i < 4 && IsMountPoint(folder) && !IsGuard(folder); i++)
        Unmount(folder, true);
}

dev_t LaySpareGuard(const std::string &folder) {
    struct stat facts {};
    if (!Root() || !IsGuard(folder) || !MountGuard(folder))
        return 0;
    if (stat(folder.c_str(), &facts) == 0)
        return facts.st_dev;
    Unmount(folder, true);
    return 0;
}

void LiftSpareGuard(const std::string &folder, dev_t spare) {
    // Only the spare itself: a device number in use is no other mount's.
    struct stat facts {};
    if (spare != 0 && stat(folder.c_str(), &facts) == 0 && facts.st_dev == spare)
        Unmount(folder, true);
}

bool GuardFolder(const std::string &folder, std::string *problem) {
    if (mkdir(folder.c_str(), Root() ? Open : Shut) != 0 && errno != EEXIST) {
        *problem = "cannot make " + folder + ": " + std::strerror(errno);
        return false;
    }
    if (IsGuard(folder) && Root())
        return true;
    if (IsMountPoint(folder)) {
        *problem = folder + " is already a mount point";
        return false;
    }
    if (std::string names = NamesIn(folder); !names.empty()) {
        *problem = HeldFiles(folder, names);
        return false;
    }
    if (!Root()) {
        if (chmod(folder.c_str(), Shut) == 0)
            return true;
        *problem = "cannot make " + folder + " unwritable: " + std::strerror(errno);
        return false;
    }
    int beneath = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (beneath < 0 || !MountGuard(folder)) {
        *problem = "cannot mount the read-only guard on " + folder + ": " + std::strerror(errno);
        if (beneath >= 0)
            close(beneath);
        return false;
    }
    // A file made in the instant before the guard covered the folder would be hidden by it.
    std::string names = NamesBeneath(beneath);
    close(beneath);
    if (names.empty())
        return true;
    Unmount(folder, true);
    *problem = HeldFiles(folder, names);
    return false;
}

bool RemoveFolder(const std::string &folder, std::string *problem) {
    if (Root() && IsGuard(folder))
        Unmount(folder, true);
    if (rmdir(folder.c_str()) == 0 || errno == ENOENT)
        return true;
    if (errno == ENOTEMPTY || errno == EEXIST) {
        *problem = HeldFiles(folder, NamesIn(folder));
        return false;
    }
    *problem = "cannot remove " + folder + ": " + std::strerror(errno);
    return false;
}

MountWindow::MountWindow(const std::string &folder) : Folder(folder) {
    if (Root())
        return;
    // Only a folder the guard shut: the FAT driver's private folder and the like stay as they are.
    Beneath = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat facts {};
    if (Beneath >= 0 && (fstat(Beneath, &facts) != 0 || (facts.st_mode & 07777) != Shut)) {
        close(Beneath);
        Beneath = -1;
    }
    if (Beneath >= 0)
        fchmod(Beneath, Open);
}

std::string MountWindow::Close() {
    if (Beneath < 0)
        return {};
    fchmod(Beneath, Shut); // the folder beneath the mount, which a path no longer reaches
    std::string names = NamesBeneath(Beneath);
    close(Beneath);
    Beneath = -1;
    return names.empty() ? std::string() : HeldFiles(Folder, names);
}

MountWindow::~MountWindow() {
    Close();
}

} // namespace tvnt::drives
