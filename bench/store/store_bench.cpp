// Store reads and writes of 4 KiB to 16 MiB, sequential and random, first touch and
// rewrite, one and several threads, both store shapes. Each figure comes with its
// baseline measured in this run: memcpy of the same sizes for sequential transfers,
// pread/pwrite on a tmpfs file for random ones and for first touch; a fully allocated
// 1 GiB store made against fallocate of 1 GiB on tmpfs; and a 1 GiB native image (all data,
// and every other chunk) loaded into a fully allocated store against cp of the image, from
// the page cache, into tmpfs.
// The store's memory is a tmpfs with huge pages always on, so the tmpfs baselines run on one
// mounted with huge=always (the peer at its fastest; this needs root) for first writes,
// creates and loads, and the same lines against /dev/shm (small pages) follow for the record.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <ntddk.h>
#include <nt/kernel.h>

#include "image/backend.h"
#include "image/image_save.h"
#include "bench_report.h"
#include "bench_scratch.h"
#include "lookaside.h"
#include "protocol/bit_words.h"
#include "store_block.h"

namespace {

constexpr ULONGLONG kMiB = 1ull << 20;
constexpr ULONGLONG kVolume = 512 * kMiB;
constexpr double kMinSeconds = 0.3;
// A virtual machine's host may take back memory the guest left free (free page reporting):
// the first touch of such memory runs many times slower, for whichever side gets it. Which
// pages a round gets is chance, so a first-touch figure is the median of enough rounds that
// two such rounds on one side do not decide it.
constexpr int kFirstTouchRounds = 5;

// One thread's share of a measurement: op(index, buffer) moves one block.
using BlockOp = std::function<bool(ULONGLONG block, UCHAR *buffer)>;

// Runs blocks over threads until every thread did its share at least once and the time
// is long enough; MiB/s.
double Measure(ULONG threads, ULONG blockSize, bool random, bool once, const BlockOp &op) {
    ULONGLONG blocks = kVolume / blockSize;
    ULONGLONG perThread = blocks / threads;
    std::vector<std::vector<UCHAR>> buffers(threads, std::vector<UCHAR>(blockSize, 0x5A));
    for (auto &b : buffers) {
        for (size_t i = 0; i < b.size(); i += 64) {
            b[i] = (UCHAR)(i | 1);
        }
    }
    ULONGLONG moved = 0;
    auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    do {
        std::vector<std::thread> pool;
        for (ULONG t = 0; t < threads; t++) {
            pool.emplace_back([&, t] {
                ULONGLONG x = 0x9E3779B97F4A7C15ull * (t + 1);
                for (ULONGLONG i = 0; i < perThread; i++) {
                    ULONGLONG block;
                    if (random) {
                        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                        block = x % blocks;
                    } else {
                        block = t * perThread + i;
                    }
                    if (!op(block, buffers[t].data())) {
                        std::fprintf(stderr, "store bench: transfer failed\n");
                        std::exit(1);
                    }
                }
            });
        }
        for (auto &th : pool) {
            th.join();
        }
        moved += perThread * threads * blockSize;
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (!once && seconds < kMinSeconds);
    return moved / kMiB / seconds;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The median, or 0 (a failed figure) when any round failed.
double MedianOfAll(const std::vector<double> &values) {
    return std::find(values.begin(), values.end(), 0.0) != values.end() ? 0 : Median(values);
}

TvBackend *NewBackendOf(ULONG flags, ULONGLONG size) {
    TvBackend *backend = nullptr;
    ULONG problem = 0;
    if (!NT_SUCCESS(ImgCreateBackend(flags, 0, size, nullptr, &backend, &problem))) {
        std::fprintf(stderr, "store bench: no backend\n");
        std::exit(1);
    }
    return backend;
}

TvBackend *NewBackend(ULONG flags) {
    return NewBackendOf(flags, kVolume);
}

BlockOp StoreOp(TvBackend *backend, ULONG blockSize, bool write) {
    return [=](ULONGLONG block, UCHAR *buffer) { return BenchStoreBlock(backend, blockSize, write, block, buffer); };
}

// A file on one tmpfs, made afresh for each round.
struct TmpfsFile {
    std::string path;
    std::string peer; // the figure's peer: what the file lives on
    int file = -1;

    TmpfsFile(std::string folder, std::string name) : path(folder + "/baseline"), peer(std::move(name)) {}
    ~TmpfsFile() { CloseFile(); }
    void FreshFile() {
        CloseFile();
        file = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    }
    void CloseFile() {
        if (file >= 0) {
            close(file);
            unlink(path.c_str());
            file = -1;
        }
    }
    BlockOp File(ULONG blockSize, bool write) {
        return [=, this](ULONGLONG block, UCHAR *buffer) {
            ssize_t n = write ? pwrite(file, buffer, blockSize, (off_t)(block * blockSize))
                              : pread(file, buffer, blockSize, (off_t)(block * blockSize));
            return n == (ssize_t)blockSize;
        };
    }
};

struct Baselines {
    std::vector<UCHAR> memory = std::vector<UCHAR>(kVolume, 0);
    TmpfsFile huge; // the fair peer
    TmpfsFile shm;  // for the record
    std::string hugeFolder;

    Baselines(const std::string &hugeTmpfs, const std::string &devShm)
        : huge(hugeTmpfs, "tmpfs-huge"), shm(devShm, "dev-shm"), hugeFolder(hugeTmpfs) {
        for (size_t i = 0; i < memory.size(); i += 4096) {
            memory[i] = 1;
        }
    }
    // Both peers, the fair one first.
    std::vector<TmpfsFile *> Peers() { return {&huge, &shm}; }
    BlockOp Memcpy(ULONG blockSize, bool write) {
        return [=, this](ULONGLONG block, UCHAR *buffer) {
            if (write) {
                std::memcpy(memory.data() + block * blockSize, buffer, blockSize);
            } else {
                std::memcpy(buffer, memory.data() + block * blockSize, blockSize);
            }
            return true;
        };
    }
};

// Our line against the fair peer, then against /dev/shm as NAME.vs_shm.
void ReportBoth(const std::string &name, double ours, const char *unit, const char *what, double huge, double shm) {
    BenchReport(name, ours, unit, huge, std::string(what) + "-tmpfs-huge");
    BenchReport(name + ".vs_shm", ours, unit, shm, std::string(what) + "-dev-shm");
}

// A fully allocated store of 1 GiB made, against fallocate of 1 GiB into a new tmpfs file:
// the median seconds of a few rounds of each, taken in turn.
void MeasureFullCreate(Baselines &base) {
    constexpr ULONGLONG kCreate = 1024 * kMiB;
    constexpr int kRounds = 5;
    std::vector<double> ours, huge, shm;
    for (int i = 0; i < kRounds; i++) {
        TvBackend *backend = nullptr;
        ULONG problem = 0;
        auto start = std::chrono::steady_clock::now();
        NTSTATUS status = ImgCreateBackend(TV_MOUNT_MEMORY, 0, kCreate, nullptr, &backend, &problem);
        ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!NT_SUCCESS(status)) {
            std::fprintf(stderr, "store bench: no 1 GiB backend\n");
            std::exit(1);
        }
        ImgReleaseBackend(&backend);
        for (TmpfsFile *peer : base.Peers()) {
            peer->FreshFile();
            start = std::chrono::steady_clock::now();
            bool made = fallocate(peer->file, 0, 0, (off_t)kCreate) == 0;
            double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!made) {
                std::fprintf(stderr, "store bench: fallocate failed on %s: %s\n", peer->peer.c_str(),
                             std::strerror(errno));
                took = 0;
            }
            (peer == &base.huge ? huge : shm).push_back(took);
            peer->CloseFile();
        }
    }
    ReportBoth("store.full.create_1g", Median(ours), "s", "fallocate", MedianOfAll(huge), MedianOfAll(shm));
}

double SecondsOf(const std::function<void()> &run) {
    auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A 1 GiB image whose chunks are written every step-th (the others holes), saved once and
// loaded into a fully allocated store, against cp of it from the page cache into tmpfs.
void MeasureLoad(const char *name, ULONGLONG step, const std::string &imageFolder, Baselines &base) {
    constexpr ULONGLONG kImage = 1024 * kMiB;
    constexpr int kRounds = 3;
    std::string image = imageFolder + "/volume.img";
    std::u16string text = u"\\??\\C:";
    for (char c : image) {
        text.push_back(c == '/' ? u'\\' : (char16_t)c);
    }
    UNICODE_STRING path = {(USHORT)(text.size() * 2), (USHORT)(text.size() * 2), text.data()};
    TvBackend *backend = NewBackendOf(TV_MOUNT_MEMORY | TV_MOUNT_DYNAMIC, kImage);
    std::vector<UCHAR> data(2 * kMiB);
    for (ULONGLONG chunk = 0; chunk < kImage / data.size(); chunk += step) {
        for (size_t i = 0; i < data.size(); i += 512) {
            data[i] = (UCHAR)(chunk + i / 512 + 1);
        }
        if (!BenchStoreBlock(backend, (ULONG)data.size(), true, chunk, data.data())) {
            std::fprintf(stderr, "store bench: image data not written\n");
            std::exit(1);
        }
    }
    if (!NT_SUCCESS(ImgSaveImage(backend, 0, &path))) {
        std::fprintf(stderr, "store bench: image not saved\n");
        std::exit(1);
    }
    ImgReleaseBackend(&backend);
    // The rounds of each side taken in turn; the medians.
    std::vector<double> ours, huge, shm;
    for (int round = 0; round < kRounds; round++) {
        ours.push_back([&] {
            TvBackend *loaded = nullptr;
            ULONG problem = 0;
            NTSTATUS status = STATUS_SUCCESS;
            double took =
                SecondsOf([&] { status = ImgCreateBackend(TV_MOUNT_MEMORY, 0, 0, &path, &loaded, &problem); });
            if (!NT_SUCCESS(status)) {
                std::fprintf(stderr, "store bench: image not loaded (0x%08X)\n", (unsigned)status);
                std::exit(1);
            }
            ImgReleaseBackend(&loaded); // wiping the memory is not part of the load
            return took;
        }());
        for (TmpfsFile *peer : base.Peers()) {
            std::string command = "cp --sparse=always '" + image + "' '" + peer->path + "'";
            int exit = 0;
            double took = SecondsOf([&] { exit = std::system(command.c_str()); });
            std::filesystem::remove(peer->path);
            if (exit != 0) {
                // The peer's figure is missing, which its line says; the other lines still run.
                std::fprintf(stderr, "store bench: %s: cp into %s failed (exit %d)\n", name, peer->peer.c_str(),
                             WIFEXITED(exit) ? WEXITSTATUS(exit) : -1);
                took = 0;
            }
            (peer == &base.huge ? huge : shm).push_back(took);
        }
    }
    ReportBoth(name, Median(ours), "s", "cp", MedianOfAll(huge), MedianOfAll(shm));
    std::filesystem::remove(image);
}

std::string SizeName(ULONG size) {
    return size >= kMiB ? std::to_string(size / kMiB) + "M" : std::to_string(size / 1024) + "K";
}

} // namespace

// store [FILTER]: only the figures whose names contain FILTER (all when none is given).
int main(int argc, char **argv) {
    std::string filter = argc > 1 ? argv[1] : "";
    TBenchScratch shmScratch("/dev/shm", "tvbench-store");
    const char *tmp = std::getenv("TMPDIR");
    TBenchScratch imageScratch(tmp != nullptr && *tmp != 0 ? tmp : "/tmp", "tvbench-store-image");
    std::string hugeTmpfs = shmScratch.MountTmpfs("huge", "huge=always,size=4g,mode=0700");
    if (hugeTmpfs.empty())
        return 1;
    std::filesystem::create_directories(shmScratch.File("small"));
    if (!NT_SUCCESS(tvnt::Boot({})) || !NT_SUCCESS(PxLookasideCreateAll())) {
        std::fprintf(stderr, "store bench: kernel did not boot\n");
        return 1;
    }
    Baselines base(hugeTmpfs, shmScratch.File("small"));
    ULONG many = std::min(4u, std::max(2u, std::thread::hardware_concurrency() / 2));
    const ULONG sizes[] = {4096, 64 * 1024, 1 << 20, 16 << 20};
    const struct {
        const char *name;
        ULONG flags;
    } shapes[] = {{"dynamic", TV_MOUNT_MEMORY | TV_MOUNT_DYNAMIC}, {"full", TV_MOUNT_MEMORY}};

    for (const auto &shape : shapes) {
        for (ULONG threads : {1u, many}) {
            for (ULONG size : sizes) {
                std::string tag =
                    std::string("store.") + shape.name + "." + SizeName(size) + ".t" + std::to_string(threads) + ".";
                const struct {
                    const char *what;
                    bool random;
                    bool write;
                } runs[] = {{"seq_rewrite", false, true},
                            {"seq_read", false, false},
                            {"rand_rewrite", true, true},
                            {"rand_read", true, false}};
                auto wanted = [&](const char *what) { return (tag + what).find(filter) != std::string::npos; };
                bool anyRun =
                    std::any_of(std::begin(runs), std::end(runs), [&](const auto &run) { return wanted(run.what); });
                if (!wanted("seq_write_first") && !anyRun) {
                    continue;
                }
                // First touch: a new store against a new tmpfs file, the median of a few
                // rounds of each taken in turn; the last store stays for the runs below.
                TvBackend *backend = nullptr;
                std::vector<double> store, huge, shm;
                for (int round = 0; round < kFirstTouchRounds; round++) {
                    ImgReleaseBackend(&backend);
                    backend = NewBackend(shape.flags);
                    store.push_back(Measure(threads, size, false, true, StoreOp(backend, size, true)));
                    for (TmpfsFile *peer : base.Peers()) {
                        peer->FreshFile();
                        (peer == &base.huge ? huge : shm)
                            .push_back(Measure(threads, size, false, true, peer->File(size, true)));
                    }
                }
                if (wanted("seq_write_first")) {
                    ReportBoth(tag + "seq_write_first", Median(store), "MiB/s", "pwrite", Median(huge), Median(shm));
                }
                base.shm.CloseFile();
                // The random baselines read and write the huge-page file just written.
                // Rewrites and reads over the written store.
                for (const auto &run : runs) {
                    if (!wanted(run.what)) {
                        continue;
                    }
                    double ours = Measure(threads, size, run.random, false, StoreOp(backend, size, run.write));
                    double baseline = run.random ? Measure(threads, size, true, false, base.huge.File(size, run.write))
                                                 : Measure(threads, size, false, false, base.Memcpy(size, run.write));
                    BenchReport(tag + run.what, ours, "MiB/s", baseline,
                                run.random ? "pread-pwrite-tmpfs-huge" : "memcpy");
                }
                ImgReleaseBackend(&backend);
            }
        }
    }
    if (std::string("store.full.create_1g").find(filter) != std::string::npos) {
        MeasureFullCreate(base);
    }
    const struct {
        const char *name;
        ULONGLONG step;
    } loads[] = {{"store.full.load_1g_all", 1}, {"store.full.load_1g_half", 2}};
    for (const auto &load : loads) {
        if (std::string(load.name).find(filter) != std::string::npos) {
            MeasureLoad(load.name, load.step, imageScratch.Path(), base);
        }
    }
    for (TmpfsFile *peer : base.Peers())
        peer->CloseFile();
    PxLookasideDestroyAll();
    tvnt::Shutdown();
    return 0;
}
