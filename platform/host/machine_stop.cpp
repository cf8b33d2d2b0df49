/*
 * Shuts down the machine of a state folder, taking the folder's lock as the sign that one runs.
 * StopMachine probes the lock, confirms through /proc/locks that the pid in host.pid holds it,
 * sends the signal, and then polls the lock until it is free or the time runs out.
 */
#include "machine_stop.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

#include "state_folder.h"

namespace tvhost {
namespace {

// The pid written in host.pid, or 0 when there is none that reads as one.
pid_t ReadPidFile(const std::string &folder) {
    std::ifstream in(PidFilePath(folder));
    long long value = 0;
    if (!(in >> value) || value <= 0 || value > INT32_MAX)
        return 0;
    return (pid_t)value;
}

// Whether process pid holds an flock on the file with this device and inode (/proc/locks
// lists "N: FLOCK ADVISORY WRITE PID MAJ:MIN:INODE START END").
bool HoldsLock(pid_t pid, const struct stat &lockFile) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, file;
        long long holder = 0;
        if (!(fields >> number >> kind))
            continue;
        // A waiter's line has "->" where the kind normally stands; reading one more field lines up
        // the rest.
        if (kind == "->")
            fields >> kind; // a waiter's line
        if (!(fields >> mode >> access >> holder >> file) || kind != "FLOCK" || holder != pid)
            continue;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        // Device numbers are hexadecimal and the inode is decimal: "fd:01:42" gives major 253,
        // minor 1, inode 42.
        if (std::sscanf(file.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3)
            continue;
        if (makedev(major, minor) == lockFile.st_dev && inode == lockFile.st_ino)
            return true;
    }
    return false;
}

} // namespace

bool MachineRunsIn(const std::string &folder) {
    int fd = ::open(LockFilePath(folder).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno != ENOENT && errno != ENOTDIR; // no lock file, or no folder to hold one
    // A shared request conflicts with the machine's exclusive lock and, with LOCK_NB, fails at
    // once instead of waiting. When it succeeds, the close below gives the lock back.
    bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

int StopMachine(const std::string &folder, int timeoutSeconds) {
    if (!MachineRunsIn(folder)) {
        // ReadPidFile also gives 0 for text that is no valid pid, so such a file is neither
        // removed nor called stale.
        bool stale = ReadPidFile(folder) != 0;
        if (stale)
            ::unlink(PidFilePath(folder).c_str());
        std::printf("tellvane-host: no machine runs in %s%s\n", folder.c_str(),
                    stale ? " (removed a stale host.pid)" : "");
        return 0;
    }
    struct stat lockFile = {};
    pid_t pid = ReadPidFile(folder);
    // The machine takes the lock before it writes host.pid, so a held lock without a matching pid
    // is normal for a moment during startup.
    if (::stat(LockFilePath(folder).c_str(), &lockFile) != 0 || pid == 0 || !HoldsLock(pid, lockFile)) {
        std::fprintf(stderr,
                     "tellvane-host: the machine in %s is starting or its host.pid does not name it; "
                     "try again in a moment\n",
                     folder.c_str());
        return 1;
    }
    if (::kill(pid, SIGTERM) != 0) {
        std::fprintf(stderr, "tellvane-host: cannot stop the machine in %s (process %d): %s\n", folder.c_str(),
                     (int)pid, std::strerror(errno));
        return 1;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    // The lock is watched rather than host.pid, because the machine removes that file shortly
    // before it lets go of the lock.
    while (MachineRunsIn(folder)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "tellvane-host: the machine in %s (process %d) is still shutting down after %d s\n",
                         folder.c_str(), (int)pid, timeoutSeconds);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("tellvane-host: stopped the machine in %s\n", folder.c_str());
    return 0;
}

} // namespace tvhost
