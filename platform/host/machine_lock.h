// One machine per state folder: an flock on host.lock held for the machine's life, and
// host.pid naming the process while it runs.
#pragma once

#include <string>

namespace tvhost {

class MachineLock {
public:
    MachineLock() = default;
    MachineLock(const MachineLock &) = delete;
    MachineLock &operator=(const MachineLock &) = delete;
    ~MachineLock();

    enum class Result { Acquired, Busy, Failed };
    // Busy: another machine holds the folder.
    Result Acquire(const std::string &folder);
    // Writes host.pid atomically (a new file renamed in).
    bool WritePidFile();
    // Removes host.pid; the lock itself goes with the process.
    void RemovePidFile();

private:
    std::string Folder;
    int Fd = -1;
};

} // namespace tvhost
