#include "bench_scratch.h"

#include "machine_stop.h"

#include <fcntl.h>
#include <signal.h>
#include <linux/loop.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Mount points at or under PATH, deepest first. /proc/self/mounts writes spaces in a path as \040.
std::vector<std::string> MountsUnder(const std::string &path) {
    std::vector<std::string> found;
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string device, point;
        fields >> device >> point;
        std::string decoded;
        for (size_t i = 0; i < point.size(); i++) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                decoded += char(std::stoi(point.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                decoded += point[i];
            }
        }
        if (decoded == path || decoded.rfind(path + "/", 0) == 0)
            found.push_back(decoded);
    }
    std::sort(found.begin(), found.end(),
              [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
    return found;
}

// Stops the machines of PATH and of the folders right under it: a killed benchmark's machine
// would keep running on a state folder that is gone, holding its loop devices.
void StopMachinesUnder(const std::string &path) {
    std::vector<std::string> folders{path};
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(path, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        folders.push_back(it->path().string());
    for (const std::string &folder : folders)
        if (tvhost::MachineRunsIn(folder))
            tvhost::StopMachine(folder, 30);
}

// Detaches the loop devices over files under PATH (a killed benchmark's peers'); a loop still
// in use by a lazily unmounted file system goes when that lets it go.
void DetachLoopsOver(const std::string &path) {
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/sys/block", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::string name = it->path().filename().string();
        std::string backing;
        if (name.rfind("loop", 0) != 0 || !std::getline(std::ifstream(it->path() / "loop" / "backing_file"), backing) ||
            backing.rfind(path + "/", 0) != 0)
            continue;
        int fd = ::open(("/dev/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::ioctl(fd, LOOP_CLR_FD, 0) != 0)
            std::fprintf(stderr, "bench: cannot detach /dev/%s from %s: %s\n", name.c_str(), backing.c_str(),
                         std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
    }
}

} // namespace

void BenchRemoveTree(const std::string &path) {
    StopMachinesUnder(path);
    for (const std::string &point : MountsUnder(path))
        if (::umount2(point.c_str(), MNT_DETACH) != 0)
            std::fprintf(stderr, "bench: cannot unmount %s: %s\n", point.c_str(), std::strerror(errno));
    DetachLoopsOver(path);
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

TBenchScratch::TBenchScratch(const std::string &parent, const std::string &name) : Root(parent + "/" + name) {
    // Two runs of one benchmark would empty each other's folder: the second stops. The lock is
    // held by the watcher too, until it has cleaned up.
    std::string lock = Root + ".lock";
    LockFile = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (LockFile < 0 || ::flock(LockFile, LOCK_EX | LOCK_NB) != 0) {
        std::fprintf(stderr, "bench: %s is in use by another run of this benchmark (%s)\n", Root.c_str(),
                     LockFile < 0 ? std::strerror(errno) : "locked");
        std::exit(1);
    }
    BenchRemoveTree(Root);
    std::filesystem::create_directories(Root);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        std::perror("bench: pipe");
        return;
    }
    std::fflush(nullptr);
    Watcher = ::fork();
    if (Watcher == 0) {
        // The watcher outlives the benchmark's signals: a Ctrl-C reaches the whole process group.
        ::signal(SIGINT, SIG_IGN);
        ::signal(SIGTERM, SIG_IGN);
        ::signal(SIGHUP, SIG_IGN);
        ::close(ends[1]);
        char byte;
        // Nothing is ever written: the read ends when the benchmark's end of the pipe closes.
        while (::read(ends[0], &byte, 1) < 0 && errno == EINTR) {
        }
        BenchRemoveTree(Root);
        ::_exit(0);
    }
    ::close(ends[0]);
    if (Watcher < 0) {
        std::perror("bench: fork");
        ::close(ends[1]);
        return;
    }
    WatcherPipe = ends[1];
}

TBenchScratch::~TBenchScratch() {
    BenchRemoveTree(Root);
    if (WatcherPipe >= 0) {
        ::close(WatcherPipe);
        int status;
        ::waitpid(Watcher, &status, 0);
    }
    ::close(LockFile);
}

std::string TBenchScratch::MountTmpfs(const std::string &name, const std::string &options) {
    std::string point = File(name);
    std::error_code ignored;
    std::filesystem::create_directories(point, ignored);
    if (::mount("tvbench", point.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        std::fprintf(stderr, "bench: cannot mount a tmpfs (%s) at %s: %s\n", options.c_str(), point.c_str(),
                     std::strerror(errno));
        return {};
    }
    return point;
}
