// Formatting cost: our FAT32 and exFAT writers against mkfs.fat and mkfs.exfat, each on a
// fresh sparse file of the same size, in the same run. Prints the time ratio and the
// ratio of bytes the file holds afterwards (what the layout really writes).
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_report.h"
#include "fat_format.h"

namespace {

constexpr unsigned long long GiB = 1ull << 30;
constexpr unsigned long long TiB = 1ull << 40;

// Zero writes punch holes, as the memory store leaves all-zero chunks unallocated.
NTSTATUS SparseIo(PVOID context, PVOID buffer, ULONG length, ULONGLONG offset, UCHAR mode)
{
    int fd = *static_cast<int *>(context);
    auto *bytes = static_cast<unsigned char *>(buffer);
    if (mode != FMT_MODE_WRITE) {
        return pread(fd, bytes, length, off_t(offset)) == ssize_t(length) ? STATUS_SUCCESS : STATUS_END_OF_FILE;
    }
    if (length != 0 && bytes[0] == 0 && std::memcmp(bytes, bytes + 1, length - 1) == 0) {
        return fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(offset), length) == 0
                   ? STATUS_SUCCESS
                   : STATUS_DEVICE_DATA_ERROR;
    }
    return pwrite(fd, bytes, length, off_t(offset)) == ssize_t(length) ? STATUS_SUCCESS : STATUS_DEVICE_DATA_ERROR;
}

struct Run {
    double Seconds;
    double AllocatedBytes;
};

std::string FreshFile(const std::string &path, unsigned long long size)
{
    unlink(path.c_str());
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, off_t(size)) != 0) {
        std::fprintf(stderr, "cannot make %s\n", path.c_str());
        std::exit(1);
    }
    close(fd);
    return path;
}

double Allocated(const std::string &path)
{
    struct stat info = {};
    stat(path.c_str(), &info);
    return double(info.st_blocks) * 512;
}

template <typename Body>
Run Median(const std::string &path, unsigned long long size, int rounds, Body body)
{
    std::vector<double> times;
    double allocated = 0;
    for (int i = 0; i < rounds; ++i) {
        FreshFile(path, size);
        auto start = std::chrono::steady_clock::now();
        body();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        allocated = Allocated(path);
    }
    std::sort(times.begin(), times.end());
    unlink(path.c_str());
    return {times[times.size() / 2], allocated};
}

void Compare(const char *name, ULONG code, unsigned long long size, const std::string &peer, int rounds)
{
    std::string path = std::string("/tmp/tvformat-bench-") + name + ".img";
    Run ours = Median(path, size, rounds, [&] {
        int fd = open(path.c_str(), O_RDWR);
        NTSTATUS status = code == 4 ? FmtExfat(512, 0, SparseIo, &fd, size, "BENCH")
                                    : FmtFat(code, 512, 0, SparseIo, &fd, size, "BENCH");
        close(fd);
        if (status != STATUS_SUCCESS) {
            std::fprintf(stderr, "%s: format failed %08X\n", name, unsigned(status));
            std::exit(1);
        }
    });
    Run theirs = Median(path, size, rounds, [&] {
        std::string command = peer + " '" + path + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "%s: '%s' failed (dosfstools and exfatprogs installed?)\n", name, peer.c_str());
            std::exit(1);
        }
    });
    BenchReport(std::string(name) + "_time", ours.Seconds * 1000, "ms", theirs.Seconds * 1000);
    BenchReport(std::string(name) + "_written", ours.AllocatedBytes / 1024, "KiB", theirs.AllocatedBytes / 1024);
}

} // namespace

int main()
{
    Compare("fat32_32g", FMT_FS_FAT32, 32 * GiB, "mkfs.fat -F 32", 5);
    Compare("fat32_2t", FMT_FS_FAT32, 2 * TiB, "mkfs.fat -F 32", 3);
    Compare("exfat_64g", 4, 64 * GiB, "mkfs.exfat", 5);
    Compare("exfat_2t", 4, 2 * TiB, "mkfs.exfat", 3);
    return 0;
}
