/*
 * Looks at drives from outside the machine, through the kernel's own records (stat, mountinfo,
 * /proc, /sys/block) and ordinary shell tools and file calls. Nothing is kept between calls: each
 * answer is read afresh, so the two waits simply ask again until the answer fits or a steady clock
 * runs out. Failures come back as return values and no test assertion is made here, which leaves
 * the caller to decide what a failure means.
 */
#include "drive_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace e2e {

bool IsMountPoint(const std::string &folder) {
    struct stat self {
    }, parent{};
    // A FUSE mount whose driver has died answers ENOTCONN until it is unmounted, so it still
    // counts as mounted.
    if (::stat(folder.c_str(), &self) != 0)
        return errno == ENOTCONN;
    if (::stat((folder + "/..").c_str(), &parent) != 0)
        return false;
    struct statfs facts {};
    // A mount's root has another device number than its parent folder; the type check then leaves
    // out mounts that are not FUSE.
    return self.st_dev != parent.st_dev && ::statfs(folder.c_str(), &facts) == 0 && facts.f_type == FUSE_SUPER_MAGIC;
}

bool WaitMountPoint(const std::string &folder, bool wanted, int timeoutMilliseconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    // The state is tested before the clock, so even a timeout of 0 looks once.
    while (IsMountPoint(folder) != wanted) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void UnmountAllUnder(const std::string &folder) {
    std::vector<std::string> points;
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        // The mount point is the fifth field. The added slash keeps drives/R from matching
        // drives/R2.
        if ((fields >> id >> parent >> device >> root >> point) &&
            (point == folder || point.rfind(folder + "/", 0) == 0))
            points.push_back(point);
    }
    // In descending order a longer path precedes its own prefix: drives/R goes before drives.
    // Mounts stacked on one point are listed once each, so each gets its own unmount.
    std::sort(points.rbegin(), points.rend()); // the deepest first
    for (const std::string &point : points) {
        if (::geteuid() == 0)
            ::umount2(point.c_str(), MNT_DETACH);
        else
            Shell("fusermount3 -uzq -- '" + point + "'");
    }
}

pid_t DriverOf(const std::string &folder) {
    DIR *proc = ::opendir("/proc");
    pid_t found = -1;
    while (proc != nullptr && found < 0) {
        dirent *entry = ::readdir(proc);
        if (entry == nullptr)
            break;
        std::ifstream file(std::string("/proc/") + entry->d_name + "/cmdline", std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        std::string line = text.str();
        // Arguments in cmdline each end in a NUL. Matching the folder with its NUL, and a NUL just
        // before it, accepts only a whole last argument: /a/R does not match x/a/R.
        std::string tail = folder + '\0';
        if (line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0 &&
            line[line.size() - tail.size() - 1] == '\0')
            found = (pid_t)std::atoi(entry->d_name);
    }
    if (proc != nullptr)
        ::closedir(proc);
    return found;
}

namespace {

std::string LoopsOver(const std::string &folder) {
    std::string found;
    DIR *blocks = ::opendir("/sys/block");
    while (dirent *entry = blocks == nullptr ? nullptr : ::readdir(blocks)) {
        std::string name = entry->d_name, backing;
        // This file can be read only while the loop device is attached, so free devices drop out
        // at getline.
        std::ifstream file("/sys/block/" + name + "/loop/backing_file");
        if (name.rfind("loop", 0) == 0 && std::getline(file, backing) && backing.rfind(folder + "/", 0) == 0)
            found += "/dev/" + name + ": " + backing + "\n";
    }
    if (blocks != nullptr)
        ::closedir(blocks);
    return found;
}

} // namespace

std::string LoopsLeftOver(const std::string &folder, int timeoutMilliseconds) {
    // A loop detached while its last opener still closes goes when that one has closed.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    std::string left = LoopsOver(folder);
    while (!left.empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        left = LoopsOver(folder);
    }
    return left;
}

ProgramResult Shell(const std::string &command) {
    ProgramResult result;
    FILE *pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.Out.append(buffer, n);
    int status = ::pclose(pipe);
    // A shell ended by a signal has no exit code and gives -1.
    result.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool WriteText(const std::string &path, const std::string &text, bool sync) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool written = ::write(fd, text.data(), text.size()) == (ssize_t)text.size();
    if (sync)
        written = written && ::fsync(fd) == 0;
    // The close comes first in the condition so that the descriptor is released even after a
    // failed write, and its own error counts too: a FUSE file system can report a failed write as
    // late as this.
    return ::close(fd) == 0 && written;
}

bool ExtractVolume(const std::string &image, const std::string &volume) {
    return Shell("dd if='" + image + "' of='" + volume + "' bs=4096 skip=1 status=none").Code == 0;
}

} // namespace e2e
