// A benchmark's files live under one folder of its own, which is emptied when the benchmark starts
// (what a killed run left), removed when it ends, and removed too when it dies of a signal: a
// watcher process, forked when the folder is made, waits for the benchmark's end on a pipe and
// removes the folder (stopping a machine whose state folder is in it, unmounting what the
// benchmark mounted there and detaching its loop devices first). A second run while one holds
// the folder (PATH.lock) stops with an error. Make it at the start of main, before any thread.
#pragma once

#include <string>
#include <sys/types.h>

class TBenchScratch {
public:
    // PARENT/NAME, e.g. "/dev/shm" and "tvbench-store".
    TBenchScratch(const std::string &parent, const std::string &name);
    ~TBenchScratch();
    TBenchScratch(const TBenchScratch &) = delete;
    TBenchScratch &operator=(const TBenchScratch &) = delete;

    const std::string &Path() const { return Root; }
    std::string File(const std::string &name) const { return Root + "/" + name; }
    // Mounts a tmpfs with these options at PATH/NAME (root only); unmounted at the end as above.
    // Returns the mount point, or an empty string with the cause on stderr.
    std::string MountTmpfs(const std::string &name, const std::string &options);

private:
    std::string Root;
    int LockFile = -1;
    int WatcherPipe = -1;
    pid_t Watcher = -1;
};

// Removes PATH and everything under it, stopping the machines of state folders in it,
// unmounting whatever is mounted inside and detaching loops over its files first; used by the
// watcher and at start and end.
void BenchRemoveTree(const std::string &path);
