// Store reads and writes of 4 KiB to 16 MiB, sequential and random, first touch and
// rewrite, one and several threads, both store shapes. Each figure comes with its
// baseline measured in this run: memcpy of the same sizes for sequential transfers,
// pread/pwrite on a tmpfs file for random ones and for first touch; a fully allocated
// 1 GiB store made against fallocate of 1 GiB on tmpfs; and a 1 GiB native image (all data,
// and every other chunk) loaded into a fully allocated store against cp of the image, from
// the page cache, into tmpfs.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
#include "lookaside.h"
#include "protocol/bit_words.h"
#include "store_block.h"

namespace {

constexpr ULONGLONG kMiB = 1ull << 20;
constexpr ULONGLONG kVolume = 512 * kMiB;
constexpr double kMinSeconds = 0.3;
constexpr int kFirstTouchRounds = 3;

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

struct Baselines {
    std::vector<UCHAR> memory = std::vector<UCHAR>(kVolume, 0);
    int file = -1;
    std::string path = "/dev/shm/tv-store-bench-" + std::to_string(getpid());

    Baselines() {
        for (size_t i = 0; i < memory.size(); i += 4096) {
            memory[i] = 1;
        }
    }
    ~Baselines() { CloseFile(); }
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
    BlockOp File(ULONG blockSize, bool write) {
        return [=, this](ULONGLONG block, UCHAR *buffer) {
            ssize_t n = write ? pwrite(file, buffer, blockSize, (off_t)(block * blockSize))
                              : pread(file, buffer, blockSize, (off_t)(block * blockSize));
            return n == (ssize_t)blockSize;
        };
    }
};

// A fully allocated store of 1 GiB made, against fallocate of 1 GiB into a new tmpfs file:
// the median seconds of a few rounds of each, taken in turn.
void MeasureFullCreate(Baselines &base) {
    constexpr ULONGLONG kCreate = 1024 * kMiB;
    constexpr int kRounds = 5;
    std::vector<double> ours, peer;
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
        base.FreshFile();
        start = std::chrono::steady_clock::now();
        if (fallocate(base.file, 0, 0, (off_t)kCreate) != 0) {
            std::fprintf(stderr, "store bench: fallocate failed\n");
            std::exit(1);
        }
        peer.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        base.CloseFile();
    }
    std::sort(ours.begin(), ours.end());
    std::sort(peer.begin(), peer.end());
    BenchReport("store.full.create_1g", ours[kRounds / 2], "s", peer[kRounds / 2]);
}

// The median of a few rounds of each, taken in turn.
template <typename Ours, typename Peer> void ReportMedians(const char *name, int rounds, Ours ours, Peer peer) {
    std::vector<double> a, b;
    for (int i = 0; i < rounds; i++) {
        a.push_back(ours());
        b.push_back(peer());
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    BenchReport(name, a[rounds / 2], "s", b[rounds / 2]);
}

double SecondsOf(const std::function<void()> &run) {
    auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A 1 GiB image whose chunks are written every step-th (the others holes), saved once and
// loaded into a fully allocated store, against cp of it from the page cache into tmpfs.
void MeasureLoad(const char *name, ULONGLONG step) {
    constexpr ULONGLONG kImage = 1024 * kMiB;
    const char *tmp = std::getenv("TMPDIR");
    std::string image = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/tv-store-bench-" +
                        std::to_string(getpid()) + ".img";
    std::string copy = "/dev/shm/tv-store-bench-copy-" + std::to_string(getpid());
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
    ReportMedians(
        name, 3,
        [&] {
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
        },
        [&] {
            std::string command = "cp --sparse=always '" + image + "' '" + copy + "'";
            double took = SecondsOf([&] {
                if (std::system(command.c_str()) != 0) {
                    std::fprintf(stderr, "store bench: cp failed\n");
                    std::exit(1);
                }
            });
            std::filesystem::remove(copy);
            return took;
        });
    std::filesystem::remove(image);
}

std::string SizeName(ULONG size) {
    return size >= kMiB ? std::to_string(size / kMiB) + "M" : std::to_string(size / 1024) + "K";
}

} // namespace

// store [FILTER]: only the shapes whose figure names contain FILTER (all when none is given).
int main(int argc, char **argv) {
    std::string filter = argc > 1 ? argv[1] : "";
    if (!NT_SUCCESS(tvnt::Boot({})) || !NT_SUCCESS(PxLookasideCreateAll())) {
        std::fprintf(stderr, "store bench: kernel did not boot\n");
        return 1;
    }
    Baselines base;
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
                if (tag.find(filter) == std::string::npos) {
                    continue;
                }
                // First touch: a new store against a new tmpfs file, the median of a few
                // rounds of each taken in turn; the last store stays for the runs below.
                TvBackend *backend = nullptr;
                std::vector<double> store, file;
                for (int round = 0; round < kFirstTouchRounds; round++) {
                    ImgReleaseBackend(&backend);
                    backend = NewBackend(shape.flags);
                    base.FreshFile();
                    store.push_back(Measure(threads, size, false, true, StoreOp(backend, size, true)));
                    file.push_back(Measure(threads, size, false, true, base.File(size, true)));
                }
                BenchReport(tag + "seq_write_first", Median(store), "MiB/s", Median(file));
                // Rewrites and reads over the written store.
                const struct {
                    const char *what;
                    bool random;
                    bool write;
                } runs[] = {{"seq_rewrite", false, true},
                            {"seq_read", false, false},
                            {"rand_rewrite", true, true},
                            {"rand_read", true, false}};
                for (const auto &run : runs) {
                    double ours = Measure(threads, size, run.random, false, StoreOp(backend, size, run.write));
                    double baseline = run.random ? Measure(threads, size, true, false, base.File(size, run.write))
                                                 : Measure(threads, size, false, false, base.Memcpy(size, run.write));
                    BenchReport(tag + run.what, ours, "MiB/s", baseline);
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
            MeasureLoad(load.name, load.step);
        }
    }
    base.CloseFile();
    PxLookasideDestroyAll();
    tvnt::Shutdown();
    return 0;
}
