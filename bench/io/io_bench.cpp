// 4 KiB random and 1 MiB sequential reads and writes on one 1 GiB memory volume, one and
// several threads: as IRPs through the volume's engine-owned device (ZwReadFile /
// ZwWriteFile), against the store called directly (the baseline of each figure), a
// second line against pread/pwrite on a tmpfs file of the same size, and for 1 MiB a
// third against the store called on a helper thread.
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"
#include "bench_scratch.h"
#include "engine_volume.h"
#include "protocol/bit_words.h"
#include "store_block.h"

namespace {

constexpr ULONGLONG kMiB = 1ull << 20;
constexpr ULONGLONG kVolume = 1024 * kMiB;
constexpr double kSeconds = 0.25; // each measurement runs this long
constexpr int kRounds = 3;        // each figure is the best of this many rounds, paths interleaved
constexpr double kProfileSeconds = 3;

[[noreturn]] void Fail(const char *what) {
    BenchFail("io", what);
}

double Measure(ULONG threads, ULONG blockSize, bool random, const BenchBlockOp &op) {
    return BenchMeasure(threads, blockSize, kVolume / blockSize, random, kSeconds, op);
}

// The process's context switches so far, voluntary (a sleep) and not (a preemption).
struct ContextSwitches {
    long Voluntary = 0, Involuntary = 0;
    static ContextSwitches Now() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return {usage.ru_nvcsw, usage.ru_nivcsw};
    }
};

// The processor time of every thread of the process so far.
double ProcessorSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// Measure, adding the context switches the run took to COUNT.
double MeasureCounted(ULONG threads, ULONG blockSize, bool random, const BenchBlockOp &op, ContextSwitches &count) {
    ContextSwitches before = ContextSwitches::Now();
    double rate = Measure(threads, blockSize, random, op);
    ContextSwitches after = ContextSwitches::Now();
    count.Voluntary += after.Voluntary - before.Voluntary;
    count.Involuntary += after.Involuntary - before.Involuntary;
    return rate;
}

// The store called on a helper thread of each requester, handed every block through a
// slot both sides spin on: the least that any path pays once the copy runs on another
// processor than the buffer's owner, as the IRP path's transfers on the worker pool do.
class Handoff {
public:
    Handoff(ULONG threads, std::function<bool(ULONGLONG, UCHAR *)> move) : slots_(threads), move_(std::move(move)) {
        for (Slot &slot : slots_) {
            helpers_.emplace_back([this, &slot] { Serve(slot); });
        }
    }
    ~Handoff() {
        stop_ = true;
        for (auto &helper : helpers_) {
            helper.join();
        }
    }
    bool Run(ULONG t, ULONGLONG block, UCHAR *buffer) {
        Slot &slot = slots_[t];
        slot.block = block;
        slot.buffer = buffer;
        slot.state.store(kPosted, std::memory_order_release);
        while (slot.state.load(std::memory_order_acquire) != kDone) {
            YieldProcessor();
        }
        slot.state.store(kIdle, std::memory_order_relaxed);
        return slot.ok;
    }

private:
    enum { kIdle, kPosted, kDone };
    struct alignas(64) Slot {
        std::atomic<int> state{kIdle};
        ULONGLONG block = 0;
        UCHAR *buffer = nullptr;
        bool ok = false;
    };
    void Serve(Slot &slot) {
        while (!stop_.load(std::memory_order_relaxed)) {
            if (slot.state.load(std::memory_order_acquire) != kPosted) {
                YieldProcessor();
                continue;
            }
            slot.ok = move_(slot.block, slot.buffer);
            slot.state.store(kDone, std::memory_order_release);
        }
    }
    std::vector<Slot> slots_;
    std::function<bool(ULONGLONG, UCHAR *)> move_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> helpers_;
};

// The paths to the same bytes.
struct Paths {
    TvBackend *backend = nullptr;
    std::vector<HANDLE> files; // one device handle per thread: synchronous handles serialise
    int shm = -1;

    BenchBlockOp Irp(ULONG blockSize, bool write) const {
        return [=, this](ULONG t, ULONGLONG block, UCHAR *buffer) {
            return BenchDeviceBlock(files[t], 0, blockSize, write, block, buffer);
        };
    }
    BenchBlockOp Store(ULONG blockSize, bool write) const {
        return [=, this](ULONG, ULONGLONG block, UCHAR *buffer) {
            return BenchStoreBlock(backend, blockSize, write, block, buffer);
        };
    }
    // The helpers live as long as the returned routine.
    BenchBlockOp StoreElsewhere(ULONG threads, ULONG blockSize, bool write) const {
        auto handoff = std::make_shared<Handoff>(threads, [=, this](ULONGLONG block, UCHAR *buffer) {
            return BenchStoreBlock(backend, blockSize, write, block, buffer);
        });
        return [handoff](ULONG t, ULONGLONG block, UCHAR *buffer) { return handoff->Run(t, block, buffer); };
    }
    BenchBlockOp Tmpfs(ULONG blockSize, bool write) const {
        return [=, this](ULONG, ULONGLONG block, UCHAR *buffer) {
            ssize_t n = write ? pwrite(shm, buffer, blockSize, (off_t)(block * blockSize))
                              : pread(shm, buffer, blockSize, (off_t)(block * blockSize));
            return n == (ssize_t)blockSize;
        };
    }
};

// Writes every byte once, so no figure pays for first touch.
void Prefill(const Paths &paths) {
    std::vector<UCHAR> chunk(kMiB);
    for (size_t i = 0; i < chunk.size(); i++) {
        chunk[i] = (UCHAR)(i * 7 + 1);
    }
    for (ULONGLONG offset = 0; offset < kVolume; offset += kMiB) {
        StoreStatusBlock status = {};
        StoreWrite(paths.backend->store, 0, chunk.data(), offset, (ULONG)kMiB, &status, StoreCopyPlain);
        if (!NT_SUCCESS(status.Status) || pwrite(paths.shm, chunk.data(), kMiB, (off_t)offset) != (ssize_t)kMiB) {
            Fail("prefill failed");
        }
    }
}

} // namespace

// io [FILTER [PATH]]: only the figures whose names contain FILTER (all when none is given). With
// PATH ("irp" or "store") only that path runs, for kProfileSeconds per figure, and its rate and
// processor time per request are printed as a comment: a run for a profiler that sees nothing else.
int main(int argc, char **argv) {
    TBenchScratch scratch("/dev/shm", "tvbench-io");
    std::string filter = argc > 1 ? argv[1] : "";
    std::string only = argc > 2 ? argv[2] : "";
    if (!only.empty() && only != "irp" && only != "store") {
        Fail("the path to profile is irp or store");
    }
    const ULONG mountFlags = TV_MOUNT_MEMORY | TV_MOUNT_DYNAMIC;
    BenchEngine engine(kVolume, mountFlags);
    TvVolume *volume = engine.Volume();
    Paths paths;
    paths.backend = engine.Backend();
    std::string shmPath = scratch.File("baseline");
    paths.shm = open(shmPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (paths.shm < 0) {
        Fail("no tmpfs file");
    }
    Prefill(paths);

    ULONG many = std::min(4u, std::max(2u, std::thread::hardware_concurrency() / 2));
    for (ULONG t = 0; t < many; t++) {
        paths.files.push_back(BenchOpenDevice(volume->deviceName));
    }
    std::printf("# io: 1 GiB dynamic memory volume, %lu workers, threads 1 and %lu\n",
                (unsigned long)VolWorkerPoolActiveCount(), (unsigned long)many);
    for (ULONG threads : {1u, many}) {
        for (const BenchTransferRun &run : kBenchTransferRuns) {
            std::string tag = BenchRunTag("io", run, threads);
            if (tag.find(filter) == std::string::npos) {
                continue;
            }
            if (!only.empty()) {
                BenchBlockOp op = only == "irp" ? paths.Irp(run.size, run.write) : paths.Store(run.size, run.write);
                double cpu = ProcessorSeconds();
                double rate = BenchMeasure(threads, run.size, kVolume / run.size, run.random, kProfileSeconds, op);
                cpu = ProcessorSeconds() - cpu;
                double requests = rate * 1e6 * kProfileSeconds / run.size;
                std::printf("# %s %s only: %.0f MB/s, %.0f ns of processor time per request\n", tag.c_str(),
                            only.c_str(), rate, cpu * 1e9 / requests);
                continue;
            }
            // Transfers the engine gives its worker pool are also set against the store
            // called on another thread.
            bool pooled = run.size >= 16 * 1024;
            double irp = 0, store = 0, tmpfs = 0, elsewhere = 0;
            ContextSwitches irpSwitches, storeSwitches;
            for (int round = 0; round < kRounds; round++) {
                irp = std::max(
                    irp, MeasureCounted(threads, run.size, run.random, paths.Irp(run.size, run.write), irpSwitches));
                store = std::max(store, MeasureCounted(threads, run.size, run.random, paths.Store(run.size, run.write),
                                                       storeSwitches));
                tmpfs = std::max(tmpfs, Measure(threads, run.size, run.random, paths.Tmpfs(run.size, run.write)));
                if (pooled) {
                    elsewhere = std::max(elsewhere, Measure(threads, run.size, run.random,
                                                            paths.StoreElsewhere(threads, run.size, run.write)));
                }
            }
            // How often the requesters slept (voluntary switches) on each path, per second of runs.
            std::printf("# %s context switches/s: irp %.0f voluntary %.0f involuntary, store %.0f voluntary %.0f "
                        "involuntary\n",
                        tag.c_str(), irpSwitches.Voluntary / (kRounds * kSeconds),
                        irpSwitches.Involuntary / (kRounds * kSeconds), storeSwitches.Voluntary / (kRounds * kSeconds),
                        storeSwitches.Involuntary / (kRounds * kSeconds));
            BenchReport(tag, irp, "MB/s", store, "store-direct");
            BenchReport(tag + ".vs_tmpfs", irp, "MB/s", tmpfs, "tmpfs-pread");
            if (pooled) {
                BenchReport(tag + ".vs_store_elsewhere", irp, "MB/s", elsewhere, "store-elsewhere");
            }
        }
    }

    for (HANDLE file : paths.files) {
        ZwClose(file);
    }
    close(paths.shm);
    unlink(shmPath.c_str());
    return 0;
}
