// Writing a volume into its partition of a virtual disk, block by block, and growing the disk
// and its partition with the volume.
#include <cstring>

#include "vd_bytes.h"
#include "vd_vhdx.h"
#include "vd_write.h"

namespace {

constexpr ULONGLONG kPiece = VD_COPY_BUFFER_SIZE;

ULONGLONG Min(ULONGLONG a, ULONGLONG b) {
    return a < b ? a : b;
}

ULONGLONG Max(ULONGLONG a, ULONGLONG b) {
    return a > b ? a : b;
}

bool AllZero(const UCHAR *p, ULONGLONG n) {
    return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, (SIZE_T)n - 1) == 0);
}

// The block's range in the disk cut to the partition: [*from, *to) in disk offsets.
bool BlockInPartition(const VdContext *c, ULONG block, ULONGLONG *from, ULONGLONG *to) {
    const VdDisk *d = c->Disk;
    ULONGLONG start = (ULONGLONG)block * d->BlockSize;
    ULONGLONG end = Min(start + d->BlockSize, d->VirtualSize);
    *from = Max(start, c->Partition.Offset);
    *to = Min(end, c->Partition.Offset + c->Partition.Length);
    return *from < *to;
}

// Reads [at, at + n) of the disk's partition (disk offsets) from the volume.
ULONG ReadVolume(const VdContext *c, const VdVolumeSource *s, ULONGLONG at, PUCHAR buffer, ULONG n) {
    return s->Read(s->Context, at - c->Partition.Offset, buffer, n);
}

// Whether the intersection [from, to) holds only zeros. A small intersection is read whole into
// the buffer, each byte at its place, for WritePart to write from; a large one is scanned a piece
// at a time until the first data. Pieces the volume knows to be empty are zeros unread.
ULONG ScanForData(const VdContext *c, const VdVolumeSource *s, PUCHAR buffer, ULONGLONG from, ULONGLONG to,
                  bool *zero) {
    bool small = to - from <= kPiece;
    *zero = true;
    // A small intersection spans two pieces at most; those known empty are cleared in the buffer
    // only when the rest holds data, so that an empty block costs no writes to memory.
    struct {
        PUCHAR Place;
        ULONG Length;
    } empty[2] = {};
    ULONG empties = 0;
    for (ULONGLONG at = from; at < to && (small || *zero);) {
        // Pieces end at 2 MiB boundaries of the volume.
        ULONGLONG volumeAt = at - c->Partition.Offset;
        ULONGLONG end = Min(to, c->Partition.Offset + (volumeAt / kPiece + 1) * kPiece);
        PUCHAR place = small ? buffer + (at - from) : buffer;
        if (s->KnownZero && s->KnownZero(s->Context, volumeAt, (ULONG)(end - at))) {
            if (small)
                empty[empties++] = {place, (ULONG)(end - at)};
            at = end;
            continue;
        }
        ULONG r = ReadVolume(c, s, at, place, (ULONG)(end - at));
        if (r != VD_OK)
            return r;
        *zero = *zero && AllZero(place, end - at);
        at = end;
    }
    for (ULONG i = 0; i < empties && !*zero; i++)
        std::memset(empty[i].Place, 0, empty[i].Length);
    return VD_OK;
}

// Writes [from, to) of the intersection [first, last): from the buffer when the intersection is
// small (it is there already), else read again from the volume a piece at a time.
ULONG WritePart(VdContext *c, const VdVolumeSource *s, PUCHAR buffer, ULONGLONG first, ULONGLONG last, ULONGLONG from,
                ULONGLONG to) {
    bool small = last - first <= kPiece;
    for (ULONGLONG at = from; at < to;) {
        ULONG n = (ULONG)Min(kPiece, to - at);
        PUCHAR data = small ? buffer + (at - first) : buffer;
        ULONG r = small ? VD_OK : ReadVolume(c, s, at, buffer, n);
        if (r == VD_OK)
            r = VdWriteAt(c->Disk, at, data, n);
        if (r != VD_OK)
            return r;
        if (s->Wrote)
            s->Wrote(s->Context, n);
        at += n;
    }
    return VD_OK;
}

// An all-zero block of a dynamic disk goes when nothing else lies in it.
ULONG ReleaseIfEmpty(VdContext *c, ULONG block, ULONGLONG from, ULONGLONG to, bool *released) {
    VdDisk *d = c->Disk;
    *released = false;
    ULONGLONG start = (ULONGLONG)block * d->BlockSize;
    ULONGLONG end = Min(start + d->BlockSize, d->VirtualSize);
    UCHAR zero = 1;
    ULONG r = VdIsRangeZero(d, start, from - start, &zero);
    if (r == VD_OK && zero)
        r = VdIsRangeZero(d, to, end - to, &zero);
    if (r != VD_OK || !zero)
        return r;
    r = VdUpdateVhdxHeader(d, 1);
    if (r == VD_OK)
        r = VdReleaseBlock(d, block);
    if (r != VD_OK)
        return r;
    d->DataWritten = 1;
    *released = true;
    return VD_OK;
}

} // namespace

NTSTATUS VdCheckGrow(VdContext *c, ULONGLONG newSize) {
    if (!c || !c->Disk)
        return STATUS_INVALID_PARAMETER;
    const VdPartitionInfo &p = c->Partition;
    if (p.Kind == VD_PARTITION_GPT)
        return STATUS_NOT_SUPPORTED;
    ULONGLONG end;
    if (!VdAddNoWrap(p.Offset, newSize, &end) || (p.Kind == VD_PARTITION_MBR && newSize > VD_MAX_SAVED_VOLUME))
        return STATUS_FILE_TOO_LARGE;
    if (newSize <= p.Length || newSize % 512)
        return STATUS_INVALID_PARAMETER;
    if (end <= c->Disk->VirtualSize)
        return STATUS_SUCCESS;
    return VdResultToStatus(VdCheckVirtualSize(c->Disk, end));
}

ULONG VdGrowPartition(VdContext *c, ULONGLONG newSize) {
    VdDisk *d = c->Disk;
    VdPartitionInfo &p = c->Partition;
    ULONGLONG end = p.Offset + newSize;
    if (end > d->VirtualSize) {
        ULONG r = VdGrowDisk(d, end);
        if (r == VD_OK)
            r = VdCommit(d, 0);
        if (r != VD_OK)
            return r;
    }
    if (p.Kind == VD_PARTITION_MBR) {
        if (p.DataPartitions != 1 || p.Index >= 4)
            return VD_UNSUPPORTED;
        if (newSize % 512 || newSize < p.Length || newSize > VD_MAX_SAVED_VOLUME || end > d->VirtualSize)
            return VD_BAD_ARGUMENT;
        UCHAR sector[512];
        ULONG r = VdReadAt(d, 0, sector, 512);
        if (r != VD_OK)
            return r;
        UCHAR *entry = sector + 446 + 16 * p.Index;
        if ((ULONGLONG)VdLe32(entry + 8) * 512 != p.Offset)
            return VD_DAMAGED;
        VdPutLe32(entry + 12, (ULONG)(newSize / 512));
        r = VdWriteAt(d, 0, sector, 512);
        if (r != VD_OK)
            return r;
    }
    VdRefreshContext(c);
    p.Length = newSize;
    return VD_OK;
}

ULONG VdCopyBackendToDisk(VdContext *c, const VdVolumeSource *s, PUCHAR buffer, ULONG block, VdRunCursor *cursor) {
    VdDisk *d = c->Disk;
    ULONGLONG from, to;
    if (!BlockInPartition(c, block, &from, &to))
        return VD_OK;
    bool zero = false;
    ULONG r = ScanForData(c, s, buffer, from, to, &zero);
    if (r != VD_OK)
        return r;
    bool allocated = !d->BlockTable || d->BlockTable[block] != 0;
    if (zero && !allocated)
        return VD_OK;
    if (zero && d->Dynamic) {
        bool released = false;
        r = ReleaseIfEmpty(c, block, from, to, &released);
        if (r != VD_OK || released)
            return r;
    }
    // Zeros written into a block that keeps its space: a small intersection is written from the
    // buffer, where the pieces known to be empty were left unread.
    if (zero && to - from <= kPiece)
        std::memset(buffer, 0, (SIZE_T)(to - from));
    if (d->InPlace && allocated) {
        // The block gets new space, written whole: the old stays as the file's table has it.
        ULONGLONG start = (ULONGLONG)block * d->BlockSize;
        r = VdPrepareBlockWrite(d, block, (ULONG)(from - start), (ULONG)(to - from));
        return r == VD_OK ? WritePart(c, s, buffer, from, to, from, to) : r;
    }
    if (!cursor)
        return WritePart(c, s, buffer, from, to, from, to);
    // Only the written runs, in volume offsets for the source.
    ULONGLONG base = c->Partition.Offset;
    for (ULONGLONG at = from; at < to;) {
        if (!cursor->Valid || (cursor->HasRun && cursor->End <= at - base)) {
            ULONGLONG start = 0, end = 0;
            r = s->NextWritten(s->Context, at - base, &start, &end);
            if (r == VD_OUTSIDE) {
                *cursor = {1, 0, 0, 0};
                return VD_OK;
            }
            if (r != VD_OK)
                return r;
            *cursor = {1, 1, start, Min(end, s->Size)};
        }
        if (!cursor->HasRun || cursor->Start + base >= to)
            return VD_OK;
        ULONGLONG partFrom = Max(at, cursor->Start + base), partTo = Min(to, cursor->End + base);
        r = WritePart(c, s, buffer, from, to, partFrom, partTo);
        if (r != VD_OK)
            return r;
        at = partTo;
    }
    return VD_OK;
}

ULONG VdCopyVolume(VdContext *c, const VdVolumeSource *s, PUCHAR buffer, UCHAR onlyWritten, ULONGLONG grownFrom) {
    const ULONGLONG bs = c->Disk->BlockSize;
    const ULONGLONG base = c->Partition.Offset, length = c->Partition.Length;
    if (length == 0)
        return VD_OK;
    auto copyFull = [&](ULONGLONG fromVolume, ULONGLONG toVolume) {
        for (ULONGLONG b = (base + fromVolume) / bs; b * bs < base + toVolume; b++) {
            ULONG r = VdCopyBackendToDisk(c, s, buffer, (ULONG)b, nullptr);
            if (r != VD_OK)
                return r;
        }
        return (ULONG)VD_OK;
    };
    if (!onlyWritten || !s->NextWritten)
        return copyFull(0, length);
    ULONG r = grownFrom < length ? copyFull(grownFrom, length) : VD_OK;
    VdRunCursor cursor = {};
    for (ULONGLONG at = 0; r == VD_OK && at < length;) {
        ULONGLONG start = 0, end = 0;
        r = s->NextWritten(s->Context, at, &start, &end);
        if (r == VD_OUTSIDE)
            return VD_OK;
        if (r != VD_OK || start >= length)
            break;
        ULONGLONG block = (base + start) / bs;
        r = VdCopyBackendToDisk(c, s, buffer, (ULONG)block, &cursor);
        at = (block + 1) * bs - base;
    }
    return r;
}
