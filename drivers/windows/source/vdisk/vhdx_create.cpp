// A new dynamic VHDX for a volume of S bytes, with one MBR partition at 2 MiB:
//
//   0        file type identifier: "vhdxfile", creator "Tellvane Ardeno" (UTF-16) at 8
//   64 KiB   header, sequence 1        128 KiB  header, sequence 2 (current)
//   192 KiB  region table              256 KiB  the same region table
//   1 MiB    log region (1 MiB, never used: the log GUID stays zero)
//   2 MiB    metadata region (1 MiB): the table, then the item values from 2 MiB + 64 KiB
//   3 MiB    BAT, sized for the largest virtual disk (9 MiB), then the data blocks
//
// Metadata values: block size 2 MiB (dynamic, no parent), virtual size S + 2 MiB, logical
// sectors 512, physical sectors 4096, 16 random bytes of page 83 data.
//
// MBR (virtual sector 0): disk signature at 440, one entry at 446 (status 0, CHS FE FF FF, type,
// CHS FE FF FF, start LBA 4096, S / 512 sectors), 0x55 0xAA at 510.
#include <cstring>

#include "crc32c.h"
#include "vd_bytes.h"
#include "vd_vhdx.h"
#include "vd_write.h"

namespace {

constexpr ULONGLONG kMiB = VHDX_MIB;
constexpr ULONG kBlockSize = 2u * 1024 * 1024;
constexpr ULONGLONG kLogOffset = 1 * kMiB, kMetadataOffset = 2 * kMiB, kBatOffset = 3 * kMiB;
constexpr ULONG kLogLength = (ULONG)kMiB, kMetadataLength = (ULONG)kMiB;
constexpr ULONG kItemValuesLength = 8 + 8 + 4 + 4 + 16;

// Entries for the largest virtual size, rounded up to whole MiB.
constexpr ULONGLONG BatLength() {
    ULONGLONG blocks = (VD_NEW_VHDX_LARGEST_VIRTUAL + kBlockSize - 1) / kBlockSize;
    ULONGLONG ratio = (1ull << 32) / kBlockSize;
    ULONGLONG entries = (blocks - 1) + (blocks - 1) / ratio + 1;
    return (entries * 8 + kMiB - 1) / kMiB * kMiB;
}
static_assert(BatLength() == 9 * kMiB, "the BAT of a new VHDX is 9 MiB");

VOID BuildIdentifier(UCHAR *b) {
    std::memset(b, 0, VHDX_TABLE_SIZE);
    std::memcpy(b, "vhdxfile", 8);
    const char creator[] = "Tellvane Ardeno";
    for (ULONG i = 0; creator[i]; i++)
        VdPutLe16(b + 8 + 2 * i, (USHORT)creator[i]);
}

VOID PutRegion(UCHAR *e, const UCHAR *guid, ULONGLONG offset, ULONG length) {
    std::memcpy(e, guid, 16);
    VdPutLe64(e + 16, offset);
    VdPutLe32(e + 24, length);
    VdPutLe32(e + 28, 1); // required
}

VOID BuildRegionTable(UCHAR *b) {
    std::memset(b, 0, VHDX_TABLE_SIZE);
    std::memcpy(b, "regi", 4);
    VdPutLe32(b + 8, 2);
    PutRegion(b + 16, VdVhdxBatRegion, kBatOffset, (ULONG)BatLength());
    PutRegion(b + 48, VdVhdxMetadataRegion, kMetadataOffset, kMetadataLength);
    VdPutLe32(b + 4, VdCrc32c(b, VHDX_TABLE_SIZE));
}

VOID BuildMetadataTable(UCHAR *b) {
    std::memset(b, 0, VHDX_TABLE_SIZE);
    std::memcpy(b, "metadata", 8);
    VdPutLe16(b + 10, (USHORT)VHDX_KNOWN_ITEMS);
    ULONG offset = VHDX_TABLE_SIZE;
    for (ULONG i = 0; i < VHDX_KNOWN_ITEMS; i++) {
        UCHAR *e = b + 32 + 32 * i;
        std::memcpy(e, VdVhdxItems[i].Guid, 16);
        VdPutLe32(e + 16, offset);
        VdPutLe32(e + 20, VdVhdxItems[i].Length);
        VdPutLe32(e + 24, i == 0 ? 4 : 6); // required; the others also describe the virtual disk
        offset += VdVhdxItems[i].Length;
    }
}

VOID BuildItemValues(const VdIoOps *io, UCHAR *v, ULONGLONG virtualSize) {
    std::memset(v, 0, kItemValuesLength);
    VdPutLe32(v, kBlockSize); // flags 0: blocks may be released, no parent
    VdPutLe64(v + 8, virtualSize);
    VdPutLe32(v + 16, 512);
    VdPutLe32(v + 20, 4096);
    io->Fill(io->Context, v + 24, 16);
}

UCHAR PartitionType(const UCHAR *firstSector) {
    if (std::memcmp(firstSector + 82, "FAT32", 5) == 0)
        return 0x0C;
    if (std::memcmp(firstSector + 54, "FAT", 3) == 0)
        return 0x0E;
    return 0x07;
}

VOID BuildMbr(const VdIoOps *io, UCHAR *s, ULONGLONG volumeSize, const UCHAR *firstSector) {
    std::memset(s, 0, 512);
    io->Fill(io->Context, s + 440, 4);
    UCHAR *e = s + 446;
    e[1] = 0xFE, e[2] = 0xFF, e[3] = 0xFF;
    e[4] = PartitionType(firstSector);
    e[5] = 0xFE, e[6] = 0xFF, e[7] = 0xFF;
    VdPutLe32(e + 8, (ULONG)(VD_NEW_VHDX_PARTITION_OFFSET / 512));
    VdPutLe32(e + 12, (ULONG)(volumeSize / 512));
    s[510] = 0x55;
    s[511] = 0xAA;
}

ULONG Write(const VdIoOps *io, ULONGLONG offset, const UCHAR *data, ULONG length) {
    return io->Write(io->Context, offset, data, length) == VD_OK ? VD_OK : VD_IO_ERROR;
}

// The file's structures, written in order and flushed.
ULONG WriteStructures(const VdIoOps *io, ULONGLONG virtualSize) {
    if (io->SetSize(io->Context, 0) != VD_OK)
        return VD_IO_ERROR;
    auto *b = static_cast<UCHAR *>(io->Allocate(io->Context, VHDX_TABLE_SIZE));
    if (!b)
        return VD_NO_MEMORY;
    ULONG r = io->SetSize(io->Context, BatLength() + kBatOffset) == VD_OK ? VD_OK : VD_IO_ERROR;
    if (r == VD_OK) {
        BuildIdentifier(b);
        r = Write(io, 0, b, VHDX_TABLE_SIZE);
    }
    UCHAR fileGuid[16], dataGuid[16];
    io->Fill(io->Context, fileGuid, 16);
    io->Fill(io->Context, dataGuid, 16);
    for (ULONG slot = 0; slot < 2 && r == VD_OK; slot++) {
        VdBuildVhdxHeader(b, slot + 1, fileGuid, dataGuid, nullptr, kLogOffset, kLogLength);
        r = Write(io, (slot + 1) * 64 * 1024ull, b, VHDX_HEADER_SIZE);
    }
    if (r == VD_OK) {
        BuildRegionTable(b);
        r = Write(io, 192 * 1024, b, VHDX_TABLE_SIZE);
        if (r == VD_OK)
            r = Write(io, 256 * 1024, b, VHDX_TABLE_SIZE);
    }
    if (r == VD_OK) {
        BuildMetadataTable(b);
        r = Write(io, kMetadataOffset, b, VHDX_TABLE_SIZE);
    }
    if (r == VD_OK) {
        BuildItemValues(io, b, virtualSize);
        r = Write(io, kMetadataOffset + VHDX_TABLE_SIZE, b, kItemValuesLength);
    }
    io->Free(io->Context, b);
    if (r == VD_OK && io->Flush(io->Context) != VD_OK)
        r = VD_IO_ERROR;
    return r;
}

} // namespace

ULONG VdCreateVhdx(const VdIoOps *io, HANDLE file, ULONGLONG volumeSize, const UCHAR *firstSector, VdContext **out) {
    if (!io || !firstSector || !out)
        return VD_BAD_ARGUMENT;
    *out = nullptr;
    ULONGLONG virtualSize = volumeSize + VD_NEW_VHDX_PARTITION_OFFSET;
    if (volumeSize == 0 || volumeSize % 512 || volumeSize > VD_MAX_SAVED_VOLUME ||
        virtualSize > VD_NEW_VHDX_LARGEST_VIRTUAL)
        return VD_BAD_ARGUMENT;
    auto *c = static_cast<VdContext *>(io->Allocate(io->Context, sizeof(VdContext)));
    if (!c)
        return VD_NO_MEMORY;
    std::memset(c, 0, sizeof(*c));
    c->Io = *io;
    if (!c->Io.Context)
        c->Io.Context = c;
    c->File = file;
    ULONG r = WriteStructures(&c->Io, virtualSize);
    if (r == VD_OK)
        r = VdParseHeaders(&c->Io, &c->Disk);
    if (r == VD_OK) {
        UCHAR mbr[512];
        BuildMbr(&c->Io, mbr, volumeSize, firstSector);
        r = VdWriteAt(c->Disk, 0, mbr, 512);
    }
    if (r == VD_OK)
        r = VdCommit(c->Disk, 0);
    if (r == VD_OK) {
        VdRefreshContext(c);
        r = VdDetectPartition(c->Disk, &c->Partition);
    }
    if (r != VD_OK) {
        VdFree(c->Disk);
        c->Io.Free(c->Io.Context, c);
        return r;
    }
    *out = c;
    return VD_OK;
}
