// Virtual disks against qemu-img, in the same run, on tmpfs:
// - saving a 1 GiB volume that is half data into a new VHDX, the way the engine writes one (the
//   file's structures, then block by block through one 2 MiB buffer, zero blocks left out),
//   against qemu-img converting the same bytes from raw to VHDX;
// - loading a 1 GiB VHDX (the same half data) into memory the way the engine loads one (allocated
//   blocks only, 2 MiB pieces through one buffer, all-zero pieces skipped), against qemu-img
//   converting it to raw.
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
#include "bench_scratch.h"
#include "fixtures.h"
#include "host_file_io.h"
#include "memory_io.h"
#include "vd_disk.h"
#include "vd_write.h"

namespace {

constexpr unsigned long long kVirtual = 1ull << 30, kPiece = 2ull << 20, kStride = 4ull << 20;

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

// Writes the volume into a new VHDX at path; the seconds taken, or a negative value on failure.
double SaveToNewVhdx(MemoryVolume *volume, const std::string &path) {
    auto start = std::chrono::steady_clock::now();
    int fd = open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    if (fd < 0)
        return -1;
    close(fd);
    HostFile file;
    if (!HostFileOpen(&file, path))
        return -1;
    VdIoOps io = HostFileOps(&file);
    VdContext *disk = nullptr;
    bool ok = VdCreateVhdx(&io, nullptr, volume->Data.size(), volume->Data.data(), &disk) == VD_OK;
    std::vector<unsigned char> buffer(VD_COPY_BUFFER_SIZE);
    VdVolumeSource source = MemoryVolumeSource(volume);
    ok = ok && VdCopyVolume(disk, &source, buffer.data(), 0, 0) == VD_OK && VdCommit(disk->Disk, 0) == VD_OK;
    VdClose(&disk);
    HostFileClose(&file);
    return ok ? Seconds(start) : -1;
}

// The best of three rounds of ours and of the peer's command.
template <typename Ours> bool Compare(const char *name, Ours ours, const std::string &peer, const std::string &out) {
    double best = 1e9, peerBest = 1e9;
    for (int round = 0; round < 3; round++) {
        double t = ours();
        if (t < 0) {
            std::fprintf(stderr, "vdisk bench: %s failed\n", name);
            return false;
        }
        best = std::min(best, t);
        std::filesystem::remove(out);
        auto start = std::chrono::steady_clock::now();
        CommandResult ran = RunCommand(peer);
        double q = Seconds(start);
        std::filesystem::remove(out);
        if (ran.Status != 0) {
            std::fprintf(stderr, "vdisk bench: %s\n", ran.Output.c_str());
            return false;
        }
        peerBest = std::min(peerBest, q);
    }
    BenchReport(name, best, "s", peerBest, "qemu-img-convert");
    return true;
}

} // namespace

int main() {
    std::string missing = MissingTools({"qemu-img"});
    if (!missing.empty()) {
        std::fprintf(stderr, "vdisk bench: %s\n", missing.c_str());
        return 1;
    }
    TBenchScratch scratch("/dev/shm", "tvbench-vdisk");
    std::string dir = scratch.Path(), raw = dir + "/src.raw", image = dir + "/src.vhdx", out = dir + "/out";

    // Half data: a 2 MiB piece every 4 MiB of a 1 GiB volume.
    MemoryVolume volume;
    volume.Data.assign(kVirtual, 0);
    for (unsigned long long at = 0; at < kVirtual; at += kStride)
        for (size_t i = 0; i < kPiece; i += 8) {
            unsigned long long v = (at + i) * 0x9E3779B97F4A7C15ull | 1;
            std::memcpy(&volume.Data[at + i], &v, 8);
        }
    int fd = open(raw.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    bool written = fd >= 0 && write(fd, volume.Data.data(), kVirtual) == (ssize_t)kVirtual;
    if (fd >= 0)
        close(fd);
    CommandResult made = RunCommand("qemu-img convert -f raw -O vhdx -o block_size=2M '" + raw + "' '" + image + "'");
    if (!written || made.Status != 0) {
        std::fprintf(stderr, "vdisk bench: %s\n", made.Output.c_str());
        return 1;
    }

    bool ok = Compare(
        "vdisk_save_new_vhdx_1g_half_data", [&] { return SaveToNewVhdx(&volume, out); },
        "qemu-img convert -f raw -O vhdx '" + raw + "' '" + out + "'", out);
    std::filesystem::remove(raw);
    volume.Data = std::vector<unsigned char>();

    ok = ok && Compare(
                   "vdisk_load_vhdx_1g_half_data",
                   [&] {
                       void *memory = mmap(nullptr, kVirtual, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
                       if (memory == MAP_FAILED)
                           return -1.0;
                       // The store holds its memory in 2 MiB chunks; small pages would measure this
                       // machine's page-fault cost (a paravirtualised fault is ~30 us) rather than the reader.
                       madvise(memory, kVirtual, MADV_HUGEPAGE);
                       double t = LoadIntoMemory(image, static_cast<unsigned char *>(memory));
                       munmap(memory, kVirtual);
                       return t;
                   },
                   "qemu-img convert -f vhdx -O raw '" + image + "' '" + out + "'", out);
    return ok ? 0 : 1;
}
