// 4 KiB random and 1 MiB sequential reads and writes on one 1 GiB memory volume, one and
// several threads: as IRPs through the volume's engine-owned device (ZwReadFile /
// ZwWriteFile), against the store called directly (the baseline of each figure), a
// second line against pread/pwrite on a tmpfs file of the same size, and for 1 MiB a
// third against the store called on a helper thread.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <ntddk.h>
#include <nt/kernel.h>

#include "image/backend.h"
#include "bench_report.h"
#include "device.h"
#include "volume/dispatch.h"
#include "lookaside.h"
#include "store_block.h"
#include "protocol/bit_words.h"
#include "volume/volume.h"
#include "volume/volume_device.h"
#include "volume/volume_handles.h"
#include "volume/worker_pool.h"

namespace {

constexpr ULONGLONG kMiB = 1ull << 20;
constexpr ULONGLONG kVolume = 1024 * kMiB;
constexpr double kSeconds = 0.25; // each measurement runs this long
constexpr int kRounds = 3;        // each figure is the best of this many rounds, paths interleaved

[[noreturn]] void Fail(const char *what) {
    std::fprintf(stderr, "io bench: %s\n", what);
    std::exit(1);
}

// Moves one block: op(thread, block index, buffer).
using BlockOp = std::function<bool(ULONG thread, ULONGLONG block, UCHAR *buffer)>;

// Runs blocks on every thread until the time is up; MB/s. Each thread goes at its own
// pace and the figure is all their bytes over the time, so a thread that finishes early
// never waits idle for a slow one (a fixed share per thread would time the slowest).
double Measure(ULONG threads, ULONG blockSize, bool random, const BlockOp &op) {
    ULONGLONG blocks = kVolume / blockSize;
    std::vector<std::vector<UCHAR>> buffers(threads, std::vector<UCHAR>(blockSize, 0x5A));
    std::vector<ULONGLONG> moved(threads, 0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> pool;
    auto start = std::chrono::steady_clock::now();
    for (ULONG t = 0; t < threads; t++) {
        pool.emplace_back([&, t] {
            ULONGLONG x = 0x9E3779B97F4A7C15ull * (t + 1);
            ULONGLONG i = 0;
            for (; !stop.load(std::memory_order_relaxed); i++) {
                ULONGLONG block;
                if (random) {
                    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                    block = x % blocks;
                } else {
                    block = (t * (blocks / threads) + i) % blocks;
                }
                if (!op(t, block, buffers[t].data())) {
                    Fail("transfer failed");
                }
            }
            moved[t] = i * blockSize;
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    stop = true;
    for (auto &th : pool) {
        th.join();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ULONGLONG total = 0;
    for (ULONGLONG bytes : moved) {
        total += bytes;
    }
    return total / 1e6 / seconds;
}

NTSTATUS BenchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
    NTSTATUS status = VolDispatchIrp(device, irp);
    if (status != STATUS_PENDING) {
        irp->IoStatus.Status = status;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
    return status;
}

// The engine's dispatch routines; device controls of volume devices go to the volume.
NTSTATUS BenchEngineEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->MajorFunction[IRP_MJ_CREATE] = DispCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispClose;
    driver->MajorFunction[IRP_MJ_READ] = DispRead;
    driver->MajorFunction[IRP_MJ_WRITE] = DispWrite;
    driver->MajorFunction[IRP_MJ_PNP] = DispPnp;
    driver->MajorFunction[IRP_MJ_SHUTDOWN] = DispShutdown;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = BenchDeviceControl;
    return STATUS_SUCCESS;
}

HANDLE CreateKey(const char16_t *name, HANDLE parent = nullptr) {
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, parent, nullptr);
    HANDLE key = nullptr;
    if (!NT_SUCCESS(ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_VOLATILE, nullptr))) {
        Fail("no service key");
    }
    return key;
}

HANDLE OpenDevice(TvVolume *volume) {
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, volume->deviceName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    IO_STATUS_BLOCK io = {};
    HANDLE file = nullptr;
    if (!NT_SUCCESS(ZwCreateFile(&file, GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr,
                                 0))) {
        Fail("volume device did not open");
    }
    return file;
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

    BlockOp Irp(ULONG blockSize, bool write) const {
        return [=, this](ULONG t, ULONGLONG block, UCHAR *buffer) {
            IO_STATUS_BLOCK io = {};
            LARGE_INTEGER at;
            at.QuadPart = (LONGLONG)(block * blockSize);
            NTSTATUS status =
                write ? ZwWriteFile(files[t], nullptr, nullptr, nullptr, &io, buffer, blockSize, &at, nullptr)
                      : ZwReadFile(files[t], nullptr, nullptr, nullptr, &io, buffer, blockSize, &at, nullptr);
            return NT_SUCCESS(status) && NT_SUCCESS(io.Status) && io.Information == blockSize;
        };
    }
    BlockOp Store(ULONG blockSize, bool write) const {
        return [=, this](ULONG, ULONGLONG block, UCHAR *buffer) {
            return BenchStoreBlock(backend, blockSize, write, block, buffer);
        };
    }
    // The helpers live as long as the returned routine.
    BlockOp StoreElsewhere(ULONG threads, ULONG blockSize, bool write) const {
        auto handoff = std::make_shared<Handoff>(threads, [=, this](ULONGLONG block, UCHAR *buffer) {
            return BenchStoreBlock(backend, blockSize, write, block, buffer);
        });
        return [handoff](ULONG t, ULONGLONG block, UCHAR *buffer) { return handoff->Run(t, block, buffer); };
    }
    BlockOp Tmpfs(ULONG blockSize, bool write) const {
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

std::string SizeName(ULONG size) {
    return size >= kMiB ? std::to_string(size / kMiB) + "M" : std::to_string(size / 1024) + "K";
}

} // namespace

// io [FILTER]: only the figures whose names contain FILTER (all when none is given).
int main(int argc, char **argv) {
    std::string filter = argc > 1 ? argv[1] : "";
    if (!NT_SUCCESS(tvnt::Boot({})) || !NT_SUCCESS(PxLookasideCreateAll())) {
        Fail("kernel did not boot");
    }
    HANDLE service = CreateKey(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TvEngine");
    HANDLE options = CreateKey(u"Options", service);
    PDRIVER_OBJECT driver = nullptr;
    if (!NT_SUCCESS(tvnt::IoLoadDriver(u"TvEngine", BenchEngineEntry, nullptr, &driver))) {
        Fail("engine did not load");
    }
    PxKeepDriverObject(driver);
    if (!NT_SUCCESS(VolHandlesStart(options))) {
        Fail("volume globals did not start");
    }

    const ULONG mountFlags = TV_MOUNT_MEMORY | TV_MOUNT_DYNAMIC;
    Paths paths;
    ULONG problem = 0;
    if (!NT_SUCCESS(BackendCreate(mountFlags, 0, kVolume, nullptr, &paths.backend, &problem))) {
        Fail("no backend");
    }
    TvVolume *volume = nullptr;
    if (!NT_SUCCESS(DispCreateVolume(paths.backend, mountFlags, &volume))) {
        Fail("no volume");
    }
    std::string shmPath = "/dev/shm/tv-io-bench-" + std::to_string(getpid());
    paths.shm = open(shmPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (paths.shm < 0) {
        Fail("no tmpfs file");
    }
    Prefill(paths);

    ULONG many = std::min(4u, std::max(2u, std::thread::hardware_concurrency() / 2));
    for (ULONG t = 0; t < many; t++) {
        paths.files.push_back(OpenDevice(volume));
    }
    std::printf("# io: 1 GiB dynamic memory volume, %lu workers, threads 1 and %lu\n",
                (unsigned long)WorkerPoolActiveCount(), (unsigned long)many);
    const struct {
        const char *name;
        ULONG size;
        bool random;
        bool write;
    } runs[] = {{"rand_read", 4096, true, false},
                {"rand_write", 4096, true, true},
                {"seq_read", (ULONG)kMiB, false, false},
                {"seq_write", (ULONG)kMiB, false, true}};
    for (ULONG threads : {1u, many}) {
        for (const auto &run : runs) {
            std::string tag = std::string("io.") + run.name + "." + SizeName(run.size) + ".t" + std::to_string(threads);
            if (tag.find(filter) == std::string::npos) {
                continue;
            }
            // Transfers the engine gives its worker pool are also set against the store
            // called on another thread.
            bool pooled = run.size >= 16 * 1024;
            double irp = 0, store = 0, tmpfs = 0, elsewhere = 0;
            for (int round = 0; round < kRounds; round++) {
                irp = std::max(irp, Measure(threads, run.size, run.random, paths.Irp(run.size, run.write)));
                store = std::max(store, Measure(threads, run.size, run.random, paths.Store(run.size, run.write)));
                tmpfs = std::max(tmpfs, Measure(threads, run.size, run.random, paths.Tmpfs(run.size, run.write)));
                if (pooled) {
                    elsewhere = std::max(elsewhere, Measure(threads, run.size, run.random,
                                                            paths.StoreElsewhere(threads, run.size, run.write)));
                }
            }
            BenchReport(tag, irp, "MB/s", store);
            BenchReport(tag + ".vs_tmpfs", irp, "MB/s", tmpfs);
            if (pooled) {
                BenchReport(tag + ".vs_store_elsewhere", irp, "MB/s", elsewhere);
            }
        }
    }

    for (HANDLE file : paths.files) {
        ZwClose(file);
    }
    close(paths.shm);
    unlink(shmPath.c_str());
    VolRequestRemoval(volume, FALSE);
    for (int i = 0; i < 500 && VolCount() != 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (VolCount() != 0) {
        Fail("volume was not reaped");
    }
    WorkerStopAll();
    VolHandlesStop();
    PxKeepDriverObject(nullptr);
    tvnt::IoUnloadDriver(driver);
    ZwClose(options);
    ZwClose(service);
    PxLookasideDestroyAll();
    tvnt::Shutdown();
    return 0;
}
