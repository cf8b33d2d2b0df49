
/*
 * Writes an empty exFAT volume through the caller's write routine, with the positions ExfatPlan
 * worked out beforehand. The boot region and its backup go first, then the FAT chains and the
 * allocation bitmap, then the up-case table, and last the root directory that points to bitmap and
 * table. The first failing step ends the work and leaves earlier writes in place. Only the used
 * parts of the FAT, bitmap and root cluster are written, so the rest of them has to read as zero
 * already.
 */
#include "exfat_layout.h"
#include "format.h"
#include "format_bytes.h"
#include "format_env.h"
#include "format_target.h"

namespace {

constexpr ULONG BootRegionSectors = 12;

// Bytes not set here keep what the buffer holds, so it has to arrive zeroed. The signature sits at
// 510 whatever the sector size, while the extended boot sectors carry theirs in their last two
// bytes.
void BuildMainBoot(PUCHAR boot, const ExfatLayout &layout) {
    static const UCHAR jump[3] = {0xEB, 0x76, 0x90};
    RtlCopyMemory(boot, jump, 3);
    RtlCopyMemory(boot + 3, "EXFAT   ", 8);
    FmtPut64(boot + 72, layout.VolumeSectors);
    FmtPut32(boot + 80, layout.FatOffset);
    FmtPut32(boot + 84, layout.FatLength);
    FmtPut32(boot + 88, layout.HeapOffset);
    FmtPut32(boot + 92, layout.ClusterCount);
    FmtPut32(boot + 96, layout.RootCluster);
    FmtPut32(boot + 100, FmtRandomSerial());
    FmtPut16(boot + 104, 0x0100);
    boot[108] = layout.SectorShift;
    boot[109] = layout.ClusterShift;
    boot[110] = 1;
    boot[111] = 0x80;
    boot[510] = 0x55;
    boot[511] = 0xAA;
}

// Checksum of the boot region's first 11 sectors; the flags and percent-in-use bytes of
// the main boot sector change in use and are left out.
ULONG BootChecksum(const UCHAR *region, ULONG sectorSize) {
    ULONG checksum = 0;
    for (ULONG i = 0; i < 11 * sectorSize; ++i) {
        if (i == 106 || i == 107 || i == 112) {
            continue;
        }
        // Fed one byte at a time: the checksum carries over between calls, which lets the loop
        // leave out single bytes.
        checksum = ExfatChecksum(checksum, region + i, 1);
    }
    return checksum;
}

NTSTATUS WriteBootRegion(const FmtTarget &target, const ExfatLayout &layout) {
    ULONG ss = layout.SectorSize;
    FmtBuffer boot(ss);
    FmtBuffer extended(ss);
    FmtBuffer zero(ss);
    FmtBuffer region(BootRegionSectors * ss);
    if (!boot || !extended || !zero || !region) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    BuildMainBoot(boot.Bytes(), layout);
    NTSTATUS status = target.At(boot.Bytes(), ss, 0);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    extended.Bytes()[ss - 2] = 0x55;
    extended.Bytes()[ss - 1] = 0xAA;
    for (ULONG sector = 1; sector <= 8; ++sector) {
        if (!NT_SUCCESS(status = target.At(extended.Bytes(), ss, ULONGLONG(sector) * ss))) {
            return status;
        }
    }
    for (ULONG sector = 9; sector <= 10; ++sector) {
        if (!NT_SUCCESS(status = target.At(zero.Bytes(), ss, ULONGLONG(sector) * ss))) {
            return status;
        }
    }
    // The checksum covers what was built, laid out as the region now reads.
    PUCHAR bytes = region.Bytes();
    RtlCopyMemory(bytes, boot.Bytes(), ss);
    for (ULONG sector = 1; sector <= 8; ++sector) {
        RtlCopyMemory(bytes + sector * ss, extended.Bytes(), ss);
    }
    ULONG checksum = BootChecksum(bytes, ss);
    // Sectors 9 and 10 are already written, so their buffer can be reused. The checksum sector
    // repeats the 32-bit sum throughout, 128 times in 512 bytes.
    for (ULONG i = 0; i < ss; i += 4) {
        FmtPut32(zero.Bytes() + i, checksum);
    }
    if (!NT_SUCCESS(status = target.At(zero.Bytes(), ss, 11ull * ss))) {
        return status;
    }
    // The backup region is what the volume holds, read back.
    if (!NT_SUCCESS(status = target.At(bytes, BootRegionSectors * ss, 0, FMT_MODE_READ))) {
        return status;
    }
    // With 512-byte sectors the backup takes bytes 6144 to 12287, well before the FAT at 65536.
    return target.At(bytes, BootRegionSectors * ss, ULONGLONG(BootRegionSectors) * ss);
}

NTSTATUS WriteFatAndBitmap(const FmtTarget &target, const ExfatLayout &layout) {
    ULONGLONG fatStart = ULONGLONG(layout.FatOffset) * layout.SectorSize;
    // The two reserved entries, 0xFFFFFFF8 and 0xFFFFFFFF in little-endian order; the entry of
    // cluster 2 follows at byte 8.
    UCHAR media[8] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    NTSTATUS status = target.At(media, sizeof(media), fatStart);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Chains of the bitmap, the up-case table and the root directory: entries 2 to D + U + 2.
    ULONG used = layout.RootCluster - 1;
    FmtBuffer chain(used * 4);
    ULONG bitmapBytes = (used + 7) / 8;
    FmtBuffer bitmap(bitmapBytes);
    if (!chain || !bitmap) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG lastBitmap = layout.BitmapClusters + 1;
    ULONG lastUpcase = lastBitmap + layout.UpcaseClusters;
    // Each structure is contiguous, so an entry names the next cluster unless it ends a chain.
    // With D = 2 and U = 2 the root is cluster 6: entry 2 holds 3, entry 4 holds 5, and entries 3,
    // 5 and 6 are end marks.
    for (ULONG cluster = 2; cluster <= layout.RootCluster; ++cluster) {
        bool last = cluster == lastBitmap || cluster == lastUpcase || cluster == layout.RootCluster;
        FmtPut32(chain.Bytes() + (cluster - 2) * 4, last ? 0xFFFFFFFFu : cluster + 1);
    }
    if (!NT_SUCCESS(status = target.At(chain.Bytes(), chain.Size(), fatStart + 8))) {
        return status;
    }
    for (ULONG bit = 0; bit < used; ++bit) {
        // Bit 0 stands for cluster 2. Five used clusters make the byte 0x1F, provided the buffer
        // started out zeroed.
        bitmap.Bytes()[bit / 8] |= static_cast<UCHAR>(1u << (bit % 8));
    }
    return target.At(bitmap.Bytes(), bitmapBytes, ULONGLONG(layout.HeapOffset) * layout.SectorSize);
}

// The cluster must be at least 2, or the subtraction wraps. Widening before the multiplications
// keeps offsets beyond 4 GiB intact.
ULONGLONG ClusterOffset(const ExfatLayout &layout, ULONG cluster) {
    return ULONGLONG(layout.HeapOffset) * layout.SectorSize + ULONGLONG(cluster - 2) * layout.ClusterSize;
}

NTSTATUS WriteRootDirectory(const FmtTarget &target, const ExfatLayout &layout, PCSTR label) {
    UCHAR entries[96] = {};
    WCHAR name[11] = {};
    USHORT count = 0;
    NTSTATUS status = FmtLabelToUtf16(label, name, 11, &count);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Without a label the entry keeps its place, with the in-use bit 0x80 cleared.
    entries[0] = count != 0 ? 0x83 : 0x03;
    entries[1] = static_cast<UCHAR>(count);
    for (USHORT i = 0; i < count; ++i) {
        FmtPut16(entries + 2 + 2 * i, name[i]);
    }
    PUCHAR bitmap = entries + 32;
    bitmap[0] = 0x81;
    FmtPut32(bitmap + 20, 2);
    FmtPut64(bitmap + 24, layout.BitmapBytes);
    PUCHAR upcase = entries + 64;
    upcase[0] = 0x82;
    // A constant, not computed from the table: any change to the bytes ExfatBuildUpcase produces
    // needs a matching EXFAT_UPCASE_CHECKSUM.
    FmtPut32(upcase + 4, EXFAT_UPCASE_CHECKSUM);
    FmtPut32(upcase + 20, layout.BitmapClusters + 2);
    FmtPut64(upcase + 24, EXFAT_UPCASE_BYTES);
    return target.At(entries, sizeof(entries), ClusterOffset(layout, layout.RootCluster));
}

} // namespace

NTSTATUS FmtExfat(USHORT sectorSize, ULONG clusterSize, FmtWriteRoutine write, PVOID context, ULONGLONG length,
                  PCSTR label) {
    ExfatLayout layout;
    NTSTATUS status = ExfatPlan(sectorSize, clusterSize, length, label, &layout);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Tested after the plan, so a bad request reports its own status even when the routine is
    // null.
    if (write == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    FmtTarget target = {write, context, layout.SectorSize};
    if (!NT_SUCCESS(status = WriteBootRegion(target, layout)) ||
        !NT_SUCCESS(status = WriteFatAndBitmap(target, layout))) {
        return status;
    }
    FmtBuffer upcase(EXFAT_UPCASE_BYTES);
    if (!upcase) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ExfatBuildUpcase(upcase.Bytes());
    status = target.At(upcase.Bytes(), EXFAT_UPCASE_BYTES, ClusterOffset(layout, layout.BitmapClusters + 2));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return WriteRootDirectory(target, layout, label);
}
