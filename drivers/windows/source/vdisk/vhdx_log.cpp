// The VHDX log: the block table pages an in-place save changed are written as one log entry
// before they are written in place, and a log left by a save cut short is replayed at open.
//
// Entry (a whole number of 4 KiB sectors, at the log's start): a 64-byte header ("loge",
// CRC-32C of the whole entry at 4, entry length at 8, tail at 12, sequence number at 16,
// descriptor count at 24, log GUID at 32, flushed file offset at 48, last file offset at 56), then
// 32-byte descriptors, then one data sector per data descriptor.
//   Data descriptor: "desc", trailing 4 bytes of the sector at 4, leading 8 bytes at 8, file
//     offset at 16, sequence number at 24.
//   Zero descriptor: "zero", length at 8, file offset at 16, sequence number at 24.
//   Data sector: "data", sequence number's high half at 4, bytes 8 to 4091 of the sector from 8,
//     sequence number's low half at 4092.
#include <cstring>

#include "crc32c.h"
#include "vd_bytes.h"
#include "vd_vhdx.h"

namespace {

constexpr ULONG kSector = 4096;
constexpr ULONG kHeader = 64;
constexpr ULONG kDescriptor = 32;
constexpr ULONG kLargestLog = 64u << 20; // a longer log is not replayed here
constexpr ULONG kLargestReplay = 4096;   // entries of one sequence

ULONG DescriptorSectors(ULONG descriptors) {
    return (kHeader + kDescriptor * descriptors + kSector - 1) / kSector;
}

bool IsZero(const UCHAR *p, ULONG n) {
    for (ULONG i = 0; i < n; i++)
        if (p[i])
            return false;
    return true;
}

// One log entry, built whole in memory: the pages as data sectors.
VOID BuildEntry(PUCHAR entry, ULONG length, const UCHAR *guid, ULONGLONG sequence, ULONGLONG flushedOffset,
                ULONGLONG lastOffset, const ULONGLONG *offsets, const UCHAR *pages, ULONG count) {
    std::memset(entry, 0, length);
    std::memcpy(entry, "loge", 4);
    VdPutLe32(entry + 8, length);
    VdPutLe64(entry + 16, sequence);
    VdPutLe32(entry + 24, count);
    std::memcpy(entry + 32, guid, 16);
    VdPutLe64(entry + 48, flushedOffset);
    VdPutLe64(entry + 56, lastOffset);
    PUCHAR data = entry + (ULONGLONG)DescriptorSectors(count) * kSector;
    for (ULONG i = 0; i < count; i++) {
        const UCHAR *page = pages + (ULONGLONG)i * kSector;
        PUCHAR d = entry + kHeader + kDescriptor * i;
        std::memcpy(d, "desc", 4);
        std::memcpy(d + 4, page + kSector - 4, 4);
        std::memcpy(d + 8, page, 8);
        VdPutLe64(d + 16, offsets[i]);
        VdPutLe64(d + 24, sequence);
        PUCHAR s = data + (ULONGLONG)i * kSector;
        std::memcpy(s, "data", 4);
        VdPutLe32(s + 4, (ULONG)(sequence >> 32));
        std::memcpy(s + 8, page + 8, kSector - 12);
        VdPutLe32(s + kSector - 4, (ULONG)sequence);
    }
    VdPutLe32(entry + 4, VdCrc32cOfStructure(entry, length, 4));
}

// The changed pages of the block table as the file gets them: each read from the file, its
// payload entries set from the table.
ULONG CollectPages(VdDisk *disk, ULONGLONG *offsets, PUCHAR pages, ULONG count) {
    const VdInPlaceState &place = disk->Place;
    ULONG ratio = disk->Vhdx.ChunkRatio;
    ULONG n = 0;
    for (ULONG p = 0; p < place.PageCount && n < count; p++) {
        if (!(place.DirtyPages[p / 8] & (1u << (p % 8))))
            continue;
        PUCHAR page = pages + (ULONGLONG)n * kSector;
        offsets[n] = disk->Vhdx.BatOffset + (ULONGLONG)p * kSector;
        ULONG r = VdFileRead(disk, offsets[n], page, kSector);
        if (r != VD_OK)
            return r;
        for (ULONG i = 0; i < kSector / 8; i++) {
            ULONGLONG index = (ULONGLONG)p * (kSector / 8) + i;
            if ((index + 1) % (ratio + 1) == 0)
                continue; // a sector-bitmap entry
            ULONGLONG block = index - index / (ratio + 1);
            if (block >= disk->BlockCount)
                break;
            ULONGLONG data = disk->BlockTable[block];
            VdPutLe64(page + 8ull * i, data ? data | VHDX_BAT_FULLY_PRESENT : 0);
        }
        n++;
    }
    return VD_OK;
}

ULONG CountPages(const VdDisk *disk) {
    ULONG n = 0;
    for (ULONG p = 0; p < disk->Place.PageCount; p++)
        if (disk->Place.DirtyPages[p / 8] & (1u << (p % 8)))
            n++;
    return n;
}

// A valid entry of the log at sector index `at` (taken round the end of the log), copied into
// entry (LogLength bytes): its length, or 0.
ULONG ReadEntry(const UCHAR *log, ULONG logLength, ULONG at, const UCHAR *guid, PUCHAR entry) {
    ULONG sectors = logLength / kSector;
    const UCHAR *h = log + (ULONGLONG)at * kSector;
    if (std::memcmp(h, "loge", 4) != 0 || std::memcmp(h + 32, guid, 16) != 0)
        return 0;
    ULONG length = VdLe32(h + 8), tail = VdLe32(h + 12), count = VdLe32(h + 24);
    ULONGLONG sequence = VdLe64(h + 16);
    if (length == 0 || length % kSector || length > logLength || tail % kSector || tail >= logLength || sequence == 0 ||
        count > (length - kHeader) / kDescriptor)
        return 0;
    for (ULONG i = 0; i < length / kSector; i++)
        std::memcpy(entry + (ULONGLONG)i * kSector, log + (ULONGLONG)((at + i) % sectors) * kSector, kSector);
    if (VdLe32(entry + 4) != VdCrc32cOfStructure(entry, length, 4))
        return 0;
    ULONG descriptorSectors = DescriptorSectors(count), data = 0;
    for (ULONG i = 0; i < count; i++) {
        const UCHAR *d = entry + kHeader + kDescriptor * i;
        bool isData = std::memcmp(d, "desc", 4) == 0;
        if ((!isData && std::memcmp(d, "zero", 4) != 0) || VdLe64(d + 24) != sequence || VdLe64(d + 16) % kSector)
            return 0;
        if (!isData) {
            if (VdLe64(d + 8) % kSector)
                return 0;
            continue;
        }
        ULONGLONG place = (ULONGLONG)(descriptorSectors + data++) * kSector;
        if (place + kSector > length)
            return 0;
        const UCHAR *s = entry + place;
        if (std::memcmp(s, "data", 4) != 0 || VdLe32(s + 4) != (ULONG)(sequence >> 32) ||
            VdLe32(s + kSector - 4) != (ULONG)sequence)
            return 0;
    }
    return (descriptorSectors + data) * kSector == length ? length : 0;
}

// Writes one checked entry's descriptors into the file.
ULONG ApplyEntry(VdDisk *disk, const UCHAR *entry) {
    ULONG count = VdLe32(entry + 24), data = 0;
    const UCHAR *sectors = entry + (ULONGLONG)DescriptorSectors(count) * kSector;
    UCHAR page[kSector];
    for (ULONG i = 0; i < count; i++) {
        const UCHAR *d = entry + kHeader + kDescriptor * i;
        ULONGLONG offset = VdLe64(d + 16);
        ULONGLONG length = std::memcmp(d, "desc", 4) == 0 ? kSector : VdLe64(d + 8);
        ULONGLONG end;
        if (!VdAddNoWrap(offset, length, &end))
            return VD_DAMAGED;
        if (end > disk->FileSize) {
            ULONG r = VdSetFileSize(disk, end);
            if (r != VD_OK)
                return r;
        }
        ULONG r;
        if (length == kSector && std::memcmp(d, "desc", 4) == 0) {
            const UCHAR *s = sectors + (ULONGLONG)data++ * kSector;
            std::memcpy(page, d + 8, 8);
            std::memcpy(page + 8, s + 8, kSector - 12);
            std::memcpy(page + kSector - 4, d + 4, 4);
            r = VdFileWrite(disk, offset, page, kSector);
        } else {
            r = VdZeroFileRange(disk, offset, length);
        }
        if (r != VD_OK)
            return r;
    }
    return VD_OK;
}

// Finds the active sequence (the valid entry of the highest sequence number, back to its tail,
// each entry the next of the one before) and applies it entry by entry.
ULONG Replay(VdDisk *disk, const UCHAR *log, PUCHAR entry) {
    const VdVhdxState &x = disk->Vhdx;
    ULONG sectors = x.LogLength / kSector;
    ULONG head = VD_NO_BLOCK;
    ULONGLONG headSequence = 0;
    for (ULONG at = 0; at < sectors; at++) {
        if (ReadEntry(log, x.LogLength, at, x.LogGuid, entry) && VdLe64(entry + 16) > headSequence) {
            head = at;
            headSequence = VdLe64(entry + 16);
        }
    }
    if (head == VD_NO_BLOCK)
        return VD_LOG_IN_USE;
    ReadEntry(log, x.LogLength, head, x.LogGuid, entry);
    ULONG tail = VdLe32(entry + 12) / kSector;
    ULONGLONG lastOffset = VdLe64(entry + 56);
    // The sequence from the tail: its first entry's number gives how many there are.
    ULONG length = ReadEntry(log, x.LogLength, tail, x.LogGuid, entry);
    if (length == 0 || VdLe64(entry + 16) > headSequence || headSequence - VdLe64(entry + 16) >= kLargestReplay)
        return VD_LOG_IN_USE;
    ULONGLONG sequence = VdLe64(entry + 16);
    for (ULONG at = tail;;) {
        ULONG r = ApplyEntry(disk, entry);
        if (r != VD_OK)
            return r;
        if (at == head)
            break;
        at = (at + length / kSector) % sectors;
        length = ReadEntry(log, x.LogLength, at, x.LogGuid, entry);
        if (length == 0 || VdLe64(entry + 16) != ++sequence)
            return VD_LOG_IN_USE;
    }
    if (disk->FileSize < lastOffset) {
        ULONG r = VdSetFileSize(disk, lastOffset);
        if (r != VD_OK)
            return r;
    }
    return VD_OK;
}

} // namespace

ULONG VdCommitVhdxTablePages(VdDisk *disk) {
    VdVhdxState &x = disk->Vhdx;
    ULONG count = CountPages(disk);
    if (count == 0)
        return VD_OK;
    ULONG length = (DescriptorSectors(count) + count) * kSector;
    if (x.LogLength < length || x.LogLength > kLargestLog)
        return VD_NOT_POSSIBLE;
    auto *offsets = static_cast<ULONGLONG *>(VdAllocZeroed(disk, (SIZE_T)count * sizeof(ULONGLONG)));
    auto *pages = static_cast<PUCHAR>(VdAllocZeroed(disk, (SIZE_T)count * kSector));
    auto *entry = static_cast<PUCHAR>(VdAllocZeroed(disk, length));
    ULONG r = offsets && pages && entry ? CollectPages(disk, offsets, pages, count) : VD_NO_MEMORY;
    UCHAR guid[16] = {};
    if (r == VD_OK) {
        disk->Io.Fill(disk->Io.Context, guid, 16);
        guid[0] |= 1; // never the zeros of an empty log
        ULONGLONG flushed = disk->FileSize / VHDX_MIB * VHDX_MIB;
        BuildEntry(entry, length, guid, x.Sequence + 1, flushed, VdRoundUp(disk->DataEnd, VHDX_MIB), offsets, pages,
                   count);
        r = VdFileWrite(disk, x.LogOffset, entry, length);
    }
    if (r == VD_OK)
        r = VdFlushFile(disk);
    // From this header on, the pages are the file's whether or not they reach their place.
    if (r == VD_OK)
        r = VdSetVhdxLogGuid(disk, guid);
    for (ULONG i = 0; r == VD_OK && i < count; i++)
        r = VdFileWrite(disk, offsets[i], pages + (ULONGLONG)i * kSector, kSector);
    if (r == VD_OK)
        r = VdFlushFile(disk);
    if (r == VD_OK) {
        static const UCHAR empty[16] = {};
        r = VdSetVhdxLogGuid(disk, empty);
    }
    VdRelease(disk, offsets);
    VdRelease(disk, pages);
    VdRelease(disk, entry);
    return r;
}

ULONG VdReplayVhdxLog(VdDisk *disk) {
    const VdVhdxState &x = disk->Vhdx;
    ULONGLONG end;
    if (x.LogLength == 0 || x.LogLength > kLargestLog || x.LogLength % VHDX_MIB || x.LogOffset % VHDX_MIB ||
        !VdAddNoWrap(x.LogOffset, x.LogLength, &end) || end > disk->FileSize || IsZero(x.LogGuid, 16))
        return VD_LOG_IN_USE;
    auto *log = static_cast<PUCHAR>(VdAllocZeroed(disk, x.LogLength));
    auto *entry = static_cast<PUCHAR>(VdAllocZeroed(disk, x.LogLength));
    ULONG r = log && entry ? VdFileRead(disk, x.LogOffset, log, x.LogLength) : VD_NO_MEMORY;
    if (r == VD_OK)
        r = Replay(disk, log, entry);
    if (r == VD_OK)
        r = VdFlushFile(disk);
    if (r == VD_OK) {
        static const UCHAR empty[16] = {};
        r = VdSetVhdxLogGuid(disk, empty);
    }
    VdRelease(disk, log);
    VdRelease(disk, entry);
    // A log that cannot be replayed (damaged, or a file open for reading only) keeps the disk shut.
    return r == VD_OK || r == VD_NO_MEMORY ? r : VD_LOG_IN_USE;
}
