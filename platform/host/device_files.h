// The machine's device files: a FUSE file system of its own, mounted at
// $TELLVANE_HOME/devices, in which each disk device of the kernel is one file. Reading,
// writing, flushing and discarding a file are requests to its device sent through the I/O
// manager (IRP_MJ_READ, IRP_MJ_WRITE, IRP_MJ_FLUSH_BUFFERS, the trim request), as a file
// system above the device sends them; the drives' drivers read and write volumes here.
#pragma once

#include <string>
#include <thread>

struct fuse;

namespace tvhost {

class DeviceFiles {
public:
    DeviceFiles() = default;
    ~DeviceFiles();
    DeviceFiles(const DeviceFiles &) = delete;
    DeviceFiles &operator=(const DeviceFiles &) = delete;

    // Mounts the device files at folder (made when missing) and serves them on threads of
    // their own; false (and a log line) when FUSE cannot mount there.
    bool Start(const std::string &folder);
    // Unmounts the folder and ends the threads. Drivers still reading it get errors.
    void Stop();

private:
    std::string Folder;
    struct fuse *Session = nullptr;
    std::thread Loop;
};

} // namespace tvhost
