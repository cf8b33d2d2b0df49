// A 4 GiB dynamic memory volume, every other 2 MiB chunk written (half of it): a full save
// into a native image and a load of that image, each against `cp --sparse=always` of the
// saved image (a file with the same contents) in the same run; then an incremental save of
// 1 MiB of changes against the full save. A save ends with a flush of its file, so the
// save's main baseline is the copy followed by `sync` of it. The load is also set against
// the least any loader pays on this platform: the image's data read straight into fresh,
// mapped pages of a memfd, as the kernel layer's physical memory is made. Last, atomic
// saves of a 1 GiB volume into its own image (a new file beside it, flushed and renamed over
// it), with every chunk and with every other chunk written, each against `cp --sparse=always`
// of its image plus `sync`. Incremental saves of 1 MiB into a 4 GiB VHDX and VHD against the full
// save into the same file. And create-image of an empty 2 TiB exFAT VHDX against qemu-img
// create plus mkfs.exfat of a sparse file of that size. Files go to $TMPDIR (default /tmp).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <ntddk.h>
#include <nt/kernel.h>

#include "image/backend.h"
#include "bench_report.h"
#include "bench_scratch.h"
#include "best_seconds.h"
#include "image/image_header.h"
#include "formatting/format_store.h"
#include "image/image_save.h"
#include "image/image_vdisk_save.h"
#include "lookaside.h"
#include "protocol/bit_words.h"

namespace {

constexpr ULONGLONG kMiB = 1ull << 20;
constexpr ULONGLONG kVolume = 4096 * kMiB;
constexpr ULONG kChunk = 2 * kMiB;
constexpr ULONG kFlags = TV_MOUNT_MEMORY | TV_MOUNT_DYNAMIC;
constexpr int kRounds = 3;
constexpr ULONG kChangeBlock = 4096;
constexpr ULONG kChanges = (ULONG)(kMiB / kChangeBlock); // 1 MiB of changes

[[noreturn]] void Fail(const char *what, NTSTATUS status = 0) {
    std::fprintf(stderr, "image bench: %s (0x%08X)\n", what, (unsigned)status);
    std::exit(1);
}

// The NT path of a host path, and the counted string over it.
struct NtName {
    explicit NtName(const std::string &host) {
        text = u"\\??\\C:";
        for (char c : host) {
            text.push_back(c == '/' ? u'\\' : (char16_t)c);
        }
        string = {(USHORT)(text.size() * 2), (USHORT)(text.size() * 2), text.data()};
    }
    std::u16string text;
    UNICODE_STRING string;
};

void WriteStore(TvBackend *backend, ULONGLONG offset, const std::vector<UCHAR> &data) {
    StoreStatusBlock block = {};
    NTSTATUS status = StoreWrite(backend->store, 0, data.data(), offset, (ULONG)data.size(), &block, StoreCopyPlain);
    if (!NT_SUCCESS(status)) {
        Fail("store write failed", status);
    }
}

// cp --sparse=always; with sync the copy is flushed to the disk as a save flushes its image.
void Copy(const std::string &from, const std::string &to, bool sync) {
    std::string command = "cp --sparse=always '" + from + "' '" + to + "'" + (sync ? " && sync '" + to + "'" : "");
    if (std::system(command.c_str()) != 0) {
        Fail("cp failed");
    }
}

// The image's data runs read into memfd pages that are allocated and mapped first, 2 MiB at a
// time: what loading costs below the engine. Like a loaded volume's memory, it stays until
// Release, outside the timing.
class FreshMemory {
public:
    explicit FreshMemory(const std::string &image) {
        int file = open(image.c_str(), O_RDONLY | O_CLOEXEC);
        memory_ = memfd_create("tv-image-bench", MFD_CLOEXEC);
        if (file < 0 || memory_ < 0 || ftruncate(memory_, (off_t)kVolume) != 0) {
            Fail("memory floor set-up failed");
        }
        for (ULONGLONG chunk = 0; chunk < kVolume; chunk += kChunk) {
            off_t at = (off_t)(IMG_BLOCK_SIZE + chunk);
            off_t data = lseek(file, at, SEEK_DATA);
            if (data < 0 || data >= at + (off_t)kChunk) {
                continue;
            }
            if (fallocate(memory_, 0, (off_t)chunk, kChunk) != 0) {
                Fail("memory floor allocation failed");
            }
            void *view = mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_SHARED, memory_, (off_t)chunk);
            if (view == MAP_FAILED) {
                Fail("memory floor mapping failed");
            }
            views_.push_back(view);
            madvise(view, kChunk, MADV_POPULATE_WRITE);
            if (pread(file, view, kChunk, at) != (ssize_t)kChunk) {
                Fail("memory floor read failed");
            }
        }
        close(file);
    }
    void Release() {
        for (void *view : views_) {
            munmap(view, kChunk);
        }
        views_.clear();
        close(memory_);
    }

private:
    int memory_ = -1;
    std::vector<void *> views_;
};

// A 1 GiB volume bound to its image, with every step-th chunk written: the best full save
// into that image against the copy of the image plus sync.
void AtomicSaveAgainstCopy(const std::string &dir, const char *name, ULONGLONG step) {
    constexpr ULONGLONG kSmall = 1024 * kMiB;
    const std::string image = dir + "/atomic.img", copy = dir + "/atomic-copy.img";
    NtName imageName(image);
    TvBackend *backend = nullptr;
    ULONG problem = 0;
    NTSTATUS status = ImgCreateBackend(kFlags, 0, kSmall, nullptr, &backend, &problem);
    if (!NT_SUCCESS(status)) {
        Fail("1 GiB volume not made", status);
    }
    std::vector<UCHAR> data(kChunk);
    for (ULONGLONG chunk = 0; chunk < kSmall / kChunk; chunk += step) {
        for (size_t i = 0; i < data.size(); i += 512) {
            data[i] = (UCHAR)(chunk + i / 512 + 1);
        }
        WriteStore(backend, chunk * kChunk, data);
    }
    status = ImgSaveImage(backend, 0, &imageName.string);
    ImgReleaseBackend(&backend);
    if (NT_SUCCESS(status)) {
        status = ImgCreateBackend(kFlags, 0, 0, &imageName.string, &backend, &problem);
    }
    if (!NT_SUCCESS(status)) {
        Fail("1 GiB image not made and loaded", status);
    }
    double save = BestSeconds(kRounds, [&] {
        NTSTATUS s = ImgSaveImage(backend, 0, nullptr);
        if (!NT_SUCCESS(s)) {
            Fail("save into the bound image failed", s);
        }
    });
    ImgReleaseBackend(&backend);
    // Every timed save puts a new image in the place of an existing one, whose blocks the
    // file system then frees; so every timed copy overwrites an existing copy.
    Copy(image, copy, true);
    double cpSynced = BestSeconds(kRounds, [&] { Copy(image, copy, true); });
    BenchReport(name, save, "s", cpSynced, "cp-synced");
    std::filesystem::remove(image);
    std::filesystem::remove(copy);
}

// A 4 GiB volume loaded from a virtual disk qemu-img made (a quarter of its chunks written, then
// saved into it): the incremental save of 1 MiB of scattered 4 KiB changes against the full save
// into the same file, best of a few each.
void VirtualDiskIncrementalAgainstFull(const std::string &dir, const char *name, const std::string &create) {
    const std::string image = dir + "/disk.vd";
    NtName imageName(image);
    if (std::system((create + " '" + image + "' 4G >/dev/null").c_str()) != 0) {
        Fail("qemu-img create failed");
    }
    TvBackend *backend = nullptr;
    ULONG problem = 0;
    NTSTATUS status = ImgCreateBackend(kFlags, 0, 0, &imageName.string, &backend, &problem);
    if (!NT_SUCCESS(status)) {
        Fail("virtual disk not loaded", status);
    }
    std::vector<UCHAR> data(kChunk);
    for (ULONGLONG chunk = 0; chunk < kVolume / kChunk; chunk += 4) {
        for (size_t i = 0; i < data.size(); i += 512) {
            data[i] = (UCHAR)(chunk + i / 512 + 1);
        }
        WriteStore(backend, chunk * kChunk, data);
    }
    double full = BestSeconds(kRounds, [&] {
        NTSTATUS s = ImgSaveImage(backend, 0, nullptr);
        if (!NT_SUCCESS(s)) {
            Fail("full save into the virtual disk failed", s);
        }
    });
    std::vector<UCHAR> change(kChangeBlock, 0x5A);
    double incremental = 1e30;
    for (int round = 0; round < kRounds; round++) {
        for (ULONG i = 0; i < kChanges; i++) {
            ULONGLONG block = ((ULONGLONG)i * 1048573 + (ULONGLONG)round * 7919) % (kVolume / kChangeBlock);
            change[0] = (UCHAR)(i + round);
            WriteStore(backend, block * kChangeBlock, change);
        }
        double took = BestSeconds(1, [&] {
            NTSTATUS s = ImgSaveImage(backend, TV_SAVE_INCREMENTAL, nullptr);
            if (!NT_SUCCESS(s)) {
                Fail("incremental save into the virtual disk failed", s);
            }
        });
        incremental = took < incremental ? took : incremental;
    }
    ImgReleaseBackend(&backend);
    BenchReport(name, incremental, "s", full, "full-save");
    std::filesystem::remove(image);
}

} // namespace

// create-image of an empty 2 TiB exFAT VHDX (the largest a partition holds), against
// qemu-img create of a VHDX of that size plus mkfs.exfat on a sparse file of it.
void CreateVhdxAgainstQemu(const std::string &dir) {
    const ULONGLONG size = 0x1FFFFFFF000ull;
    const std::string vhdx = dir + "/empty.vhdx", raw = dir + "/empty.raw";
    NtName name(vhdx);
    double create = BestSeconds(kRounds, [&] {
        TvBackend *backend = nullptr;
        ULONG problem = 0;
        NTSTATUS s = ImgCreateBackend(kFlags, 0, size, nullptr, &backend, &problem);
        if (NT_SUCCESS(s)) {
            s = FormattingFormatStore(backend->store, 0, TV_FS_EXFAT, "BENCH", 0, 0);
        }
        UCHAR created = 0;
        if (NT_SUCCESS(s)) {
            s = ImgCreateVirtualDiskFile(&name.string, backend, &created);
        }
        ImgReleaseBackend(&backend);
        if (!NT_SUCCESS(s)) {
            Fail("create-image failed", s);
        }
        std::filesystem::remove(vhdx);
    });
    const std::string sizeText = std::to_string(size);
    const std::string peer = "qemu-img create -q -f vhdx '" + vhdx + "' " + sizeText + " && truncate -s " + sizeText +
                             " '" + raw + "' && PATH=\"$PATH:/usr/sbin:/sbin\" mkfs.exfat '" + raw +
                             "' >/dev/null && rm -f '" + vhdx + "' '" + raw + "'";
    double qemu = BestSeconds(kRounds, [&] {
        if (std::system(peer.c_str()) != 0) {
            Fail("qemu-img create or mkfs.exfat failed");
        }
    });
    BenchReport("image.create_vhdx_2t_exfat", create, "s", qemu, "qemu-img-create+mkfs.exfat");
}

int main() {
    const char *tmp = std::getenv("TMPDIR");
    TBenchScratch scratch(tmp != nullptr && *tmp != 0 ? tmp : "/tmp", "tvbench-image");
    if (!NT_SUCCESS(tvnt::Boot({})) || !NT_SUCCESS(PxLookasideCreateAll())) {
        std::fprintf(stderr, "image bench: kernel did not boot\n");
        return 1;
    }
    const std::string dir = scratch.Path();
    const std::string image = dir + "/volume.img";
    const std::string copy = dir + "/copy.img";
    NtName imageName(image);

    // Half the volume written: every other chunk, each with its own bytes.
    TvBackend *backend = nullptr;
    ULONG problem = 0;
    NTSTATUS status = ImgCreateBackend(kFlags, 0, kVolume, nullptr, &backend, &problem);
    if (!NT_SUCCESS(status)) {
        Fail("volume not made", status);
    }
    std::vector<UCHAR> data(kChunk);
    for (ULONGLONG chunk = 0; chunk < kVolume / kChunk; chunk += 2) {
        for (size_t i = 0; i < data.size(); i += 512) {
            data[i] = (UCHAR)(chunk + i / 512 + 1);
        }
        WriteStore(backend, chunk * kChunk, data);
    }

    double save = BestSeconds(kRounds, [&] {
        NTSTATUS s = ImgSaveImage(backend, 0, &imageName.string);
        if (!NT_SUCCESS(s)) {
            Fail("full save failed", s);
        }
    });
    ImgReleaseBackend(&backend);
    double cp = BestSeconds(kRounds, [&] { Copy(image, copy, false); });
    double cpSynced = BestSeconds(kRounds, [&] { Copy(image, copy, true); });
    BenchReport("image.save_full_4g_half", save, "s", cpSynced, "cp-synced");
    BenchReport("image.save_full_4g_half_vs_unsynced_cp", save, "s", cp, "cp");

    // The release of each loaded volume (wiping its memory) is not part of the load.
    double load = 1e30;
    for (int round = 0; round < kRounds; round++) {
        TvBackend *loaded = nullptr;
        double took = BestSeconds(1, [&] {
            ULONG p = 0;
            NTSTATUS s = ImgCreateBackend(kFlags, 0, 0, &imageName.string, &loaded, &p);
            if (!NT_SUCCESS(s)) {
                Fail("load failed", s);
            }
        });
        ImgReleaseBackend(&loaded);
        load = took < load ? took : load;
    }
    BenchReport("image.load_4g_half", load, "s", cp, "cp");
    double floor = 1e30;
    for (int round = 0; round < kRounds; round++) {
        FreshMemory *memory = nullptr;
        double took = BestSeconds(1, [&] { memory = new FreshMemory(image); });
        memory->Release();
        delete memory;
        floor = took < floor ? took : floor;
    }
    BenchReport("image.load_4g_half_vs_memory_floor", load, "s", floor, "memory-floor");

    // Incremental: 1 MiB of scattered 4 KiB changes into the bound image, best of a few.
    status = ImgCreateBackend(kFlags, 0, 0, &imageName.string, &backend, &problem);
    if (!NT_SUCCESS(status)) {
        Fail("load for the incremental save failed", status);
    }
    std::vector<UCHAR> change(kChangeBlock, 0xA5);
    double incremental = 1e30;
    for (int round = 0; round < kRounds; round++) {
        for (ULONG i = 0; i < kChanges; i++) {
            ULONGLONG block = ((ULONGLONG)i * 1048573 + (ULONGLONG)round * 7919) % (kVolume / kChangeBlock);
            change[0] = (UCHAR)(i + round);
            WriteStore(backend, block * kChangeBlock, change);
        }
        double took = BestSeconds(1, [&] {
            NTSTATUS s = ImgSaveImage(backend, TV_SAVE_INCREMENTAL, nullptr);
            if (!NT_SUCCESS(s)) {
                Fail("incremental save failed", s);
            }
        });
        incremental = took < incremental ? took : incremental;
    }
    ImgReleaseBackend(&backend);
    BenchReport("image.save_incremental_1m_of_4g", incremental, "s", save, "full-save");
    std::filesystem::remove(image);
    std::filesystem::remove(copy);

    AtomicSaveAgainstCopy(dir, "image.save_atomic_1g_full", 1);
    AtomicSaveAgainstCopy(dir, "image.save_atomic_1g_half", 2);
    VirtualDiskIncrementalAgainstFull(dir, "image.save_incremental_vhdx_1m_of_4g",
                                      "qemu-img create -q -f vhdx -o block_size=1M");
    VirtualDiskIncrementalAgainstFull(dir, "image.save_incremental_vhd_1m_of_4g",
                                      "qemu-img create -q -f vpc -o subformat=dynamic,force_size=on");
    CreateVhdxAgainstQemu(dir);

    PxLookasideDestroyAll();
    tvnt::Shutdown();
    return 0;
}
