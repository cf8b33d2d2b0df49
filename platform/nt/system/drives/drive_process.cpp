// Starting, watching and ending the packaged file-system drivers.
#include "system/drives/drive_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "nt/host_mounts.h"
#include "system/drives/drive_guard.h"
#include "system/drives/drive_log.h"

extern char **environ;

namespace tvnt::drives {

// The end of a drive whose process died: told once, whichever process ended first. Once told,
// the drive's mounts are detached and its folders may be a new drive's: its processes are then
// only ended, never unmounted.
struct DriveEnd {
    std::atomic<bool> Told{false};
    std::mutex Lock;
    std::vector<std::pair<std::string, dev_t>> Mounts; // folder and the device it showed, the top first
};

namespace {

constexpr int CleanExitMs = 30000; // a driver writing out a large cache
constexpr int LazyExitMs = 2000;
constexpr int KillExitMs = 5000;

// exfat-fuse has no foreground switch (but its debug one): it detaches once mounted.
bool Detaches(DriverKind kind) {
    return kind == DriverKind::ExFat;
}

int PidFdOpen(pid_t pid) {
    return (int)syscall(SYS_pidfd_open, pid, 0);
}

// Runs a program with nothing open but its errors, which go to errFd (by default the machine's),
// and its output, into outFd (by default nowhere: the FAT driver chatters there).
pid_t Spawn(const std::vector<std::string> &command, int outFd = -1, int errFd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (errFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none); // the machine blocks SIGTERM; the driver must not
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    std::vector<char *> argv;
    for (const std::string &argument : command)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return pid;
}

// The exit code of a child, waiting at most timeoutMs; -1 when it did not end in time.
int WaitChild(pid_t pid, int timeoutMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0)
            return -2;
        if (std::chrono::steady_clock::now() >= until)
            return -1;
        usleep(2000);
    }
}

// Runs a program to its end (at most timeoutMs): its exit code (-1: it did not end) and output.
int Run(const std::vector<std::string> &command, std::string *out, int timeoutMs) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = Spawn(command, pipeFds[1]);
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        return -1;
    }
    char buffer[256];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        out->append(buffer, (size_t)n);
    close(pipeFds[0]);
    int code = WaitChild(pid, timeoutMs);
    if (code == -1) {
        kill(pid, SIGKILL);
        WaitChild(pid, KillExitMs);
    }
    return code;
}

// How a loop device over a device file reads: 1 MiB ahead, in requests of at most 256 KiB. Each
// request is a round trip through the device file; at the kernel's 128 KiB a driver reading a
// long file waited for one every 128 KiB, and one request of a megabyte is waited for whole. Four
// requests of a window are served at once by the device files' threads. A loop keeps the
// read-ahead its last user left, and a driver takes it when it opens the loop, so both are set
// before.
//
// A request ends where the device files' thread answers it, most often on another processor
// than the one that sent it: the kernel's default then passes its end to the sender's
// processor, one more interrupt and wake for every request. The loop's requests end where
// they are answered instead.
constexpr unsigned long LoopReadAheadSectors = (1u << 20) / 512;
constexpr int LoopRequestKiB = 256;
constexpr int LoopEndAnywhere = 0; // rq_affinity: no processor asked for

void ShapeLoopReads(int fd, const std::string &loop) {
    ioctl(fd, BLKRASET, LoopReadAheadSectors);
    const std::string queue = "/sys/block/" + loop.substr(loop.rfind('/') + 1) + "/queue/";
    std::ofstream(queue + "max_sectors_kb") << LoopRequestKiB << std::flush;
    std::ofstream(queue + "rq_affinity") << LoopEndAnywhere << std::flush;
}

// A loop device over a device file: exfat-fuse run by root takes only a block device, and
// ntfs-3g trims (fstrim's FITRIM) only on one. Its own reads and writes of the device file
// bypass that file's cache, so the loop's is the only one; a discard on it punches a hole in
// the device file, which is the device's trim request. The kernel detaches the loop by itself
// once its last opener closes it, so a machine that is killed leaves none behind: until the
// driver has it open, the descriptor returned in *held keeps it attached.
std::string AttachLoop(const std::string &file, bool readOnly, int *held, std::string *problem) {
    *held = -1;
    const int mode = (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
    int backing = open(file.c_str(), mode | O_DIRECT);
    if (backing < 0)
        backing = open(file.c_str(), mode);
    int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    std::string loop;
    int error = backing < 0 || control < 0 ? errno : 0;
    // Another process may take the free device between the question and the attach: ask again.
    for (int tries = 0; error == 0 && loop.empty() && tries < 16; ++tries) {
        int number = ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
            error = errno;
            break;
        }
        std::string name = "/dev/loop" + std::to_string(number);
        int fd = open(name.c_str(), mode);
        loop_config config{};
        config.fd = (__u32)backing;
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR | LO_FLAGS_DIRECT_IO | (readOnly ? LO_FLAGS_READ_ONLY : 0);
        if (fd >= 0 && ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
            ShapeLoopReads(fd, name);
            loop = name;
            *held = fd;
        } else {
            error = errno == EBUSY ? 0 : errno;
            if (fd >= 0)
                close(fd);
        }
    }
    if (backing >= 0)
        close(backing);
    if (control >= 0)
        close(control);
    if (loop.empty())
        *problem = "cannot attach a loop device to " + file + (error ? std::string(": ") + std::strerror(error) : "");
    return loop;
}

// The file a loop device reads, as the kernel names it ("NAME (deleted)" once it went from a dead
// mount); empty when the device is not attached.
std::string LoopBackingFile(const std::string &loop) {
    std::string name = loop.substr(loop.rfind('/') + 1);
    std::ifstream file("/sys/block/" + name + "/loop/backing_file");
    std::string backing;
    std::getline(file, backing);
    return backing;
}

void DetachLoop(const std::string &loop) {
    std::string out;
    if (!loop.empty())
        Run({"losetup", "--detach", loop}, &out, CleanExitMs);
}

// The process whose arguments are exactly command (a driver that detached keeps them).
pid_t FindProcess(const std::vector<std::string> &command) {
    std::string wanted;
    for (const std::string &argument : command)
        wanted += argument + '\0';
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return -1;
    pid_t found = -1;
    while (dirent *entry = readdir(proc)) {
        char *end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0)
            continue;
        std::ifstream file(std::string("/proc/") + entry->d_name + "/cmdline", std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        // A program found on PATH shows its full name as the first argument.
        std::string line = text.str();
        size_t first = line.find('\0');
        size_t wantedFirst = wanted.find('\0');
        if (first == std::string::npos || line.substr(first) != wanted.substr(wantedFirst))
            continue;
        found = (pid_t)pid;
        break;
    }
    closedir(proc);
    return found;
}

// Whether folder shows another file system than beneath (the device folder showed before a
// driver mounted over it), or a driver that went away.
bool MountedOver(const std::string &folder, dev_t beneath) {
    struct stat facts {};
    if (stat(folder.c_str(), &facts) != 0)
        return errno == ENOTCONN || errno == ECONNABORTED;
    return facts.st_dev != beneath;
}

// Detaches each mount of the drive that is still its own: a dead driver's (which answers
// ENOTCONN) or one that shows the device the driver mounted; a new drive's stays.
void DetachMounts(DriveEnd &end) {
    std::lock_guard guard(end.Lock);
    for (const auto &[folder, device] : end.Mounts) {
        struct stat facts {};
        int failed = stat(folder.c_str(), &facts) == 0 ? 0 : errno;
        if (failed == ENOTCONN || failed == ECONNABORTED || (failed == 0 && facts.st_dev == device))
            Unmount(folder, true);
    }
}

// Every drive holds files only: a device node or a set-id program in an image loaded by one
// user never opens a host device or runs with another user's rights.
constexpr char NoDevicesNoSetId[] = ",nodev,nosuid";

// The options that give every file to the owner: the kernel checks the modes the driver
// reports, which leave the owner's bits alone. The FAT driver lets only the machine's user
// in unless told to let others.
std::string OwnerOptions(DriverKind kind, const DriveOwner &owner) {
    if (!owner.Assigned)
        return {};
    return std::string(kind == DriverKind::Fat ? ",allow_other" : "") +
           ",default_permissions,uid=" + std::to_string(owner.Uid) + ",gid=" + std::to_string(owner.Gid) +
           (owner.OthersRead ? ",umask=022" : ",umask=077");
}

// The platform's FAT driver: beside the running program (the machine's), else on the PATH.
std::string FatDriverProgram() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n > 0) {
        std::string beside = std::string(path, (size_t)n);
        beside = beside.substr(0, beside.rfind('/') + 1) + "tellvane-fat";
        if (access(beside.c_str(), X_OK) == 0)
            return beside;
    }
    return "tellvane-fat";
}
} // namespace

std::vector<std::string> DriverCommand(DriverKind kind, const std::string &device, const std::string &folder,
                                       bool readOnly, const DriveOwner &owner) {
    std::string options = NoDevicesNoSetId + OwnerOptions(kind, owner);
    switch (kind) {
    case DriverKind::Ntfs:
        return {"ntfs-3g", "-o", std::string("no_detach,big_writes") + (readOnly ? ",ro" : "") + options, device,
                folder};
    case DriverKind::ExFat:
        return {"mount.exfat-fuse", "-o", (readOnly ? "ro" : "rw") + options, device, folder};
    case DriverKind::Fat:
        return {FatDriverProgram(), "-o", (readOnly ? "ro" : "rw") + options, device, folder};
    }
    return {};
}

bool IsMountPoint(const std::string &folder) {
    struct stat self {
    }, parent{};
    if (stat(folder.c_str(), &self) != 0)
        return errno == ENOTCONN || errno == ECONNABORTED; // a driver that went away
    if (stat((folder + "/..").c_str(), &parent) != 0)
        return false;
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

std::vector<std::string> MountPointsUnder(const std::string &folder) {
    std::vector<std::string> points;
    for (const tvnt::HostMount &mount : tvnt::ReadHostMounts())
        if (mount.Point == folder || mount.Point.rfind(folder + "/", 0) == 0)
            points.push_back(mount.Point);
    // A folder holding two mounts (a drive over its guard) is listed twice: one unmount each.
    std::sort(points.begin(), points.end(), [](const std::string &a, const std::string &b) { return a > b; });
    return points;
}

void DetachLoopsOver(const std::string &folder) {
    DIR *blocks = opendir("/sys/block");
    if (blocks == nullptr)
        return;
    while (dirent *entry = readdir(blocks)) {
        std::string name = entry->d_name;
        if (name.rfind("loop", 0) != 0)
            continue;
        if (LoopBackingFile(name).rfind(folder + "/", 0) == 0)
            DetachLoop("/dev/" + name);
    }
    closedir(blocks);
}

bool GrowNtfs(const std::string &device, unsigned long long bytes, std::string *problem) {
    std::string out;
    int code = Run({"ntfsresize", "--force", "--force", "--no-progress-bar", "--size", std::to_string(bytes), device},
                   &out, CleanExitMs);
    if (code != 0) {
        // Its reason is the last line it printed.
        size_t end = out.find_last_not_of('\n');
        size_t start = end == std::string::npos ? std::string::npos : out.rfind('\n', end);
        *problem = "ntfsresize ended with code " + std::to_string(code) +
                   (end == std::string::npos ? "" : ": " + out.substr(start + 1, end - start));
        return false;
    }
    out.clear();
    code = Run({"ntfsfix", "--clear-dirty", device}, &out, CleanExitMs);
    if (code != 0) {
        *problem = "ntfsfix ended with code " + std::to_string(code);
        return false;
    }
    return true;
}

bool SyncMount(const std::string &folder, const std::string &deviceFile, int timeoutMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto left = [&] {
        return std::max<int>(
            0, (int)std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                   .count());
    };
    std::vector<std::string> files = {"sync", "--", folder};
    if (!deviceFile.empty())
        files.push_back(deviceFile);
    for (const std::vector<std::string> &command : {std::vector<std::string>{"sync", "-f", "--", folder}, files}) {
        pid_t pid = Spawn(command);
        if (pid < 0 || WaitChild(pid, left()) == -1) {
            if (pid > 0) {
                kill(pid, SIGKILL);
                WaitChild(pid, 0); // reaped now if it ended, else left to end when its mount lets it
            }
            return false;
        }
    }
    return true;
}

std::vector<std::string> OpenFilesUnder(const std::string &folder) {
    std::vector<std::string> found;
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return found;
    while (dirent *entry = readdir(proc)) {
        char *end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0)
            continue;
        std::string fds = std::string("/proc/") + entry->d_name + "/fd";
        DIR *open = opendir(fds.c_str());
        if (open == nullptr)
            continue;
        std::string program;
        std::ifstream(std::string("/proc/") + entry->d_name + "/comm") >> program;
        while (dirent *fd = readdir(open)) {
            char target[4096];
            ssize_t n = readlink((fds + "/" + fd->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            std::string path(target, (size_t)n);
            if (path.rfind(folder + "/", 0) == 0)
                found.push_back(std::to_string(pid) + " " + program + ": " + path);
        }
        closedir(open);
    }
    closedir(proc);
    return found;
}

UnmountResult Unmount(const std::string &folder, bool lazy) {
    if (geteuid() == 0) {
        if (umount2(folder.c_str(), lazy ? MNT_DETACH : 0) == 0 || errno == EINVAL || errno == ENOENT)
            return UnmountResult::Done;
        return errno == EBUSY ? UnmountResult::Busy : UnmountResult::Failed;
    }
    // An ordinary user unmounts through the set-user-id helper, as Debian sets FUSE up.
    pid_t pid = Spawn({"fusermount3", lazy ? "-uzq" : "-uq", "--", folder});
    if (pid < 0)
        return UnmountResult::Failed;
    int code = WaitChild(pid, CleanExitMs);
    if (code == 0 || !IsMountPoint(folder))
        return UnmountResult::Done;
    return lazy ? UnmountResult::Failed : UnmountResult::Busy;
}

std::unique_ptr<DriverProcess> DriverProcess::Start(DriverKind kind, const std::string &device,
                                                    const std::string &folder, bool readOnly, const DriveOwner &owner,
                                                    std::function<void()> onDeath, int timeoutMs,
                                                    std::string *problem) {
    // The drive's end is told once, whichever of its processes ends first: the volume is
    // dismounted first (an open after it mounts the volume again), then the folders let go of
    // the drive (a dead driver's folder hangs nothing).
    auto end = std::make_shared<DriveEnd>();
    std::function<void()> once = [end, onDeath = std::move(onDeath)] {
        if (!onDeath || end->Told.exchange(true))
            return;
        onDeath();
        DetachMounts(*end);
    };
    // Starts one process of the drive and records its mount, below the ones recorded before.
    auto launch = [&](const std::vector<std::string> &command, bool detaches, const std::string &at,
                      std::unique_ptr<DriverProcess> driver) {
        driver->End = end;
        driver = Launch(std::move(driver), command, detaches, at, once, timeoutMs, problem);
        if (driver != nullptr) {
            std::lock_guard guard(end->Lock);
            end->Mounts.insert(end->Mounts.begin(), {at, driver->Device});
        }
        return driver;
    };
    // What the driver mounts: a loop device over the device file when the machine runs as root
    // (kept with the driver, which detaches it), else the file itself; empty when no loop
    // could be had. The FAT driver always reads the device file itself: a loop between them is
    // one more thread that each transfer waits for.
    int attached = -1;
    auto sourceFor = [&](DriverProcess &driver, bool overLoop) {
        if (!overLoop)
            return device;
        driver.LoopDevice = AttachLoop(device, readOnly, &attached, problem);
        driver.LoopBacking = device;
        return driver.LoopDevice;
    };
    std::unique_ptr<DriverProcess> driver(new DriverProcess);
    std::string source = sourceFor(*driver, geteuid() == 0 && kind != DriverKind::Fat);
    if (source.empty())
        return nullptr;
    driver = launch(DriverCommand(kind, source, folder, readOnly, owner), Detaches(kind), folder, std::move(driver));
    if (attached >= 0)
        close(attached);
    return driver;
}

std::unique_ptr<DriverProcess> DriverProcess::Launch(std::unique_ptr<DriverProcess> driver,
                                                     const std::vector<std::string> &command, bool detaches,
                                                     const std::string &folder, std::function<void()> onDeath,
                                                     int timeoutMs, std::string *problem) {
    struct stat beneath {};
    if (stat(folder.c_str(), &beneath) != 0) {
        *problem = "cannot start " + command[0] + ": " + folder + ": " + std::strerror(errno);
        return nullptr;
    }
    driver->MountFolder = folder;
    driver->Beneath = beneath.st_dev;
    MountWindow window(folder);
    int errors = DriveErrorStream();
    pid_t child = Spawn(command, -1, errors);
    if (errors >= 0)
        close(errors);
    if (child < 0) {
        *problem = "cannot start " + command[0] + ": " + std::strerror(errno);
        return nullptr;
    }
    driver->OnDeath = std::move(onDeath);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int code = WaitChild(child, 0);
        if (code >= 0 && !(detaches && code == 0)) {
            *problem = command[0] + " ended with code " + std::to_string(code);
            return nullptr;
        }
        if (code == 0) { // detached: the process left behind serves the mount
            child = -1;
            if (driver->Mounted()) {
                driver->ProcessId = FindProcess(command);
                break;
            }
        } else if (code == -1 && !detaches && driver->Mounted()) {
            driver->ProcessId = child;
            driver->OwnChild = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= until) {
            *problem = command[0] + " did not mount " + folder + " in time";
            if (child > 0) {
                kill(child, SIGKILL);
                WaitChild(child, KillExitMs);
            }
            if (driver->Mounted())
                Unmount(folder, true);
            return nullptr;
        }
        usleep(5000);
    }
    if (std::string landed = window.Close(); !landed.empty()) {
        *problem = landed;
        Unmount(folder, true);
        if (driver->ProcessId > 0)
            kill(driver->ProcessId, SIGKILL);
        if (driver->OwnChild)
            WaitChild(driver->ProcessId, KillExitMs);
        return nullptr;
    }
    struct stat mounted {};
    driver->Device = stat(folder.c_str(), &mounted) == 0 ? mounted.st_dev : 0;
    if (driver->ProcessId > 0)
        driver->ProcessFd = PidFdOpen(driver->ProcessId);
    driver->StopFd = eventfd(0, EFD_CLOEXEC);
    if (driver->ProcessFd < 0 || driver->StopFd < 0) {
        *problem = "cannot watch " + command[0] + ": " + std::strerror(errno);
        if (driver->ProcessId > 0)
            kill(driver->ProcessId, SIGKILL);
        if (driver->Mounted())
            Unmount(folder, true);
        return nullptr;
    }
    driver->Watcher = std::thread([raw = driver.get()] { raw->Watch(); });
    return driver;
}

DriverProcess::~DriverProcess() {
    if (ProcessFd >= 0 && !Exited.load())
        Stop(true);
    if (Watcher.joinable()) {
        uint64_t one = 1;
        (void)!write(StopFd, &one, sizeof one);
        Watcher.join();
    }
    if (ProcessFd >= 0)
        close(ProcessFd);
    if (StopFd >= 0)
        close(StopFd);
    ReleaseLoop();
}

void DriverProcess::ReleaseLoop() {
    std::lock_guard guard(LoopLock); // a second call returns once the first has detached it
    // The kernel detached it when the driver closed it, and the name may serve another drive now.
    if (!LoopDevice.empty() && LoopBackingFile(LoopDevice).rfind(LoopBacking, 0) == 0)
        DetachLoop(LoopDevice);
    LoopDevice.clear();
}

void DriverProcess::Watch() {
    pollfd fds[2] = {{ProcessFd, POLLIN, 0}, {StopFd, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        if (fds[0].revents != 0)
            break;
    }
    if (OwnChild)
        waitpid(ProcessId, nullptr, 0);
    Exited.store(true);
    if (!Stopping.load() && OnDeath)
        OnDeath();
    // Nothing uses the loop device now (a mount still holding it lets go of it once detached):
    // a driver that died is kept with its dismounted volume until that goes, its loop need not be.
    ReleaseLoop();
}

bool DriverProcess::Told() const {
    return End != nullptr && End->Told.load();
}

bool DriverProcess::Mounted() const {
    return MountedOver(MountFolder, Beneath);
}

bool DriverProcess::WaitExit(int timeoutMs) {
    pollfd fd{ProcessFd, POLLIN, 0};
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!Exited.load()) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                       .count();
        if (left <= 0)
            return false;
        if (poll(&fd, 1, left) > 0)
            return true;
    }
    return true;
}

UnmountResult DriverProcess::Stop(bool lazyWhenBusy) {
    Stopping.store(true);
    if (Told()) {
        // Its mounts are detached already, and the folders may be a new drive's.
        if (!Exited.load()) {
            syscall(SYS_pidfd_send_signal, ProcessFd, SIGKILL, nullptr, 0);
            WaitExit(KillExitMs);
        }
        ReleaseLoop();
        return UnmountResult::Done;
    }
    bool lazy = false;
    dev_t spare = 0;
    // A mount already gone (a driver that died and was detached) leaves the folder's guard on top.
    UnmountResult result = Mounted() ? Unmount(MountFolder, false) : UnmountResult::Done;
    if (result == UnmountResult::Busy && !lazyWhenBusy) {
        Stopping.store(false);
        return UnmountResult::Busy;
    }
    if (result != UnmountResult::Done) {
        lazy = true;
        if (Mounted())
            Unmount(MountFolder, true);
        // Detached, a driver serves the files still open until they close: asked to end, it
        // writes out what it holds first, before the SIGKILL that follows the grace. On its
        // way out it unmounts its mount point by path, which the spare guard takes.
        spare = LaySpareGuard(MountFolder);
        syscall(SYS_pidfd_send_signal, ProcessFd, SIGTERM, nullptr, 0);
    }
    bool exited = WaitExit(lazy ? LazyExitMs : CleanExitMs);
    StoppedCleanly = exited && !lazy;
    if (!exited) {
        syscall(SYS_pidfd_send_signal, ProcessFd, SIGKILL, nullptr, 0);
        WaitExit(KillExitMs);
    }
    // Killed or ended, the driver unmounts nothing any more.
    LiftSpareGuard(MountFolder, spare);
    if (!exited && Mounted())
        Unmount(MountFolder, true);
    // The loop device writes out its own cache as it goes.
    ReleaseLoop();
    return UnmountResult::Done;
}

} // namespace tvnt::drives
