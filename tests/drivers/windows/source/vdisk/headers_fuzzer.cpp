// Header parsing on arbitrary bytes. The first input byte picks the file: the input itself, or
// a small valid VHDX or dynamic VHD with the rest of the input laid over it as patches
// (offset u24, length u8, bytes) and, when asked, its checksums made right again, so that the
// fuzzer gets past the checksums into region tables, metadata, BATs and partition tables. The
// readers get the file read-only: nothing may be written. A disk that opens is then saved into,
// on a copy when the second byte asks (bit 7): a volume written into its partition (grown first,
// only some runs, with a move budget, as bits 0 to 2 ask), committed, and opened again, where the
// partition must read back as written. With bit 6 a VHDX names a log (an entry at its start gets
// its checksum made right) and is opened replaying it, on a copy.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crc32c.h"
#include "memory_io.h"
#include "vd_bytes.h"
#include "vd_context.h"
#include "vd_vhd.h"
#include "vd_vhdx.h"

namespace {

using Bytes = std::vector<unsigned char>;
constexpr size_t kMiB = 1 << 20;

void Guid(UCHAR *p, ULONG a, USHORT b, USHORT c, const UCHAR (&d)[8]) {
    VdPutLe32(p, a), VdPutLe16(p + 4, b), VdPutLe16(p + 6, c), std::memcpy(p + 8, d, 8);
}

void PutLe32(Bytes &f, size_t offset, ULONG v);
void PutBe32(Bytes &f, size_t offset, ULONG v);

void SealVhdx(Bytes &f) {
    for (size_t h : {64 * 1024, 128 * 1024})
        PutLe32(f, h + 4, VdCrc32cOfStructure(&f[h], 4096, 4));
    for (size_t r : {192 * 1024, 256 * 1024})
        PutLe32(f, r + 4, VdCrc32cOfStructure(&f[r], 65536, 4));
}

// 8 MiB virtual disk, 1 MiB blocks; block 0 at 4 MiB holds an MBR with one partition.
Bytes MakeVhdx() {
    Bytes f(5 * kMiB, 0);
    std::memcpy(&f[0], "vhdxfile", 8);
    UCHAR guid[16] = {1, 2, 3};
    VdBuildVhdxHeader(&f[64 * 1024], 1, guid, guid, nullptr, kMiB, kMiB);
    VdBuildVhdxHeader(&f[128 * 1024], 2, guid, guid, nullptr, kMiB, kMiB);
    UCHAR *r = &f[192 * 1024];
    std::memcpy(r, "regi", 4);
    VdPutLe32(r + 8, 2);
    Guid(r + 16, 0x2DC27766, 0xF623, 0x4200, {0x9D, 0x64, 0x11, 0x5E, 0x9B, 0xFD, 0x4A, 0x08});
    VdPutLe64(r + 32, 3 * kMiB), VdPutLe32(r + 40, kMiB), VdPutLe32(r + 44, 1);
    Guid(r + 48, 0x8B7CA206, 0x4790, 0x4B9A, {0xB8, 0xFE, 0x57, 0x5F, 0x05, 0x0F, 0x88, 0x6E});
    VdPutLe64(r + 64, 2 * kMiB), VdPutLe32(r + 72, kMiB), VdPutLe32(r + 76, 1);
    std::memcpy(&f[256 * 1024], r, 65536);
    UCHAR *m = &f[2 * kMiB];
    std::memcpy(m, "metadata", 8);
    VdPutLe16(m + 10, 5);
    struct {
        ULONG A;
        USHORT B, C;
        UCHAR D[8];
        ULONG Length;
    } items[5] = {{0xCAA16737, 0xFA36, 0x4D43, {0xB3, 0xB6, 0x33, 0xF0, 0xAA, 0x44, 0xE7, 0x6B}, 8},
                  {0x2FA54224, 0xCD1B, 0x4876, {0xB2, 0x11, 0x5D, 0xBE, 0xD8, 0x3B, 0xF4, 0xB8}, 8},
                  {0x8141BF1D, 0xA96F, 0x4709, {0xBA, 0x47, 0xF2, 0x33, 0xA8, 0xFA, 0xAB, 0x5F}, 4},
                  {0xCDA348C7, 0x445D, 0x4471, {0x9C, 0xC9, 0xE9, 0x88, 0x52, 0x51, 0xC5, 0x56}, 4},
                  {0xBECA12AB, 0xB2E6, 0x4523, {0x93, 0xEF, 0xC3, 0x09, 0xE0, 0x00, 0xC7, 0x46}, 16}};
    ULONG at = 65536;
    for (int i = 0; i < 5; i++) {
        UCHAR *e = m + 32 + 32 * i;
        Guid(e, items[i].A, items[i].B, items[i].C, items[i].D);
        VdPutLe32(e + 16, at), VdPutLe32(e + 20, items[i].Length), VdPutLe32(e + 24, i == 0 ? 4 : 6);
        at += items[i].Length;
    }
    VdPutLe32(m + 65536, (ULONG)kMiB);
    VdPutLe64(m + 65536 + 8, 8 * kMiB);
    VdPutLe32(m + 65536 + 16, 512);
    VdPutLe32(m + 65536 + 20, 4096);
    VdPutLe64(&f[3 * kMiB], 4 * kMiB | 6);
    UCHAR *mbr = &f[4 * kMiB];
    mbr[446 + 4] = 0x07, VdPutLe32(mbr + 446 + 8, 2048), VdPutLe32(mbr + 446 + 12, 4096);
    mbr[510] = 0x55, mbr[511] = 0xAA;
    SealVhdx(f);
    return f;
}

void SealVhd(Bytes &f) {
    PutBe32(f, 512 + 36, VdVhdChecksum(&f[512], 1024, 36));
    for (size_t at : {size_t(0), f.size() - 512})
        PutBe32(f, at + 64, VdVhdChecksum(&f[at], 512, 64));
}

// 4 MiB dynamic VHD, 512 KiB blocks; block 1 allocated with a partial bitmap.
Bytes MakeVhd() {
    const ULONG block = 512 * 1024;
    Bytes f(4096 + 512 + block + 512, 0);
    UCHAR *footer = &f[f.size() - 512];
    std::memcpy(footer, "conectix", 8);
    VdPutBe32(footer + 12, 0x00010000);
    for (int i = 0; i < 8; i++)
        footer[16 + i] = (UCHAR)(512ull >> (56 - 8 * i));
    VdPutBe32(footer + 60, 3);
    VdChsGeometry(footer, 4 * kMiB);
    std::memcpy(&f[0], footer, 512);
    UCHAR *h = &f[512];
    std::memcpy(h, "cxsparse", 8);
    for (int i = 0; i < 8; i++)
        h[16 + i] = (UCHAR)(1536ull >> (56 - 8 * i));
    VdPutBe32(h + 28, 8), VdPutBe32(h + 32, block);
    for (int i = 0; i < 8; i++)
        VdPutBe32(&f[1536 + 4 * i], 0xFFFFFFFFu);
    VdPutBe32(&f[1536 + 4], 4096 / 512);
    f[4096] = 0xF0; // sectors 0-3 present
    SealVhd(f);
    return f;
}

// Patches go into the template in place and are undone after the run, so that no input costs
// a copy of the whole file.
struct Undo {
    size_t Offset;
    Bytes Old;
};
std::vector<Undo> undo;

void Put(Bytes &f, size_t offset, const unsigned char *p, size_t length) {
    if (length == 0)
        return;
    undo.push_back({offset, Bytes(f.begin() + offset, f.begin() + offset + length)});
    std::memcpy(&f[offset], p, length);
}

void Restore(Bytes &f) {
    for (size_t i = undo.size(); i-- > 0;)
        std::memcpy(&f[undo[i].Offset], undo[i].Old.data(), undo[i].Old.size());
    undo.clear();
}

struct View {
    const Bytes *Data;
};

ULONG ViewRead(PVOID c, ULONGLONG offset, PVOID buffer, ULONG length) {
    const Bytes &d = *static_cast<View *>(c)->Data;
    if (offset > d.size() || length > d.size() - offset)
        return VD_IO_ERROR;
    if (length)
        std::memcpy(buffer, d.data() + offset, length);
    return VD_OK;
}
ULONG ViewWrite(PVOID, ULONGLONG, PCVOID, ULONG) {
    std::abort();
} // a reader never writes
ULONG ViewGetSize(PVOID c, ULONGLONG *size) {
    *size = static_cast<View *>(c)->Data->size();
    return VD_OK;
}
ULONG ViewSetSize(PVOID, ULONGLONG) {
    std::abort();
}
ULONG ViewFlush(PVOID) {
    return VD_OK;
}
PVOID ViewAllocate(PVOID, SIZE_T bytes) {
    return std::malloc(bytes);
}
VOID ViewFree(PVOID, PVOID block) {
    std::free(block);
}
ULONG ViewFill(PVOID, PVOID buffer, ULONG length) {
    std::memset(buffer, 0x42, length);
    return VD_OK;
}

void ApplyPatches(Bytes &f, const unsigned char *p, size_t n) {
    while (n >= 4) {
        size_t offset = (p[0] | (p[1] << 8) | (p[2] << 16)) % f.size();
        size_t length = p[3];
        p += 4, n -= 4;
        if (length > n)
            length = n;
        if (length > f.size() - offset)
            length = f.size() - offset;
        Put(f, offset, p, length);
        p += length, n -= length;
    }
}

void PutLe32(Bytes &f, size_t offset, ULONG v) {
    UCHAR b[4];
    VdPutLe32(b, v);
    Put(f, offset, b, 4);
}

void PutBe32(Bytes &f, size_t offset, ULONG v) {
    UCHAR b[4];
    VdPutBe32(b, v);
    Put(f, offset, b, 4);
}

// Names a log in both headers and, when the log starts with an entry header of a sane length,
// makes that entry's checksum right, so that the replay gets past it.
void SealLog(Bytes &f) {
    static const UCHAR guid[16] = {7, 7, 7};
    for (size_t h : {64 * 1024, 128 * 1024})
        Put(f, h + 48, guid, 16);
    const UCHAR *e = &f[kMiB];
    ULONG length = VdLe32(e + 8);
    if (std::memcmp(e, "loge", 4) == 0 && length >= 4096 && length % 4096 == 0 && length <= kMiB) {
        Put(f, kMiB + 32, guid, 16);
        PutLe32(f, kMiB + 4, VdCrc32cOfStructure(e, length, 4));
    }
}

// Opens a copy of the file replaying its log, and once more: the log must be gone then.
void Replay(const Bytes &file) {
    MemoryFile copy;
    copy.Data = file;
    VdIoOps io = MemoryFileOps(&copy);
    VdContext *disk = nullptr;
    ULONG problem = 0;
    NTSTATUS status = VdOpenReplayingLog(&io, nullptr, &disk, &problem);
    VdClose(&disk);
    if (status == STATUS_SUCCESS && VdOpenWithBinding(&io, nullptr, &disk, &problem) != STATUS_SUCCESS)
        std::abort();
    VdClose(&disk);
}

// Saves a volume into a copy of the file and reads it back.
void SaveInto(const Bytes &file, unsigned choice) {
    MemoryFile copy;
    copy.Data = file;
    VdIoOps io = MemoryFileOps(&copy);
    VdContext *disk = nullptr;
    ULONG problem = 0;
    if (VdOpenWithBinding(&io, nullptr, &disk, &problem) != STATUS_SUCCESS)
        return;
    ULONGLONG length = disk->Partition.Length;
    MemoryVolume volume;
    bool grow = choice & 1;
    if (length <= 4 * kMiB) {
        volume.Data.assign(length + (grow ? kMiB : 0), 0);
        for (size_t at = 0; at < volume.Data.size(); at += 192 * 1024)
            volume.Write(at, Bytes(512 * (1 + at % 7), (unsigned char)(at >> 12 | 1)));
        volume.Tracked = (choice & 2) != 0;
    }
    bool ok = !volume.Data.empty();
    if (ok && grow)
        ok = VdCheckGrow(disk, volume.Data.size()) == STATUS_SUCCESS &&
             VdGrowPartition(disk, volume.Data.size()) == VD_OK;
    Bytes buffer(VD_COPY_BUFFER_SIZE);
    VdVolumeSource source = MemoryVolumeSource(&volume);
    ok = ok && VdCopyVolume(disk, &source, buffer.data(), volume.Tracked ? 1 : 0, length) == VD_OK &&
         VdCommit(disk->Disk, (choice & 4) ? 2 * (ULONGLONG)disk->BlockSize : 0) == VD_OK;
    ULONGLONG offset = disk->Partition.Offset;
    VdClose(&disk);
    if (!ok || VdOpenWithBinding(&io, nullptr, &disk, &problem) != STATUS_SUCCESS)
        return;
    // A partition that overlaps the disk's own tables may read differently; any other must hold
    // what was written (the untracked volume whole, the tracked one where it was written).
    if (disk->Partition.Offset == offset && disk->Partition.Length == volume.Data.size()) {
        Bytes back(volume.Data.size());
        if (VdReadAt(disk->Disk, offset, back.data(), (ULONG)back.size()) != VD_OK)
            std::abort();
        for (const auto &run : volume.Runs)
            if (std::memcmp(&back[run.first], &volume.Data[run.first], run.second - run.first) != 0)
                std::abort();
    }
    VdClose(&disk);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    if (size == 0 || size > (8u << 20))
        return 0;
    static Bytes vhdx = MakeVhdx(), vhd = MakeVhd();
    Bytes own;
    Bytes *file = &own;
    unsigned mode = data[0] % 5;
    if (mode == 0) {
        own.assign(data + 1, data + size);
    } else {
        file = mode <= 2 ? &vhdx : &vhd;
        ApplyPatches(*file, data + 1, size - 1);
        if (mode == 2 && size > 1 && (data[1] & 0x40))
            SealLog(*file);
        if (mode == 2)
            SealVhdx(*file);
        if (mode == 4)
            SealVhd(*file);
    }
    View view{file};
    VdIoOps io{&view, ViewRead, ViewWrite, ViewGetSize, ViewSetSize, ViewFlush, ViewAllocate, ViewFree, ViewFill};
    VdProbeSignature(&io, file->size());
    VdContext *context = nullptr;
    ULONG problem = 0;
    VdOpenWithBinding(&io, nullptr, &context, &problem);
    VdClose(&context);

    VdDisk *disk = nullptr;
    if (VdParseHeaders(&io, &disk) == VD_OK) {
        unsigned char buffer[4096];
        ULONGLONG step = disk->VirtualSize / 7 + 1;
        for (ULONGLONG at = 0; at < disk->VirtualSize && at < step * 8; at += step) {
            ULONGLONG left = disk->VirtualSize - at;
            VdReadAt(disk, at, buffer, (ULONG)(left < sizeof buffer ? left : sizeof buffer));
        }
        VdFree(disk);
    }
    // Replaying a log costs a copy of the file: only for the inputs that name one.
    if (size > 1 && (data[1] & 0x40))
        Replay(*file);
    // Saving costs a copy of the file and more: only for the inputs that ask.
    if (size > 1 && (data[1] & 0x80))
        SaveInto(*file, data[1]);
    if (file != &own)
        Restore(*file);
    return 0;
}
