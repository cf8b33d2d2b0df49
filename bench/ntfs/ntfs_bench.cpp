// ntfs [SIZE_GIB...]: time to format a fresh volume and the bytes it stores, against
// mkntfs -Q on a sparse file of the same size (8 GiB, 256 GiB and 2 TiB by default). Both
// write into sparse files in the same folder; zero writes punch holes, as the memory store
// keeps all-zero chunks unallocated, so the stored bytes are what a dynamic store would hold.
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_report.h"
#include "format.h"
#include "ntfs_layout.h"

namespace {

constexpr int kRounds = 3;

struct Target {
    int Fd = -1;
    ULONGLONG Written = 0;
};

NTSTATUS Io(PVOID context, PVOID buffer, ULONG length, ULONGLONG offset, UCHAR mode) {
    auto *t = static_cast<Target *>(context);
    auto *bytes = static_cast<UCHAR *>(buffer);
    if (mode != FMT_MODE_WRITE)
        return pread(t->Fd, bytes, length, off_t(offset)) == ssize_t(length) ? STATUS_SUCCESS
                                                                             : STATUS_END_OF_FILE;
    t->Written += length;
    if (length != 0 && bytes[0] == 0 && std::memcmp(bytes, bytes + 1, length - 1) == 0)
        return fallocate(t->Fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(offset), length) == 0
                   ? STATUS_SUCCESS
                   : STATUS_DEVICE_DATA_ERROR;
    return pwrite(t->Fd, bytes, length, off_t(offset)) == ssize_t(length) ? STATUS_SUCCESS
                                                                          : STATUS_DEVICE_DATA_ERROR;
}

int FreshFile(const std::string &path, ULONGLONG size) {
    unlink(path.c_str());
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, off_t(size)) != 0) {
        std::fprintf(stderr, "ntfs: cannot make the sparse file %s\n", path.c_str());
        std::exit(1);
    }
    return fd;
}

double StoredMiB(const std::string &path) {
    struct stat info = {};
    stat(path.c_str(), &info);
    return double(info.st_blocks) * 512 / (1 << 20);
}

template <typename F> double BestMilliseconds(F &&run) {
    double best = 1e30;
    for (int i = 0; i < kRounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        run();
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        best = took.count() < best ? took.count() : best;
    }
    return best;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<ULONGLONG> sizesGiB = {8, 256, 2048};
    if (argc > 1) {
        sizesGiB.clear();
        for (int i = 1; i < argc; ++i)
            sizesGiB.push_back(std::strtoull(argv[i], nullptr, 10));
    }
    char folderPattern[] = "/tmp/tvbench-ntfs-XXXXXX";
    const char *folder = mkdtemp(folderPattern);
    if (folder == nullptr) {
        std::fprintf(stderr, "ntfs: cannot make a temporary folder\n");
        return 1;
    }
    std::string ours = std::string(folder) + "/ours.img", theirs = std::string(folder) + "/mkntfs.img";
    for (ULONGLONG gib : sizesGiB) {
        ULONGLONG size = gib << 30;
        std::string tag = std::to_string(gib) + "G";
        Target target;
        NTSTATUS status = STATUS_SUCCESS;
        double ourMs = BestMilliseconds([&] {
            target.Fd = FreshFile(ours, size);
            target.Written = 0;
            status = FmtNtfsWith(512, 0, Io, &target, size, "Bench");
            close(target.Fd);
        });
        if (!NT_SUCCESS(status)) {
            std::fprintf(stderr, "ntfs: format of %s failed with 0x%08X\n", tag.c_str(), unsigned(status));
            return 1;
        }
        std::string command = std::string(TV_MKNTFS) + " -Q -F -q '" + theirs + "' >/dev/null 2>&1";
        int exit = 0;
        double theirMs = BestMilliseconds([&] {
            close(FreshFile(theirs, size));
            exit = std::system(command.c_str());
        });
        if (exit != 0) {
            std::fprintf(stderr, "ntfs: mkntfs failed on %s\n", tag.c_str());
            return 1;
        }
        BenchReport("ntfs-format-" + tag, ourMs, "ms", theirMs);
        BenchReport("ntfs-stored-" + tag, StoredMiB(ours), "MiB", StoredMiB(theirs));
        // The stored bytes against the bytes the layout writes (the smaller, the better).
        BenchReport("ntfs-stored-per-written-" + tag, StoredMiB(ours), "MiB",
                    double(target.Written) / (1 << 20));
    }
    unlink(ours.c_str());
    unlink(theirs.c_str());
    rmdir(folder);
    return 0;
}
