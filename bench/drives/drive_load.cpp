#include "drive_load.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

// The file's pages leave the page cache, so that reads reach the file system; below a layer,
// the driver's pages of the same file too.
void DropCache(int fd, const std::string &underPath) {
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    if (underPath.empty())
        return;
    int under = ::open(underPath.c_str(), O_RDONLY);
    if (under < 0) {
        std::perror(underPath.c_str());
        return;
    }
    ::posix_fadvise(under, 0, 0, POSIX_FADV_DONTNEED);
    ::close(under);
}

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

LoadFigures RunLoad(const std::string &folder, const std::string &under) {
    LoadFigures f;
    const std::string name = "/bench.bin", path = folder + name, underPath = under.empty() ? under : under + name;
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
    DropCache(fd, underPath);
    ok = true;
    start = Clock::now();
    for (size_t at = 0; at < FileBytes && ok; at += Big)
        ok = Whole(::pread(fd, block.data(), Big, (off_t)at), Big, "read");
    f.SeqRead = ok ? FileBytes / 1048576.0 / Seconds(start) : 0;

    // Reads for a while: each costs the same on both sides. Writes a fixed count: the sync
    // after them writes back what they changed, which must be the same on both sides.
    std::mt19937_64 random(42);
    std::uniform_int_distribution<size_t> slot(0, FileBytes / Small - 1);
    DropCache(fd, underPath);
    size_t operations = 0;
    ok = true;
    start = Clock::now();
    while (ok && Seconds(start) < RandomReadSeconds)
        for (int i = 0; i < 64 && ok; i++, operations++)
            ok = Whole(::pread(fd, block.data(), Small, (off_t)(slot(random) * Small)), Small, "random read");
    f.RandRead = ok ? operations / Seconds(start) : 0;

    DropCache(fd, underPath);
    ok = true;
    start = Clock::now();
    for (size_t i = 0; i < RandomWrites && ok; i++)
        ok = Whole(::pwrite(fd, block.data(), Small, (off_t)(slot(random) * Small)), Small, "random write");
    ok = SyncAndClose(fd) && ok;
    f.RandWrite = ok ? RandomWrites / Seconds(start) : 0;
    ::unlink(path.c_str());
    return f;
}

} // namespace tvbench::drives
