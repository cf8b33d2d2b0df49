// 4 KiB random and 1 MiB sequential reads and writes, one and several threads, through a port
// disk's partition volume (the disk class driver's SRBs to tvport, tvport calling the engine's
// read and write routines, on its worker threads for 16 KiB and more) against the same bytes
// through the volume's engine-owned device (the baseline of each figure), in the same run, the
// two timed in alternating slices. The port disk stands over the engine's memory volume as the
// engine makes one for hard-disk emulation, behind an MBR whose one partition begins at 1 MiB.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nt/pnp.h>

#include "bench_report.h"
#include "engine_volume.h"
#include "ioctl.h"
#include "protocol/bit_words.h"
#include "volume/port_callbacks.h"

namespace {

constexpr ULONGLONG kMiB = 1ull << 20;
constexpr ULONGLONG kVolume = 256 * kMiB;
constexpr ULONGLONG kPartition = kMiB; // where the partition begins on the disk
constexpr int kRounds = 5;             // each figure is the best of this many rounds
constexpr int kSlices = 5;             // a round: this many slices of each path, alternating
constexpr double kSlice = 0.05;        // seconds a slice runs
constexpr char16_t kPortService[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TvPort";

[[noreturn]] void Fail(const char *what) {
    BenchFail("port", what);
}

// Every byte written once (no figure pays for first touch), and the MBR in sector 0.
void Prefill(TvBackend *backend) {
    std::vector<UCHAR> chunk(kMiB);
    for (size_t i = 0; i < chunk.size(); i++)
        chunk[i] = (UCHAR)(i * 7 + 1);
    std::memset(chunk.data(), 0, 512);
    UCHAR *entry = &chunk[446];
    entry[4] = 0x07;
    const ULONG first = (ULONG)(kPartition / 512), count = (ULONG)((kVolume - kPartition) / 512);
    std::memcpy(entry + 8, &first, 4);
    std::memcpy(entry + 12, &count, 4);
    chunk[510] = 0x55;
    chunk[511] = 0xAA;
    for (ULONGLONG offset = 0; offset < kVolume; offset += kMiB) {
        StoreStatusBlock status = {};
        StoreWrite(backend->store, 0, chunk.data(), offset, (ULONG)kMiB, &status, StoreCopyPlain);
        if (!NT_SUCCESS(status.Status))
            Fail("prefill failed");
        std::memset(chunk.data(), 0x3C, 512);
    }
}

// tvport as the machine loads it: the root device its bus stands on, the module's entry.
PDRIVER_OBJECT LoadPort() {
    HANDLE keys[] = {BenchCreateKey(u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum"),
                     BenchCreateKey(u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\ROOT"),
                     BenchCreateKey(u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\ROOT\\TVBUS"),
                     BenchCreateKey(u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\ROOT\\TVBUS\\0000")};
    UNICODE_STRING value;
    RtlInitUnicodeString(&value, u"Service");
    static const char16_t service[] = u"TvPort";
    if (!NT_SUCCESS(ZwSetValueKey(keys[3], &value, 0, REG_SZ, const_cast<char16_t *>(service), sizeof(service))))
        Fail("no root device");
    for (HANDLE key : keys)
        ZwClose(key);
    void *module = dlopen(TVPORT_MODULE, RTLD_NOW | RTLD_LOCAL);
    auto entry = module != nullptr ? reinterpret_cast<PDRIVER_INITIALIZE>(dlsym(module, "DriverEntry")) : nullptr;
    PDRIVER_OBJECT driver = nullptr;
    if (entry == nullptr || !NT_SUCCESS(tvnt::IoLoadDriver(u"TvPort", entry, kPortService, &driver)))
        Fail("tvport did not load");
    return driver;
}

NTSTATUS ToPort(PDEVICE_OBJECT control, ULONG code, PVOID input, ULONG inputLength, PVOID output = nullptr,
                ULONG outputLength = 0) {
    ULONG_PTR returned = 0;
    return PxSendIoctl(control, PX_IOCTL_INTERNAL, code, input, inputLength, output, outputLength, &returned);
}

// The disk over the engine's volume, as the engine asks for one (a memory volume queues its
// large transfers); the name of its partition's volume device.
std::u16string CreatePortDisk(PDEVICE_OBJECT control, TvVolume *volume) {
    TvPortCallbackTable table = {0, VolPortNotifyCallback, VolPortReadCallback, VolPortWriteCallback,
                                 VolPortQueryCallback};
    if (!NT_SUCCESS(ToPort(control, IOCTL_TVPORT_REGISTER_ENGINE, &table, sizeof(table))))
        Fail("engine not registered");
    std::vector<std::u16string> before = tvnt::DiskDeviceNames();
    TvPortCreateDiskRequest request = {};
    request.CreationFlags = TVPORT_CREATE_QUEUED_IO;
    request.Context = reinterpret_cast<TvPortVolumeContext>(volume);
    request.DiskSize = kVolume;
    request.SectorSize = 512;
    request.AlignmentRequirement = 1;
    request.MaximumTransfer = (ULONG)std::min<ULONGLONG>(kVolume, 128 * kMiB);
    request.Geometry = {(LONGLONG)(kVolume / 512 / 63 / 255), 12, 255, 63, 512};
    TvPortDiskHandle handle = 0;
    if (!NT_SUCCESS(ToPort(control, IOCTL_TVPORT_CREATE_DISK, &request, sizeof(request), &handle, sizeof(handle))))
        Fail("no port disk");
    for (const std::u16string &name : tvnt::DiskDeviceNames())
        if (name.starts_with(u"\\Device\\HarddiskVolume") &&
            std::find(before.begin(), before.end(), name) == before.end())
            return name;
    Fail("the partition has no volume");
}

// One round of both paths, MB/s each: short slices of one and the other in turn, the first
// path changing from slice to slice, so that both meet the same load on a busy machine.
std::pair<double, double> MeasureRound(ULONG threads, const BenchTransferRun &run, ULONGLONG blocks,
                                       const BenchBlockOp &one, const BenchBlockOp &other) {
    double first = 0, second = 0;
    for (int slice = 0; slice < kSlices; slice++) {
        for (int turn = 0; turn < 2; turn++) {
            const bool ofOne = (slice + turn) % 2 == 0;
            (ofOne ? first : second) +=
                BenchMeasure(threads, run.size, blocks, run.random, kSlice, ofOne ? one : other) / kSlices;
        }
    }
    return {first, second};
}

HANDLE OpenByName(const std::u16string &text) {
    UNICODE_STRING name = {(USHORT)(text.size() * 2), (USHORT)(text.size() * 2), const_cast<char16_t *>(text.data())};
    return BenchOpenDevice(&name);
}

} // namespace

// port [FILTER]: only the figures whose names contain FILTER (all when none is given).
int main(int argc, char **argv) {
    std::string filter = argc > 1 ? argv[1] : "";
    BenchEngine engine(kVolume, TV_MOUNT_MEMORY | TV_MOUNT_DYNAMIC);
    Prefill(engine.Backend());
    PDRIVER_OBJECT port = LoadPort();
    UNICODE_STRING controlName;
    RtlInitUnicodeString(&controlName, TV_PORT_DEVICE_NAME);
    PFILE_OBJECT controlFile = nullptr;
    PDEVICE_OBJECT control = nullptr;
    if (!NT_SUCCESS(IoGetDeviceObjectPointer(&controlName, FILE_READ_ATTRIBUTES, &controlFile, &control)))
        Fail("no port control device");
    std::u16string partition = CreatePortDisk(control, engine.Volume());

    ULONG many = std::min(4u, std::max(2u, std::thread::hardware_concurrency() / 2));
    std::vector<HANDLE> portFiles, engineFiles; // one handle per thread: synchronous handles serialise
    for (ULONG t = 0; t < many; t++) {
        portFiles.push_back(OpenByName(partition));
        engineFiles.push_back(BenchOpenDevice(engine.Volume()->deviceName));
    }
    std::printf("# port: %llu MiB dynamic memory volume, its partition from 1 MiB, threads 1 and %lu\n",
                (unsigned long long)(kVolume / kMiB), (unsigned long)many);
    for (ULONG threads : {1u, many}) {
        for (const BenchTransferRun &run : kBenchTransferRuns) {
            std::string tag = BenchRunTag("port", run, threads);
            if (tag.find(filter) == std::string::npos)
                continue;
            const ULONGLONG blocks = (kVolume - kPartition) / run.size;
            BenchBlockOp throughPort = [&](ULONG t, ULONGLONG block, UCHAR *buffer) {
                return BenchDeviceBlock(portFiles[t], 0, run.size, run.write, block, buffer);
            };
            BenchBlockOp throughEngine = [&](ULONG t, ULONGLONG block, UCHAR *buffer) {
                return BenchDeviceBlock(engineFiles[t], kPartition, run.size, run.write, block, buffer);
            };
            double viaPort = 0, viaEngine = 0;
            for (int round = 0; round < kRounds; round++) {
                auto [port, engine] = MeasureRound(threads, run, blocks, throughPort, throughEngine);
                viaPort = std::max(viaPort, port);
                viaEngine = std::max(viaEngine, engine);
            }
            BenchReport(tag, viaPort, "MB/s", viaEngine, "engine-device");
        }
    }

    for (HANDLE file : portFiles)
        ZwClose(file);
    for (HANDLE file : engineFiles)
        ZwClose(file);
    TvPortRemoveDiskRequest remove = {0, reinterpret_cast<TvPortVolumeContext>(engine.Volume())};
    if (!NT_SUCCESS(ToPort(control, IOCTL_TVPORT_REMOVE_DISK, &remove, sizeof(remove))))
        Fail("port disk not removed");
    tvnt::PnpWaitIdle();
    ObDereferenceObject(controlFile);
    tvnt::IoUnloadDriver(port);
    return 0;
}
