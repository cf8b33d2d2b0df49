// The machine's device files: a FUSE file system of its own, mounted at
// $TELLVANE_HOME/devices, in which each disk device of the kernel is one file. Reading,
// writing, flushing and discarding a file are requests to its device sent through the I/O
// manager (IRP_MJ_READ, IRP_MJ_WRITE, IRP_MJ_FLUSH_BUFFERS, the trim request), as a file
// system above the device sends them; the drives' drivers read and write volumes here.
#pragma once

#include <memory>
#include <string>
#include <thread>

struct fuse;

namespace tvhost {

class DeviceFiles {
public:
    DeviceFiles();
    ~DeviceFiles();
    DeviceFiles(const DeviceFiles &) = delete;
    DeviceFiles &operator=(const DeviceFiles &) = delete;

    // Mounts the device files at folder (made when missing) and serves them on threads of
    // their own; false (and a log line) when FUSE cannot mount there.
    bool Start(const std::string &folder);
    // Closes every device file, after a moment's wait for the releases of those closed just
    // before (a loop device let go of sends its release after its detach returns): a file still
    // open then is closed here, its device let go of while its driver is loaded, and every
    // call on the folder fails from then on. Then unmounts the folder and ends the threads,
    // unless a file was still open: the mount then stays, answering nothing but errors, until
    // the process ends (the next machine clears it).
    void Stop();

    struct Served; // what the serving threads share: the open files, and the gate of each call

private:
    std::string Folder;
    struct fuse *Session = nullptr;
    std::unique_ptr<Served> State;
    std::thread Loop;
};

} // namespace tvhost
