// The FAT driver mounted over an image file in a test's own folder, as the machine mounts a
// drive, and the outside checkers run on the image once it is unmounted.
#pragma once

#include <sys/types.h>

#include <string>

namespace fattest {

// Runs a shell command; its exit code, and its output in *out when given.
int Shell(const std::string &command, std::string *out = nullptr);

// A fresh folder under base, removed (with what it holds) at the end.
class TempFolder {
public:
    explicit TempFolder(const std::string &base = "/tmp");
    ~TempFolder();
    const std::string &Path() const { return Folder; }

private:
    std::string Folder;
};

// tellvane-fat serving image at folder for as long as it lives (or until Unmount).
class FatMount {
public:
    FatMount(const std::string &image, const std::string &folder, const std::string &options = "rw");
    ~FatMount();
    bool Mounted() const { return Pid > 0; }
    // Unmounts and waits for the driver; its exit code.
    int Unmount();
    // Sends the driver signal and waits at most 20 s for it to end: its exit code, -1 when it
    // did not end (it is killed then).
    int Stop(int signal);
    // Kills the driver (SIGKILL: nothing of it runs after) and detaches its dead mount.
    void Kill();

private:
    std::string Folder;
    pid_t Pid = -1;
};

// Makes an image of kib KiB with mkfs.fat: FAT bits, clusters of clusterBytes.
bool MakeImage(const std::string &image, int bits, unsigned clusterBytes, unsigned long kib);

} // namespace fattest
