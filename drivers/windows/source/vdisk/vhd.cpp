// VHD footer, dynamic header, BAT and sector bitmaps.
//
// Footer (512 bytes):            Dynamic header (1024 bytes at the footer's data offset):
//   0  cookie "conectix"           0  cookie "cxsparse"
//  12  file format version        16  table offset (BAT), u64
//  16  data offset, u64           28  max table entries, u32
//  48  current size, u64          32  block size, u32
//  56  cylinders u16, heads u8,   36  checksum, u32
//      sectors per track u8
//  60  disk type (2 fixed, 3 dynamic, 4 differencing)
//  64  checksum
#include <cstring>

#include "vd_bytes.h"
#include "vd_vhd.h"

namespace {

// Parses, reads, updates and grows VHD images. VdParseVhd chooses a footer, and ParseDynamic loads
// the BAT into BlockTable, where a value is the byte offset of a block's data just behind its
// bitmap and 0 means unallocated. Block reads and VdVhdMarkWritten share one cached bitmap, whose
// owner is BitmapBlock, while the Present bits spare loading it for fully written blocks. Growing
// a dynamic disk changes its footer in memory only; VdWriteVhdBat and VdWriteVhdFooter store the
// results. disk->Work is scratch space that several of these routines overwrite.
constexpr ULONG kFooterChecksum = 64;
constexpr ULONG kHeaderChecksum = 36;
constexpr ULONG kHeaderSize = 1024;
constexpr ULONG kBatPieceEntries = 0x40000; // 1 MiB of entries per read or write

// The highest bit comes first: sector 10 is bit 0x20 of byte 1.
bool BitSet(const UCHAR *bits, ULONG n) {
    return bits[n / 8] & (0x80 >> (n % 8));
}

// One byte covers eight sectors, or 4096 bytes. A 512 KiB block uses 128 bytes of its 512-byte
// bitmap, and the padding behind them is not looked at.
bool AllPresent(const VdDisk *disk) {
    ULONG bytes = disk->BlockSize / 4096;
    for (ULONG i = 0; i < bytes; i++)
        if (disk->Vhd.Bitmap[i] != 0xFF)
            return false;
    return true;
}

ULONG ParseDynamic(VdDisk *disk, bool trailingFooter) {
    const UCHAR *footer = disk->Vhd.Footer;
    ULONGLONG headerOffset = VdBe64(footer + 16);
    // The file size is compared first so that the subtraction cannot wrap.
    if (headerOffset % 512 || disk->FileSize < kHeaderSize || headerOffset > disk->FileSize - kHeaderSize)
        return VD_DAMAGED;
    UCHAR header[kHeaderSize];
    ULONG r = VdFileRead(disk, headerOffset, header, kHeaderSize);
    if (r != VD_OK)
        return r;
    if (std::memcmp(header, "cxsparse", 8) != 0 ||
        VdBe32(header + kHeaderChecksum) != VdVhdChecksum(header, kHeaderSize, kHeaderChecksum))
        return VD_DAMAGED;
    ULONG blockSize = VdBe32(header + 32);
    if (!VdIsPowerOfTwo(blockSize) || blockSize < (512u << 10) || blockSize > (256u << 20))
        return VD_UNSUPPORTED;
    ULONGLONG blocks = (disk->VirtualSize + blockSize - 1) / blockSize;
    ULONG maxEntries = VdBe32(header + 28);
    ULONGLONG tableOffset = VdBe64(header + 16);
    // The table needs an entry for each block of the disk. The upper limit equals 2040 GiB divided
    // into 512 KiB blocks, which is 4,177,920 entries, and it bounds the allocations below.
    if (maxEntries < blocks || maxEntries > 0x3FC000 || tableOffset % 512)
        return VD_DAMAGED;

    disk->Kind = VD_KIND_DYNAMIC_VHD;
    disk->Dynamic = 1;
    disk->BlockSize = blockSize;
    disk->BlockCount = (ULONG)blocks;
    disk->LargestBlockCount = maxEntries;
    disk->BitmapSize = (ULONG)VdRoundUp(blockSize / 4096, 512);
    // Without a valid footer at the end, the last 512 bytes count as data, and a footer written
    // later goes behind them.
    disk->DataEnd = trailingFooter ? disk->FileSize - 512 : disk->FileSize;
    disk->BlockAlignment = 512;
    disk->AppendAlignment = 4096;
    disk->Trailer = 512;
    disk->Vhd.BatOffset = tableOffset;
    disk->Vhd.MaxTableEntries = maxEntries;

    ULONGLONG tableEnd;
    if (!VdAddNoWrap(tableOffset, VdRoundUp(4ull * maxEntries, 512), &tableEnd))
        return VD_DAMAGED;
    r = VdClaimRange(disk, 0, 512);
    if (r == VD_OK)
        r = VdClaimRange(disk, headerOffset, headerOffset + kHeaderSize);
    if (r == VD_OK)
        r = VdClaimRange(disk, tableOffset, tableEnd);
    if (r != VD_OK)
        return r;

    disk->BlockTable = static_cast<ULONGLONG *>(VdAllocZeroed(disk, (SIZE_T)blocks * sizeof(ULONGLONG)));
    // Sized by the table's capacity rather than the current block count, so the bits still suffice
    // when the disk grows within its table.
    disk->Vhd.Present = static_cast<PUCHAR>(VdAllocZeroed(disk, (maxEntries + 7) / 8));
    disk->Vhd.Bitmap = static_cast<PUCHAR>(VdAllocZeroed(disk, disk->BitmapSize));
    if (!disk->BlockTable || !disk->Vhd.Present || !disk->Vhd.Bitmap)
        return VD_NO_MEMORY;

    for (ULONG first = 0; first < disk->BlockCount; first += kBatPieceEntries) {
        ULONG n = disk->BlockCount - first < kBatPieceEntries ? disk->BlockCount - first : kBatPieceEntries;
        r = VdFileRead(disk, tableOffset + 4ull * first, disk->Work, 4 * n);
        if (r != VD_OK)
            return r;
        for (ULONG i = 0; i < n; i++) {
            ULONG e = VdBe32(disk->Work + 4 * i);
            if (e == 0xFFFFFFFFu)
                continue;
            // Entry 0 would place the block over the footer copy at offset 0, and 0 is also what
            // BlockTable uses for unallocated.
            if (e == 0)
                return VD_DAMAGED;
            // The entry points at the bitmap, the table at the data: entry 8 with a 512-byte
            // bitmap gives 8 * 512 + 512 = 4608.
            disk->BlockTable[first + i] = (ULONGLONG)e * 512 + disk->BitmapSize;
            disk->AllocatedBlocks++;
        }
    }
    return VD_OK;
}

} // namespace

ULONG VdVhdChecksum(const UCHAR *data, ULONG length, ULONG checksumOffset) {
    ULONG sum = 0;
    // As the field itself is left out, the same sum serves to check a stored value and to fill it
    // in.
    for (ULONG i = 0; i < length; i++)
        if (i < checksumOffset || i >= checksumOffset + 4)
            sum += data[i];
    return ~sum;
}

BOOLEAN VdCheckVhdFooter(const UCHAR *footer) {
    return std::memcmp(footer, "conectix", 8) == 0 &&
           VdBe32(footer + kFooterChecksum) == VdVhdChecksum(footer, 512, kFooterChecksum);
}

// Tries 17, 31 and 63 sectors per track in turn, with 255 for large disks. For 1 GiB, 2097152
// sectors at 17 would need 121 heads; 31 gives 67650 tracks, still too many for 16 heads; 63 gives
// 33288, so the result is 2080 cylinders, 16 heads and 63 sectors. The divisions round down, so
// the geometry may cover less than size.
VOID VdChsGeometry(UCHAR *footer, ULONGLONG size) {
    ULONGLONG total = size / 512;
    // Only the geometry is capped; the size field below still receives the full size.
    if (total > 65535ull * 16 * 255)
        total = 65535ull * 16 * 255;
    ULONG sectors, heads;
    ULONGLONG cylTimesHeads;
    if (total >= 65535ull * 16 * 63) {
        sectors = 255;
        heads = 16;
        cylTimesHeads = total / sectors;
    } else {
        sectors = 17;
        cylTimesHeads = total / sectors;
        heads = (ULONG)((cylTimesHeads + 1023) / 1024);
        if (heads < 4)
            heads = 4;
        if (cylTimesHeads >= heads * 1024ull || heads > 16) {
            sectors = 31;
            heads = 16;
            cylTimesHeads = total / sectors;
        }
        if (cylTimesHeads >= 16 * 1024ull) {
            sectors = 63;
            heads = 16;
            cylTimesHeads = total / sectors;
        }
    }
    for (int i = 0; i < 8; i++)
        footer[48 + i] = (UCHAR)(size >> (56 - 8 * i));
    VdPutBe16(footer + 56, (USHORT)(cylTimesHeads / heads));
    footer[58] = (UCHAR)heads;
    footer[59] = (UCHAR)sectors;
    // Comes last because the sum covers the fields set above.
    VdPutBe32(footer + kFooterChecksum, VdVhdChecksum(footer, 512, kFooterChecksum));
}

ULONG VdParseVhd(VdDisk *disk) {
    UCHAR tail[512], head[512];
    // FileSize must be at least 512 here, or the offset wraps.
    ULONG r = VdFileRead(disk, disk->FileSize - 512, tail, 512);
    if (r != VD_OK)
        return r;
    bool trailing = VdCheckVhdFooter(tail);
    if (trailing) {
        std::memcpy(disk->Vhd.Footer, tail, 512);
    } else {
        r = VdFileRead(disk, 0, head, 512);
        if (r != VD_OK)
            return r;
        // A cookie without a valid checksum at either end means a damaged VHD; no cookie at all
        // means some other kind of file.
        if (!VdCheckVhdFooter(head))
            return std::memcmp(tail, "conectix", 8) == 0 || std::memcmp(head, "conectix", 8) == 0 ? VD_DAMAGED
                                                                                                  : VD_NOT_VIRTUAL_DISK;
        std::memcpy(disk->Vhd.Footer, head, 512);
    }
    const UCHAR *footer = disk->Vhd.Footer;
    if ((VdBe32(footer + 12) >> 16) != 1)
        return VD_UNSUPPORTED;
    ULONGLONG size = VdBe64(footer + 48);
    if (size == 0 || size % 512)
        return VD_DAMAGED;
    if (size > VHD_MAX_VIRTUAL_SIZE)
        return VD_TOO_LARGE;
    disk->VirtualSize = size;
    disk->LargestVirtualSize = VHD_MAX_VIRTUAL_SIZE;
    ULONG type = VdBe32(footer + 60);
    if (type == 4)
        return VD_DIFFERENCING;
    if (type == 3)
        return ParseDynamic(disk, trailing);
    if (type != 2)
        return VD_UNSUPPORTED;
    // The data of a fixed disk starts at offset 0, so its footer can only be the trailing one, and
    // the file must hold size bytes before it.
    if (!trailing || disk->FileSize - 512 < size)
        return VD_DAMAGED;
    disk->Kind = VD_KIND_FIXED_VHD;
    // A fixed disk has no blocks of its own; it is divided into 2 MiB pieces that all count as
    // allocated. A 3 MiB disk gets two.
    disk->BlockSize = 2u << 20;
    disk->BlockCount = (ULONG)((size + disk->BlockSize - 1) / disk->BlockSize);
    disk->LargestBlockCount = 0xFF000;
    disk->AllocatedBlocks = disk->BlockCount;
    disk->DataEnd = disk->FileSize - 512;
    disk->Trailer = 512;
    return VD_OK;
}

bool VdVhdPresent(const VdDisk *disk, ULONG block) {
    return BitSet(disk->Vhd.Present, block);
}

VOID VdVhdSetPresent(VdDisk *disk, ULONG block, bool present) {
    UCHAR mask = (UCHAR)(0x80 >> (block % 8));
    if (present)
        disk->Vhd.Present[block / 8] |= mask;
    else
        disk->Vhd.Present[block / 8] &= (UCHAR)~mask;
}

ULONG VdLoadSectorBitmap(VdDisk *disk, ULONG block) {
    // For a block marked present the cached bitmap may belong to another block, so callers test
    // VdVhdPresent before they look at its bits.
    if (VdVhdPresent(disk, block) || disk->Vhd.BitmapBlock == block)
        return VD_OK;
    // Cleared before the read, because a failed read may leave the buffer partly overwritten.
    disk->Vhd.BitmapBlock = VD_NO_BLOCK;
    // The block must be allocated: with a table value of 0 this offset would wrap.
    ULONG r = VdFileRead(disk, disk->BlockTable[block] - disk->BitmapSize, disk->Vhd.Bitmap, disk->BitmapSize);
    if (r != VD_OK)
        return r;
    disk->Vhd.BitmapBlock = block;
    if (AllPresent(disk))
        VdVhdSetPresent(disk, block, true);
    return VD_OK;
}

ULONG VdVhdReadBlock(VdDisk *disk, ULONG block, ULONG offsetInBlock, PUCHAR buffer, ULONG length) {
    ULONG r = VdLoadSectorBitmap(disk, block);
    if (r != VD_OK)
        return r;
    ULONGLONG data = disk->BlockTable[block];
    if (VdVhdPresent(disk, block))
        return VdFileRead(disk, data + offsetInBlock, buffer, length);
    // Runs of sectors with equal bits: clear ones read as zeros, set ones from the block.
    ULONG at = offsetInBlock, end = offsetInBlock + length;
    while (at < end) {
        bool set = BitSet(disk->Vhd.Bitmap, at / 512);
        // The first step ends at a sector boundary, so a read may start inside a sector. From 256
        // to 2048 with only sector 2 clear, the runs are 256 to 1024 from the file, 1024 to 1536
        // as zeros and 1536 to 2048 from the file.
        ULONG runEnd = (at / 512 + 1) * 512;
        while (runEnd < end && BitSet(disk->Vhd.Bitmap, runEnd / 512) == set)
            runEnd += 512;
        if (runEnd > end)
            runEnd = end;
        PUCHAR dst = buffer + (at - offsetInBlock);
        if (set) {
            r = VdFileRead(disk, data + at, dst, runEnd - at);
            if (r != VD_OK)
                return r;
        } else {
            std::memset(dst, 0, runEnd - at);
        }
        at = runEnd;
    }
    return VD_OK;
}

ULONG VdVhdMarkWritten(VdDisk *disk, ULONG block, ULONG offsetInBlock, ULONG length) {
    ULONG r = VdLoadSectorBitmap(disk, block);
    if (r != VD_OK || VdVhdPresent(disk, block))
        return r;
    bool changed = false;
    // Sectors touched in part are marked whole: offset 1000 with length 100 marks sectors 1 and 2.
    // Their remaining bytes then come from the file instead of reading as zeros.
    for (ULONG s = offsetInBlock / 512; s < (offsetInBlock + length + 511) / 512; s++) {
        UCHAR mask = (UCHAR)(0x80 >> (s % 8));
        if (!(disk->Vhd.Bitmap[s / 8] & mask)) {
            disk->Vhd.Bitmap[s / 8] |= mask;
            changed = true;
        }
    }
    if (!changed)
        return VD_OK;
    r = VdFileWrite(disk, disk->BlockTable[block] - disk->BitmapSize, disk->Vhd.Bitmap, disk->BitmapSize);
    if (r != VD_OK) {
        // Memory and file may now differ, so the cached bitmap is dropped and the next use loads
        // it again.
        disk->Vhd.BitmapBlock = VD_NO_BLOCK;
        return r;
    }
    if (AllPresent(disk))
        VdVhdSetPresent(disk, block, true);
    return VD_OK;
}

// Both first and last are included.
ULONG VdWriteVhdBat(VdDisk *disk, ULONG first, ULONG last) {
    for (ULONG at = first; at <= last;) {
        ULONG n = last - at + 1 < kBatPieceEntries ? last - at + 1 : kBatPieceEntries;
        for (ULONG i = 0; i < n; i++) {
            ULONGLONG data = disk->BlockTable[at + i];
            ULONG entry = 0xFFFFFFFFu;
            if (data) {
                ULONGLONG start = data - disk->BitmapSize;
                // The largest start allowed gives entry 0xFFFFFFFE, which keeps 0xFFFFFFFF free to
                // mean unallocated.
                if (start > 0x1FFFFFFFDFFull)
                    return VD_TOO_LARGE;
                entry = (ULONG)(start / 512);
            }
            VdPutBe32(disk->Work + 4 * i, entry);
        }
        ULONG r = VdFileWrite(disk, disk->Vhd.BatOffset + 4ull * at, disk->Work, 4 * n);
        if (r != VD_OK)
            return r;
        at += n;
    }
    return VD_OK;
}

ULONG VdWriteVhdFooter(VdDisk *disk) {
    ULONGLONG end = disk->DataEnd + 512;
    ULONG r = VD_OK;
    if (disk->FileSize < end)
        r = VdSetFileSize(disk, end);
    if (r == VD_OK)
        r = VdFileWrite(disk, disk->DataEnd, disk->Vhd.Footer, 512);
    // Cut only after the footer stands at its new place, so a failed write does not cost the old
    // tail as well.
    if (r == VD_OK && disk->FileSize > end)
        r = VdSetFileSize(disk, end);
    // Only a dynamic disk has a copy at offset 0; on a fixed disk that sector is volume data. The
    // flag stays set after a failure, so the next call tries again.
    if (r == VD_OK && disk->Vhd.FooterCopyStale && disk->Kind == VD_KIND_DYNAMIC_VHD) {
        r = VdFileWrite(disk, 0, disk->Vhd.Footer, 512);
        if (r == VD_OK)
            disk->Vhd.FooterCopyStale = 0;
    }
    return r;
}

ULONG VdGrowVhd(VdDisk *disk, ULONGLONG newSize) {
    UCHAR saved[512];
    // The footer is changed before the growth is known to succeed; this copy restores it on
    // failure.
    std::memcpy(saved, disk->Vhd.Footer, 512);
    VdChsGeometry(disk->Vhd.Footer, newSize);
    ULONG newBlocks = (ULONG)((newSize + disk->BlockSize - 1) / disk->BlockSize);
    ULONG r = VD_OK;
    if (disk->Kind == VD_KIND_DYNAMIC_VHD) {
        r = VdGrowBlockTable(disk, newBlocks);
        if (r == VD_OK) {
            ULONG old = disk->BlockCount;
            disk->BlockCount = newBlocks;
            // When the growth stays inside the last block there are no new entries, and marking
            // old would name a block beyond the table.
            if (newBlocks > old) {
                VdMarkDirty(disk, old);
                VdMarkDirty(disk, newBlocks - 1);
            }
        }
    } else if (disk->DataEnd < newSize) {
        // The new footer is written and flushed before the old one is touched, so a failure up to
        // there only needs the file cut back. Going from 10 to 12 MiB puts the new footer at 12
        // MiB. If DataEnd already reaches newSize, the file is left alone.
        ULONGLONG oldEnd = disk->DataEnd;
        r = VdSetFileSize(disk, newSize + 512);
        if (r == VD_OK)
            r = VdFileWrite(disk, newSize, disk->Vhd.Footer, 512);
        if (r == VD_OK)
            r = VdFlushFile(disk);
        if (r != VD_OK) {
            VdSetFileSize(disk, oldEnd + 512);
        } else {
            // The old footer now lies inside the volume's area and must read as zeros.
            std::memset(disk->Work, 0, 512);
            r = VdFileWrite(disk, oldEnd, disk->Work, 512);
            disk->DataEnd = newSize;
        }
    }
    if (r != VD_OK) {
        std::memcpy(disk->Vhd.Footer, saved, 512);
        return r;
    }
    if (disk->Kind == VD_KIND_FIXED_VHD) {
        disk->BlockCount = newBlocks;
        disk->AllocatedBlocks = newBlocks;
    }
    disk->VirtualSize = newSize;
    // Tells VdWriteVhdFooter that the copy at offset 0 no longer matches.
    disk->Vhd.FooterCopyStale = 1;
    return VD_OK;
}
