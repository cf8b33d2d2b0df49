// What the volume benchmarks share: the engine loaded into a booted kernel with one memory
// volume on its own device, handles to a device by name, and the timed runs of block
// transfers on several threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <ntddk.h>
#include <nt/kernel.h>

#include "device.h"
#include "image/backend.h"
#include "lookaside.h"
#include "settings/settings_state.h"
#include "volume/dispatch.h"
#include "volume/volume.h"
#include "volume/volume_device.h"
#include "volume/volume_handles.h"
#include "volume/worker_pool.h"

[[noreturn]] inline void BenchFail(const char *bench, const char *what) {
    std::fprintf(stderr, "%s bench: %s\n", bench, what);
    std::exit(1);
}

// The four transfers the volume benchmarks time: 4 KiB random and 1 MiB sequential, each read
// and written.
struct BenchTransferRun {
    const char *name;
    ULONG size;
    bool random;
    bool write;
};
inline constexpr BenchTransferRun kBenchTransferRuns[] = {{"rand_read", 4096, true, false},
                                                          {"rand_write", 4096, true, true},
                                                          {"seq_read", 1u << 20, false, false},
                                                          {"seq_write", 1u << 20, false, true}};

// A figure's name: prefix.run.size.tthreads, as in "io.rand_read.4K.t1".
inline std::string BenchRunTag(const char *prefix, const BenchTransferRun &run, ULONG threads) {
    const std::string size =
        run.size >= (1u << 20) ? std::to_string(run.size >> 20) + "M" : std::to_string(run.size / 1024) + "K";
    return std::string(prefix) + "." + run.name + "." + size + ".t" + std::to_string(threads);
}

// Moves one block: op(thread, block index, buffer).
using BenchBlockOp = std::function<bool(ULONG thread, ULONGLONG block, UCHAR *buffer)>;

// Runs blocks of blockSize among blocks on every thread for seconds; MB/s. Each thread goes at
// its own pace and the figure is all their bytes over the time, so a thread that finishes
// early never waits idle for a slow one (a fixed share per thread would time the slowest).
inline double BenchMeasure(ULONG threads, ULONG blockSize, ULONGLONG blocks, bool random, double seconds,
                           const BenchBlockOp &op) {
    std::vector<std::vector<UCHAR>> buffers(threads, std::vector<UCHAR>(blockSize, 0x5A));
    std::vector<ULONGLONG> moved(threads, 0);
    std::atomic<bool> stop{false}, failed{false};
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
                    failed = true;
                    break;
                }
            }
            moved[t] = i * blockSize;
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto &th : pool)
        th.join();
    if (failed)
        BenchFail("volume", "transfer failed");
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ULONGLONG total = 0;
    for (ULONGLONG bytes : moved)
        total += bytes;
    return total / 1e6 / elapsed;
}

// A block read or written through a device handle at base + block × blockSize.
inline bool BenchDeviceBlock(HANDLE file, ULONGLONG base, ULONG blockSize, bool write, ULONGLONG block, UCHAR *buffer) {
    IO_STATUS_BLOCK io = {};
    LARGE_INTEGER at;
    at.QuadPart = (LONGLONG)(base + block * blockSize);
    NTSTATUS status = write ? ZwWriteFile(file, nullptr, nullptr, nullptr, &io, buffer, blockSize, &at, nullptr)
                            : ZwReadFile(file, nullptr, nullptr, nullptr, &io, buffer, blockSize, &at, nullptr);
    return NT_SUCCESS(status) && NT_SUCCESS(io.Status) && io.Information == blockSize;
}

inline HANDLE BenchCreateKey(const char16_t *name, HANDLE parent = nullptr) {
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, parent, nullptr);
    HANDLE key = nullptr;
    if (!NT_SUCCESS(ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_VOLATILE, nullptr)))
        BenchFail("volume", "no registry key");
    return key;
}

// A synchronous read-write handle to a device by its name.
inline HANDLE BenchOpenDevice(PUNICODE_STRING name) {
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    IO_STATUS_BLOCK io = {};
    HANDLE file = nullptr;
    if (!NT_SUCCESS(ZwCreateFile(&file, GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr,
                                 0)))
        BenchFail("volume", "device did not open");
    return file;
}

// The engine in a booted kernel: its dispatch routines (device controls of volume devices go
// to the volume) and its volume globals, with one memory volume on an engine-owned device.
class BenchEngine {
public:
    BenchEngine(ULONGLONG size, ULONG mountFlags) {
        if (!NT_SUCCESS(tvnt::Boot({})) || !NT_SUCCESS(PxLookasideCreateAll()))
            BenchFail("volume", "kernel did not boot");
        service_ = BenchCreateKey(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TvEngine");
        options_ = BenchCreateKey(u"Options", service_);
        if (!NT_SUCCESS(tvnt::IoLoadDriver(u"TvEngine", Entry, nullptr, &driver_)))
            BenchFail("volume", "engine did not load");
        PxKeepDriverObject(driver_);
        SettingsState.optionsKey = options_;
        if (!NT_SUCCESS(VolHandlesStart()))
            BenchFail("volume", "volume globals did not start");
        ULONG problem = 0;
        if (!NT_SUCCESS(ImgCreateBackend(mountFlags, 0, size, nullptr, &backend_, &problem)))
            BenchFail("volume", "no backend");
        if (!NT_SUCCESS(VolDispCreateVolume(backend_, mountFlags, &volume_)))
            BenchFail("volume", "no volume");
    }
    // The volume goes and is reaped, then the engine and the kernel stop.
    ~BenchEngine() {
        VolRequestRemoval(volume_, FALSE);
        for (int i = 0; i < 500 && VolCount() != 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (VolCount() != 0)
            BenchFail("volume", "volume was not reaped");
        VolWorkerStopAll();
        VolHandlesStop();
        PxKeepDriverObject(nullptr);
        tvnt::IoUnloadDriver(driver_);
        SettingsState.optionsKey = nullptr;
        ZwClose(options_);
        ZwClose(service_);
        PxLookasideDestroyAll();
        tvnt::Shutdown();
    }
    TvBackend *Backend() const { return backend_; }
    TvVolume *Volume() const { return volume_; }

private:
    static NTSTATUS DeviceControl(PDEVICE_OBJECT device, PIRP irp) {
        NTSTATUS status = VolDispatchIrp(device, irp);
        if (status != STATUS_PENDING) {
            irp->IoStatus.Status = status;
            irp->IoStatus.Information = 0;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        }
        return status;
    }
    static NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
        VolDispSetRoutines(driver, DeviceControl);
        return STATUS_SUCCESS;
    }
    HANDLE service_ = nullptr, options_ = nullptr;
    PDRIVER_OBJECT driver_ = nullptr;
    TvBackend *backend_ = nullptr;
    TvVolume *volume_ = nullptr;
};
