/*
 * Measures one format in three ways: its time and memory in a dynamic memory store, the bytes its
 * layout leaves in a sparse file, and the same job done by an outside command. Report sets the
 * first against the other two. Kernel brackets the run with boot and shutdown, and the file-based
 * runs put their images under Scratch(). A failed format or command ends the process through Fail,
 * so figures come only from rounds that succeeded.
 */
#include "format_bench_support.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <nt/kernel.h>

#include "image/backend.h"
#include "bench_report.h"
#include "lookaside.h"
#include "protocol/bit_words.h"

namespace fmtbench {

const TBenchScratch &Scratch() {
    // tmpfs, so that the peer formatters write into memory as the store does.
    static TBenchScratch scratch("/dev/shm", "tvbench-format");
    return scratch;
}

namespace {

// std::exit destroys static objects, so the one inside Scratch() still gets its destructor, but it
// does not unwind the stack: a Kernel held as a local is not shut down.
[[noreturn]] void Fail(const std::string &what) {
    std::fprintf(stderr, "format bench: %s\n", what.c_str());
    std::exit(1);
}

// Sorts its own copy. An even count gives the upper of the two middle values: 4, 1, 3, 2 sorts to
// 1, 2, 3, 4 and index 2 gives 3. The list must not be empty, so callers need at least one round.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string TempPath(const char *name) {
    return Scratch().File(name);
}

// Unlinking first gives a new file without blocks, and ftruncate sets the length without
// allocating any, so the blocks counted later come from the writer. The caller closes the
// descriptor.
int FreshFile(const std::string &path, ULONGLONG size) {
    unlink(path.c_str());
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, off_t(size)) != 0) {
        Fail("cannot make the sparse file " + path);
    }
    return fd;
}

double FileBytes(const std::string &path) {
    struct stat info = {};
    stat(path.c_str(), &info);
    // st_blocks counts units of 512 bytes whatever the file system's block size, and holes add
    // nothing: 8 blocks are 4096 bytes, however long the file is.
    return double(info.st_blocks) * 512;
}

NTSTATUS SparseIo(PVOID context, PVOID buffer, ULONG length, ULONGLONG offset, UCHAR mode) {
    int fd = *static_cast<int *>(context);
    auto *bytes = static_cast<unsigned char *>(buffer);
    if (mode != FMT_MODE_WRITE) {
        return pread(fd, bytes, length, off_t(offset)) == ssize_t(length) ? STATUS_SUCCESS : STATUS_END_OF_FILE;
    }
    // Comparing the buffer with itself shifted by one byte proves all bytes equal, so a zero first
    // byte means all are zero. The length test keeps length - 1 from wrapping.
    if (length != 0 && bytes[0] == 0 && std::memcmp(bytes, bytes + 1, length - 1) == 0) {
        return fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(offset), length) == 0
                   ? STATUS_SUCCESS
                   : STATUS_DEVICE_DATA_ERROR;
    }
    return pwrite(fd, bytes, length, off_t(offset)) == ssize_t(length) ? STATUS_SUCCESS : STATUS_DEVICE_DATA_ERROR;
}

template <typename Body> double Milliseconds(Body body) {
    auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

Kernel::Kernel() {
    if (tvnt::Boot({}) != STATUS_SUCCESS || PxLookasideCreateAll() != STATUS_SUCCESS) {
        Fail("the kernel did not boot");
    }
}

Kernel::~Kernel() {
    // The lists go before the shutdown, whose count of remaining pool blocks must be 0.
    PxLookasideDestroyAll();
    if (tvnt::Shutdown() != 0) {
        Fail("pool blocks left at shutdown");
    }
}

Figures FormatIntoStore(ULONG spec, ULONGLONG size, const char *label, int rounds) {
    std::vector<double> times;
    Figures figures;
    for (int i = 0; i < rounds; ++i) {
        TvBackend *store = nullptr;
        ULONG problem = 0;
        if (ImgCreateBackend(TV_MOUNT_MEMORY | TV_MOUNT_DYNAMIC, 0, size, nullptr, &store, &problem) !=
            STATUS_SUCCESS) {
            Fail("no memory store of " + std::to_string(size) + " bytes");
        }
        NTSTATUS status = STATUS_SUCCESS;
        times.push_back(Milliseconds([&] { status = FormattingFormatStore(store->store, 0, spec, label, 0, 0); }));
        if (status != STATUS_SUCCESS) {
            char text[64];
            std::snprintf(text, sizeof text, "format 0x%X failed with 0x%08X", unsigned(spec), unsigned(status));
            Fail(text);
        }
        ULONGLONG allocated = 0;
        ImgGetStatistics(store, nullptr, nullptr, &allocated, nullptr, nullptr, nullptr, nullptr, nullptr);
        // Each round overwrites this, so the bytes are the last round's while the time is the
        // median.
        figures.Bytes = double(allocated);
        ImgReleaseBackend(&store);
    }
    figures.Milliseconds = Median(times);
    return figures;
}

double LayoutBytes(SparseWriter writer, ULONGLONG size) {
    std::string path = TempPath("layout.img");
    int fd = FreshFile(path, size);
    NTSTATUS status = writer(SparseIo, &fd, size);
    close(fd);
    if (status != STATUS_SUCCESS) {
        Fail("the writer failed on a sparse file");
    }
    double bytes = FileBytes(path);
    unlink(path.c_str());
    return bytes;
}

Figures Peer(const std::string &command, ULONGLONG size, int rounds) {
    std::string path = TempPath("peer.img");
    std::string line = command + " '" + path + "' >/dev/null 2>&1";
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        // Made anew outside the timing, so no round formats over an earlier result; the last file
        // stays for FileBytes.
        close(FreshFile(path, size));
        int exit = 0;
        times.push_back(Milliseconds([&] { exit = std::system(line.c_str()); }));
        if (exit != 0) {
            Fail("'" + command + "' failed (dosfstools, exfatprogs and ntfs-3g installed?)");
        }
    }
    Figures figures = {Median(times), FileBytes(path)};
    unlink(path.c_str());
    return figures;
}

void Report(const std::string &name, const Figures &ours, const std::string &peerName, const Figures &peer,
            double layoutBytes) {
    constexpr double kKiB = 1024;
    BenchReport(name + "_time", ours.Milliseconds, "ms", peer.Milliseconds, peerName);
    BenchReport(name + "_store", ours.Bytes / kKiB, "KiB", peer.Bytes / kKiB, peerName);
    BenchReport(name + "_store_per_layout", ours.Bytes / kKiB, "KiB", layoutBytes / kKiB, "layout-only");
}

} // namespace fmtbench
