// The packaged Linux driver that mounts one volume's device file at its drive folder: its
// command line by file system, its start (until the folder is a mount), its end (clean or
// lazy unmount, then the wait for the process), and the watch that tells when it died.
// Knows Linux, not the kernel. Private to the kernel library.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tvnt::drives {

struct DriveEnd;

enum class DriverKind { Fat, ExFat, Ntfs };

// Whose the drive's files are. Assigned, every file shows as Uid's, reachable by that user
// and root only (others may read and run them where OthersRead); else they are the
// machine's user's, as each driver shows them to it alone (a machine not run by root).
struct DriveOwner {
    bool Assigned = false;
    uid_t Uid = 0;
    gid_t Gid = 0;
    bool OthersRead = false;
};

// The driver's program and arguments that mount device at folder.
std::vector<std::string> DriverCommand(DriverKind kind, const std::string &device, const std::string &folder,
                                       bool readOnly, const DriveOwner &owner = {});

// Whether folder is the root of a mount (another file system than its parent's).
bool IsMountPoint(const std::string &folder);
// Every mount point at or below folder, as the kernel lists them (deepest first; a folder
// with a mount over another is listed once for each).
std::vector<std::string> MountPointsUnder(const std::string &folder);

// Detaches the loop devices whose backing file lies in folder.
void DetachLoopsOver(const std::string &folder);

// Grows the unmounted NTFS volume on device to bytes (ntfsresize), and clears the check mark
// the resize leaves (ntfsfix), as an online extend leaves a clean volume. *problem says why not.
bool GrowNtfs(const std::string &device, unsigned long long bytes, std::string *problem);

// Writes out what the driver mounted at folder holds (syncfs, then an fsync of the folder,
// which the drivers take as a sync of their volume), then the device file's cache, from a
// child process: the machine serves the device files the drivers write to, so none of its
// own threads may wait inside such a sync. The child is waited for at most timeoutMs and
// then abandoned. False when it did not finish.
bool SyncMount(const std::string &folder, const std::string &deviceFile, int timeoutMs);
// The files processes hold open under folder ("PID PROGRAM: PATH"), to say which they were.
std::vector<std::string> OpenFilesUnder(const std::string &folder);

enum class UnmountResult { Done, Busy, Failed };
// Unmounts folder: cleanly (the driver writes what it holds and ends), or lazily (the
// folder is detached at once; files still open keep it until they close).
UnmountResult Unmount(const std::string &folder, bool lazy);

// One running driver process.
class DriverProcess {
public:
    // Starts the driver and waits (at most timeoutMs) until folder is a mount. onDeath runs
    // (once) on a watch thread when a process of the drive ends without a Stop; then the
    // drive's mounts that are still its own are detached lazily.
    static std::unique_ptr<DriverProcess> Start(DriverKind kind, const std::string &device, const std::string &folder,
                                                bool readOnly, const DriveOwner &owner, std::function<void()> onDeath,
                                                int timeoutMs, std::string *problem);
    ~DriverProcess();
    DriverProcess(const DriverProcess &) = delete;
    DriverProcess &operator=(const DriverProcess &) = delete;

    const std::string &Folder() const { return MountFolder; }
    pid_t Pid() const { return ProcessId; }
    // Ends the mount: a clean unmount that fails as busy returns Busy and keeps everything
    // as it was, unless lazyWhenBusy; then waits for the process (which a lazy unmount
    // ends after a short grace, by SIGKILL if it must). Never waits without a limit.
    UnmountResult Stop(bool lazyWhenBusy);
    // A process of the drive ended (the watch saw it).
    bool Ended() const { return Exited.load(); }
    // A Stop unmounted cleanly and the processes ended by themselves: they wrote what they held.
    bool EndedCleanly() const { return StoppedCleanly; }

private:
    DriverProcess() = default;
    // Starts command, which mounts folder (detaching once mounted, or staying in the foreground).
    static std::unique_ptr<DriverProcess> Launch(std::unique_ptr<DriverProcess> driver,
                                                 const std::vector<std::string> &command, bool detaches,
                                                 const std::string &folder, std::function<void()> onDeath,
                                                 int timeoutMs, std::string *problem);
    void Watch();
    // Detaches the loop device (the first call; later ones wait for it, then find none).
    void ReleaseLoop();
    bool WaitExit(int timeoutMs);
    // The driver's mount (or what a dead driver left) is on top of the folder.
    bool Mounted() const;
    // The drive's death was told: its mounts are detached, its folders are no longer its own.
    bool Told() const;

    std::string MountFolder;
    dev_t Beneath = 0; // what the folder showed before the driver mounted (its guard, or its parent)
    dev_t Device = 0;  // what it showed once the driver mounted
    std::shared_ptr<DriveEnd> End;
    pid_t ProcessId = -1;
    bool OwnChild = false;   // our child (a driver that stays in the foreground): reaped here
    int ProcessFd = -1;      // pidfd of the serving process
    int StopFd = -1;         // eventfd that ends the watch
    std::mutex LoopLock;     // the watch and a Stop may both let go of the loop device: once
    std::string LoopDevice;  // the block device the driver mounts, when it needs one
    std::string LoopBacking; // the device file under it
    std::atomic<bool> Exited{false};
    std::atomic<bool> Stopping{false};
    bool StoppedCleanly = false;
    std::function<void()> OnDeath;
    std::thread Watcher;
};

} // namespace tvnt::drives
