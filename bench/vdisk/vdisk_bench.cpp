// Loading a 4 GiB dynamic VHDX that holds 1 GiB of data into memory, the way the engine loads
// one (allocated blocks only, 2 MiB pieces through one buffer, all-zero pieces skipped), against
// qemu-img converting the same file to raw on tmpfs in the same run.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_report.h"
#include "fixtures.h"
#include "host_file_io.h"
#include "vd_disk.h"

namespace {

constexpr unsigned long long kVirtual = 4ull << 30, kPiece = 2ull << 20, kStride = 8ull << 20;

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool IsZero(const unsigned char *p, size_t n) {
    return p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0;
}

// Returns the seconds taken, or a negative value on failure.
double LoadIntoMemory(const std::string &image, unsigned char *memory) {
    auto start = std::chrono::steady_clock::now();
    HostFile file;
    if (!HostFileOpen(&file, image, true))
        return -1;
    VdIoOps io = HostFileOps(&file);
    VdDisk *disk = nullptr;
    if (VdParseHeaders(&io, &disk) != VD_OK)
        return -1;
    std::vector<unsigned char> buffer(kPiece);
    bool ok = true;
    for (ULONG b = 0; b < disk->BlockCount && ok; b++) {
        if (!disk->BlockTable[b])
            continue;
        ULONGLONG end = std::min<ULONGLONG>((ULONGLONG)(b + 1) * disk->BlockSize, disk->VirtualSize);
        for (ULONGLONG at = (ULONGLONG)b * disk->BlockSize; at < end && ok; at += kPiece) {
            ULONG n = (ULONG)std::min<ULONGLONG>(kPiece, end - at);
            ok = VdReadAt(disk, at, buffer.data(), n) == VD_OK;
            if (ok && !IsZero(buffer.data(), n))
                std::memcpy(memory + at, buffer.data(), n);
        }
    }
    VdFree(disk);
    HostFileClose(&file);
    return ok ? Seconds(start) : -1;
}

} // namespace

int main() {
    std::string missing = MissingTools({"qemu-img"});
    if (!missing.empty()) {
        std::fprintf(stderr, "vdisk bench: %s\n", missing.c_str());
        return 1;
    }
    char pattern[] = "/dev/shm/tv-vdisk-bench-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    std::string dir = pattern, raw = dir + "/src.raw", image = dir + "/src.vhdx", out = dir + "/out.raw";

    // 1 GiB of data: a 2 MiB piece every 8 MiB of a sparse 4 GiB raw disk.
    int fd = open(raw.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    if (fd < 0 || ftruncate(fd, (off_t)kVirtual) != 0)
        return 1;
    std::vector<unsigned char> piece(kPiece);
    for (unsigned long long at = 0; at < kVirtual; at += kStride) {
        for (size_t i = 0; i < piece.size(); i += 8) {
            unsigned long long v = (at + i) * 0x9E3779B97F4A7C15ull;
            std::memcpy(&piece[i], &v, 8);
        }
        if (pwrite(fd, piece.data(), piece.size(), (off_t)at) != (ssize_t)piece.size())
            return 1;
    }
    close(fd);
    CommandResult made = RunCommand("qemu-img convert -f raw -O vhdx -o block_size=2M '" + raw + "' '" + image + "'");
    std::filesystem::remove(raw);
    if (made.Status != 0) {
        std::fprintf(stderr, "vdisk bench: %s\n", made.Output.c_str());
        return 1;
    }

    double ours = 1e9, theirs = 1e9;
    for (int round = 0; round < 3; round++) {
        void *memory =
            mmap(nullptr, kVirtual, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (memory == MAP_FAILED)
            return 1;
        // The store holds its memory in 2 MiB chunks; small pages would measure this machine's
        // page-fault cost (a paravirtualised fault is ~30 us) rather than the reader.
        madvise(memory, kVirtual, MADV_HUGEPAGE);
        double t = LoadIntoMemory(image, static_cast<unsigned char *>(memory));
        munmap(memory, kVirtual);
        if (t < 0) {
            std::fprintf(stderr, "vdisk bench: loading the image failed\n");
            return 1;
        }
        ours = std::min(ours, t);

        auto start = std::chrono::steady_clock::now();
        CommandResult converted = RunCommand("qemu-img convert -f vhdx -O raw '" + image + "' '" + out + "'");
        double q = Seconds(start);
        std::filesystem::remove(out);
        if (converted.Status != 0)
            return 1;
        theirs = std::min(theirs, q);
    }
    std::filesystem::remove_all(dir);
    BenchReport("vdisk_load_vhdx_4g_1g_data", ours, "s", theirs);
    return 0;
}
