#include "drive_load.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <random>
#include <vector>

namespace tvbench::drives {
namespace {

constexpr size_t FileBytes = 64u << 20;
constexpr size_t Big = 1u << 20, Small = 4096;
constexpr double RandomReadSeconds = 1.0;
constexpr size_t RandomWrites = 8192;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The file's pages leave the page cache, so that reads reach the file system, and so do the
// pages of what lies below its driver.
void DropCache(int fd, const std::vector<std::string> &below) {
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    for (const std::string &path : below) {
        int under = ::open(path.c_str(), O_RDONLY);
        if (under < 0) {
            std::perror(path.c_str());
            continue;
        }
        ::fdatasync(under);
        ::posix_fadvise(under, 0, 0, POSIX_FADV_DONTNEED);
        ::close(under);
    }
}

// Turns read-ahead off below a driver for as long as it lives, and back to what it was after:
// on the block devices, and on the backing device of a file of a FUSE file system (the
// machine's device files, read by the FAT driver). A driver reading a device at random still
// asks for whole pages of the device's cache, which read ahead around each: within a second
// the whole file would be in that cache and the reads would no longer reach the device.
class NoReadAhead {
public:
    explicit NoReadAhead(const std::vector<std::string> &below) {
        for (const std::string &path : below) {
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0)
                continue;
            if (!S_ISBLK(st.st_mode)) {
                StillFile(st.st_dev);
                continue;
            }
            int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            long ahead = 0;
            if (fd >= 0 && ::ioctl(fd, BLKRAGET, &ahead) == 0 && ::ioctl(fd, BLKRASET, 0ul) == 0) {
                Held.push_back({fd, ahead});
                continue;
            }
            std::perror(path.c_str());
            if (fd >= 0)
                ::close(fd);
        }
    }
    ~NoReadAhead() {
        for (const Device &d : Held) {
            ::ioctl(d.Fd, BLKRASET, (unsigned long)d.Ahead);
            ::close(d.Fd);
        }
        for (const Setting &s : Files)
            std::ofstream(s.Path) << s.Kib << std::flush;
    }
    NoReadAhead(const NoReadAhead &) = delete;
    NoReadAhead &operator=(const NoReadAhead &) = delete;

private:
    // The file's backing device in sysfs (only root may write it; a file system with none is
    // left as it is).
    void StillFile(dev_t device) {
        const std::string path =
            "/sys/class/bdi/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)) + "/read_ahead_kb";
        for (const Setting &s : Files)
            if (s.Path == path)
                return;
        long kib = -1;
        std::ifstream(path) >> kib;
        if (kib > 0 && std::ofstream(path) << 0 << std::flush)
            Files.push_back({path, kib});
    }

    struct Device {
        int Fd;
        long Ahead;
    };
    struct Setting {
        std::string Path;
        long Kib;
    };
    std::vector<Device> Held;
    std::vector<Setting> Files;
};

// A failed call makes its part's figure zero: a fast failure is no figure.
bool Whole(ssize_t done, size_t wanted, const char *what) {
    if (done == (ssize_t)wanted)
        return true;
    std::perror(what);
    return false;
}

// Ends a part that wrote: the sync and the close are in its time, as they are where the
// file system writes back what it kept (the FAT layer's copy, the drivers' caches).
bool SyncAndClose(int fd) {
    bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

} // namespace

LoadFigures RunLoad(const std::string &folder, const std::vector<std::string> &below, bool readsOnly) {
    LoadFigures f;
    const std::string path = folder + "/bench.bin";
    std::vector<char> block(Big, 'x');
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        return f;
    }
    bool ok = true;
    auto start = Clock::now();
    for (size_t at = 0; at < FileBytes && ok; at += Big)
        ok = Whole(::pwrite(fd, block.data(), Big, (off_t)at), Big, "write");
    ok = SyncAndClose(fd) && ok;
    f.SeqWrite = ok ? FileBytes / 1048576.0 / Seconds(start) : 0;

    // Opened again: the file's contents are the file system's, not a copy kept for a writer.
    fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) {
        std::perror(path.c_str());
        ::unlink(path.c_str());
        return f;
    }
    DropCache(fd, below);
    ok = true;
    start = Clock::now();
    for (size_t at = 0; at < FileBytes && ok && !readsOnly; at += Big)
        ok = Whole(::pread(fd, block.data(), Big, (off_t)at), Big, "read");
    f.SeqRead = ok && !readsOnly ? FileBytes / 1048576.0 / Seconds(start) : 0;

    // Reads for a while: each costs the same on both sides. Writes a fixed count: the sync
    // after them writes back what they changed, which must be the same on both sides. Every
    // read reaches the device: the reads go in passes, each over every block of the file once
    // in a random order after the caches were dropped, the file is read without read-ahead,
    // as a program reading at random tells the kernel, and the devices below the driver read
    // none ahead either. The time of each drop is not counted.
    std::mt19937_64 random(42);
    std::uniform_int_distribution<size_t> slot(0, FileBytes / Small - 1);
    std::vector<size_t> order(FileBytes / Small);
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    size_t operations = 0;
    double reading = 0;
    ok = true;
    {
        NoReadAhead still(below);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
        while (ok && reading < RandomReadSeconds) {
            std::shuffle(order.begin(), order.end(), random);
            DropCache(fd, below);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
            start = Clock::now();
            for (size_t i = 0; i < order.size() && ok; i++) {
                ok = Whole(::pread(fd, block.data(), Small, (off_t)(order[i] * Small)), Small, "random read");
                operations++;
                if (i % 64 == 63 && reading + Seconds(start) >= RandomReadSeconds)
                    break;
            }
            reading += Seconds(start);
        }
    }
    f.RandRead = ok ? operations / reading : 0;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_NORMAL);
    if (readsOnly) {
        ::close(fd);
        ::unlink(path.c_str());
        return f;
    }

    DropCache(fd, below);
    ok = true;
    start = Clock::now();
    for (size_t i = 0; i < RandomWrites && ok; i++)
        ok = Whole(::pwrite(fd, block.data(), Small, (off_t)(slot(random) * Small)), Small, "random write");
    ok = SyncAndClose(fd) && ok;
    f.RandWrite = ok ? RandomWrites / Seconds(start) : 0;
    ::unlink(path.c_str());
    return f;
}

bool MakeSmallFiles(const std::string &folder, size_t count) {
    std::mt19937 random(7);
    std::vector<char> bytes(8192, 's');
    ::mkdir(folder.c_str(), 0755);
    for (size_t i = 0; i < count; i++) {
        std::string sub = folder + "/d" + std::to_string(i / 100);
        if (i % 100 == 0 && ::mkdir(sub.c_str(), 0755) != 0)
            return false;
        std::string path = sub + "/file " + std::to_string(i) + ".txt";
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        size_t size = 1024 + random() % 7168;
        bool ok = fd >= 0 && ::write(fd, bytes.data(), size) == (ssize_t)size;
        if (fd < 0 || ::close(fd) != 0 || !ok)
            return false;
    }
    return true;
}

double CopySmallFiles(const std::string &source, size_t files, const std::string &folder) {
    const std::string into = folder + "/copy";
    auto start = Clock::now();
    int copied = std::system(("cp -r '" + source + "' '" + into + "' && sync -f '" + into + "'").c_str());
    double seconds = Seconds(start);
    std::system(("rm -rf '" + into + "'").c_str());
    return copied == 0 ? files / seconds : 0;
}

} // namespace tvbench::drives
