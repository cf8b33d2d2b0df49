// MBR and GPT: how many data partitions a virtual disk holds and where the first one lies.
//
// MBR entry (16 bytes at 446 + 16 i): status u8 at 0, type u8 at 4, start LBA u32 at 8,
// sector count u32 at 12. GPT header (sector 1): "EFI PART", entry array LBA u64 at 72, entry
// count u32 at 80, entry size u32 at 84. GPT entry: type GUID at 0, first LBA u64 at 32, last
// LBA u64 at 40. All little-endian, LBAs of 512 bytes.
#include <cstring>

#include "vd_bytes.h"
#include "vd_partition.h"

namespace {

constexpr UCHAR kMicrosoftReserved[16] = {0x16, 0xE3, 0xC9, 0xE3, 0x5C, 0x0B, 0xB8, 0x4D,
                                          0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE};
constexpr UCHAR kEfiSystem[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                  0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};

bool IsMbr(const UCHAR *sector) {
    for (ULONG i = 0; i < 4; i++) {
        const UCHAR *e = sector + 446 + 16 * i;
        if (e[0] & 0x7F)
            return false;
        ULONG start = VdLe32(e + 8), count = VdLe32(e + 12);
        if (e[4] != 0 ? (start == 0 || count == 0) : (start != 0 || count != 0))
            return false;
    }
    return true;
}

bool InsideDisk(const VdDisk *disk, ULONGLONG firstLba, ULONGLONG sectors) {
    ULONGLONG total = disk->VirtualSize / 512;
    return firstLba <= total && sectors <= total - firstLba;
}

VOID Count(VdPartitionInfo *info, ULONG index, ULONGLONG firstLba, ULONGLONG sectors) {
    if (info->DataPartitions++ == 0) {
        info->Index = index;
        info->Offset = firstLba * 512;
        info->Length = sectors * 512;
    }
}

bool CountsAsData(const UCHAR *type) {
    static const UCHAR unused[16] = {};
    return std::memcmp(type, unused, 16) != 0 && std::memcmp(type, kMicrosoftReserved, 16) != 0 &&
           std::memcmp(type, kEfiSystem, 16) != 0;
}

ULONG ReadGpt(VdDisk *disk, VdPartitionInfo *info) {
    info->Kind = VD_PARTITION_GPT;
    info->DataPartitions = 0;
    if (disk->VirtualSize < 1024)
        return VD_DAMAGED;
    UCHAR header[512];
    ULONG r = VdReadAt(disk, 512, header, 512);
    if (r != VD_OK)
        return r;
    ULONG entrySize = VdLe32(header + 84), entryCount = VdLe32(header + 80);
    ULONGLONG arrayLba = VdLe64(header + 72);
    if (std::memcmp(header, "EFI PART", 8) != 0 || entrySize < 128 || entrySize > 4096 || entryCount > 1024 ||
        !InsideDisk(disk, arrayLba, VdRoundUp((ULONGLONG)entryCount * entrySize, 512) / 512))
        return VD_DAMAGED;
    ULONG perRead = VD_WORK_BUFFER_SIZE / entrySize;
    for (ULONG first = 0; first < entryCount; first += perRead) {
        ULONG n = entryCount - first < perRead ? entryCount - first : perRead;
        r = VdReadAt(disk, arrayLba * 512 + (ULONGLONG)first * entrySize, disk->Work, n * entrySize);
        if (r != VD_OK)
            return r;
        for (ULONG i = 0; i < n; i++) {
            const UCHAR *e = disk->Work + (SIZE_T)i * entrySize;
            if (!CountsAsData(e))
                continue;
            ULONGLONG firstLba = VdLe64(e + 32), lastLba = VdLe64(e + 40);
            if (lastLba < firstLba || lastLba - firstLba + 1 == 0 ||
                !InsideDisk(disk, firstLba, lastLba - firstLba + 1))
                return VD_DAMAGED;
            Count(info, first + i, firstLba, lastLba - firstLba + 1);
        }
    }
    return VD_OK;
}

} // namespace

ULONG VdDetectPartition(VdDisk *disk, VdPartitionInfo *info) {
    std::memset(info, 0, sizeof(*info));
    UCHAR sector[512];
    ULONG r = VdReadAt(disk, 0, sector, 512);
    if (r == VD_OK && sector[510] == 0x55 && sector[511] == 0xAA && !VdIsVolumeBootSector(sector) && IsMbr(sector)) {
        info->Kind = VD_PARTITION_MBR;
        for (ULONG i = 0; i < 4 && r == VD_OK; i++) {
            const UCHAR *e = sector + 446 + 16 * i;
            UCHAR type = e[4];
            ULONG start = VdLe32(e + 8), count = VdLe32(e + 12);
            if (type == 0xEE) {
                r = ReadGpt(disk, info);
                break;
            }
            if (type == 0x05 || type == 0x0F || type == 0x85) {
                // An extended partition alone already rules the disk out.
                info->DataPartitions += 2;
            } else if (type != 0) {
                if (!InsideDisk(disk, start, count))
                    r = VD_DAMAGED;
                else
                    Count(info, i, start, count);
            }
        }
    }
    if (r != VD_OK)
        return r;
    if (info->Offset == 0 && info->Length == 0)
        info->Length = disk->VirtualSize;
    return VD_OK;
}
