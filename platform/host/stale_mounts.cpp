#include "stale_mounts.h"

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "log.h"
#include "nt/host_mounts.h"
#include "state_folder.h"

namespace tvhost {
namespace {

constexpr unsigned long long KillBit = 1ull << (9 - 1); // SIGKILL in a pending-signal mask

// Whether the process is ending: its main thread gone (a zombie, or dead) or SIGKILL pending.
bool Dying(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    if (!status)
        return false; // gone: its lock and its connections went with it
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("State:", 0) == 0 && line.find_first_of("ZX", 6) != std::string::npos &&
            line.find_first_of("ZX", 6) == line.find_first_not_of(" \t", 6))
            return true;
        if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0)
            if ((std::stoull(line.substr(7), nullptr, 16) & KillBit) != 0)
                return true;
    }
    return false;
}

// The FUSE mounts at or below folder.
std::vector<std::string> FuseMountsUnder(const std::string &folder) {
    std::vector<std::string> points;
    for (const tvnt::HostMount &mount : tvnt::ReadHostMounts()) {
        bool fuse = mount.Type == "fuse" || mount.Type.rfind("fuse.", 0) == 0;
        if (fuse && (mount.Point == folder || mount.Point.rfind(folder + "/", 0) == 0))
            points.push_back(mount.Point);
    }
    return points;
}

} // namespace

int AbortDeadMachineMounts(const std::string &folder) {
    if (geteuid() != 0)
        return 0;
    pid_t pid = 0;
    std::ifstream(PidFilePath(folder)) >> pid;
    if (pid <= 0 || pid == getpid() || !Dying(pid))
        return 0;
    int aborted = 0;
    for (const char *below : {"/devices", "/drives"}) {
        for (const std::string &point : FuseMountsUnder(folder + below)) {
            // A forced unmount of a FUSE mount aborts its connection first, whether or not
            // the unmount itself then succeeds; what is left is detached.
            umount2(point.c_str(), MNT_FORCE);
            umount2(point.c_str(), MNT_DETACH);
            aborted++;
        }
    }
    if (aborted > 0)
        TVHOST_LOG("the machine %d of %s is dying: aborted its %d FUSE connections", (int)pid, folder.c_str(), aborted);
    return aborted;
}

} // namespace tvhost
