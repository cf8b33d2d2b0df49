#include "fat_format.h"

#include <initializer_list>

#include "fat_layout.h"
#include "format_bytes.h"
#include "format_env.h"
#include "format_target.h"

namespace {

// Zero runs go out in pieces of this size: the FAT32 FATs of a large volume are hundreds
// of megabytes.
constexpr ULONG ZeroPieceBytes = 64 * 1024;
constexpr ULONG LabelEntryBytes = 23;

ULONG LabelLength(PCSTR label) {
    return label == nullptr ? 0 : static_cast<ULONG>(strlen(label));
}

// The label in 11 bytes padded with blanks, or `empty` when there is none.
void PutLabel(PUCHAR at, PCSTR label, const char *empty) {
    ULONG length = LabelLength(label);
    if (length == 0) {
        RtlCopyMemory(at, empty, 11);
        return;
    }
    RtlFillMemory(at, 11, ' ');
    RtlCopyMemory(at, label, length);
}

// The root directory's volume-label entry: name, attribute 0x08, zeros.
NTSTATUS WriteLabelEntry(const FmtTarget &target, PCSTR label, ULONGLONG sector) {
    UCHAR entry[LabelEntryBytes] = {};
    PutLabel(entry, label, "           ");
    entry[11] = 0x08;
    return target.AtSector(entry, LabelEntryBytes, sector);
}

// The head every FAT boot sector shares: jump to the boot code at `codeOffset`, OEM name,
// the geometry FAT12/16 and FAT32 both carry, media 0xF8 and the fixed-disk CHS values.
void BuildBootHead(PUCHAR boot, const FatLayout &layout, UCHAR codeOffset) {
    const UCHAR jump[3] = {0xEB, codeOffset, 0x90};
    RtlCopyMemory(boot, jump, 3);
    RtlCopyMemory(boot + 3, "MSWIN4.1", 8);
    FmtPut16(boot + 11, layout.SectorSize);
    boot[13] = static_cast<UCHAR>(layout.SectorsPerCluster);
    FmtPut16(boot + 14, layout.ReservedSectors);
    boot[16] = static_cast<UCHAR>(layout.FatCount);
    boot[21] = 0xF8;
    FmtPut16(boot + 24, 32);
    FmtPut16(boot + 26, 2);
}

void BuildFat16Boot(PUCHAR boot, const FatLayout &layout, PCSTR label) {
    BuildBootHead(boot, layout, 0x3C);
    FmtPut16(boot + 17, 512);
    FmtPut16(boot + 19, layout.TotalSectors < 65536 ? layout.TotalSectors : 0);
    FmtPut16(boot + 22, layout.FatSectors);
    FmtPut32(boot + 32, layout.TotalSectors >= 65536 ? layout.TotalSectors : 0);
    boot[38] = 0x29;
    FmtPut32(boot + 39, 0x12345678);
    // The caller's label, as FAT32 carries it: checkers hold a boot-sector label that
    // differs from the root directory's for damage.
    PutLabel(boot + 43, label, "NO NAME    ");
    RtlCopyMemory(boot + 54, layout.FatBits == 12 ? "FAT12   " : "FAT16   ", 8);
    boot[510] = 0x55;
    boot[511] = 0xAA;
}

NTSTATUS WriteFat16(const FmtTarget &target, const FatLayout &layout, PCSTR label) {
    FmtBuffer fat(layout.SectorSize);
    if (!fat) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    UCHAR boot[512] = {};
    BuildFat16Boot(boot, layout, label);
    NTSTATUS status = target.AtSector(boot, sizeof(boot), 0);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PUCHAR entries = fat.Bytes();
    entries[0] = 0xF8;
    entries[1] = 0xFF;
    entries[2] = 0xFF;
    if (layout.FatBits == 16) {
        entries[3] = 0xFF;
    }
    status = target.AtSector(entries, layout.SectorSize, layout.ReservedSectors);
    if (!NT_SUCCESS(status) || LabelLength(label) == 0) {
        return status;
    }
    return WriteLabelEntry(target, label, FatFirstRootSector(layout));
}

void BuildFat32Boot(PUCHAR boot, const FatLayout &layout, PCSTR label) {
    BuildBootHead(boot, layout, 0x58);
    FmtPut32(boot + 32, layout.TotalSectors);
    FmtPut32(boot + 36, layout.FatSectors);
    FmtPut32(boot + 44, 2);
    FmtPut16(boot + 48, 1);
    FmtPut16(boot + 50, 6);
    boot[64] = 0x80;
    boot[66] = 0x29;
    FmtPut32(boot + 67, FmtFat32Serial());
    PutLabel(boot + 71, label, "NO NAME    ");
    RtlCopyMemory(boot + 82, "FAT32   ", 8);
    boot[layout.SectorSize - 2] = 0x55;
    boot[layout.SectorSize - 1] = 0xAA;
}

void BuildFsInfo(PUCHAR info, const FatLayout &layout) {
    FmtPut32(info + 0, 0x41615252);
    FmtPut32(info + 484, 0x61417272);
    FmtPut32(info + 488, layout.ClusterCount - 1);
    FmtPut32(info + 492, 3);
    FmtPut32(info + 508, 0xAA550000);
}

// Zeroes sectors [first, first + count) in large pieces.
NTSTATUS ZeroSectors(const FmtTarget &target, const FmtBuffer &zero, ULONGLONG first, ULONGLONG count) {
    ULONG perPiece = zero.Size() / target.SectorSize;
    while (count != 0) {
        ULONG sectors = count < perPiece ? static_cast<ULONG>(count) : perPiece;
        NTSTATUS status = target.AtSector(zero.Bytes(), sectors * target.SectorSize, first);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        first += sectors;
        count -= sectors;
    }
    return STATUS_SUCCESS;
}

NTSTATUS WriteFat32(const FmtTarget &target, const FatLayout &layout, PCSTR label, const FmtBuffer &sector,
                    const FmtBuffer &zero) {
    ULONGLONG area = FatFirstRootSector(layout) + layout.SectorsPerCluster;
    NTSTATUS status = ZeroSectors(target, zero, 0, area);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PUCHAR bytes = sector.Bytes();
    BuildFat32Boot(bytes, layout, label);
    for (ULONGLONG at : {0ull, 6ull}) {
        if (!NT_SUCCESS(status = target.AtSector(bytes, layout.SectorSize, at))) {
            return status;
        }
    }
    UCHAR info[512] = {};
    BuildFsInfo(info, layout);
    for (ULONGLONG at : {1ull, 7ull}) {
        if (!NT_SUCCESS(status = target.AtSector(info, sizeof(info), at))) {
            return status;
        }
    }
    RtlZeroMemory(bytes, layout.SectorSize);
    FmtPut32(bytes + 0, 0x0FFFFFF8);
    FmtPut32(bytes + 4, 0x0FFFFFFF);
    FmtPut32(bytes + 8, 0x0FFFFFFF);
    for (ULONGLONG at : {0ull, 1ull}) {
        status = target.AtSector(bytes, layout.SectorSize, layout.ReservedSectors + at * layout.FatSectors);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    if (LabelLength(label) != 0) {
        status = WriteLabelEntry(target, label, FatFirstRootSector(layout));
    }
    return status;
}

// A FAT32 pass that failed part-way: clear every sector it put data into, so that no
// half-written FAT32 is left behind.
NTSTATUS WipeFat32(const FmtTarget &target, const FatLayout &layout, const FmtBuffer &zero) {
    // Boot sectors, FSInfo blocks, the first sector of each FAT, the label's sector.
    ULONGLONG fat = layout.ReservedSectors;
    const ULONGLONG sectors[] = {0, 1, 6, 7, fat, fat + layout.FatSectors, FatFirstRootSector(layout)};
    for (ULONGLONG at : sectors) {
        NTSTATUS status = target.AtSector(zero.Bytes(), layout.SectorSize, at);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS FormatFat32(const FmtTarget &target, const FatLayout &layout, PCSTR label) {
    ULONG zeroBytes = ZeroPieceBytes - ZeroPieceBytes % layout.SectorSize;
    if (zeroBytes == 0) {
        zeroBytes = layout.SectorSize;
    }
    FmtBuffer sector(layout.SectorSize);
    FmtBuffer zero(zeroBytes);
    if (!sector || !zero) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = WriteFat32(target, layout, label, sector, zero);
    if (NT_SUCCESS(status)) {
        return status;
    }
    NTSTATUS wiped = WipeFat32(target, layout, zero);
    return NT_SUCCESS(wiped) ? status : wiped;
}

} // namespace

NTSTATUS FmtFat(ULONG fsCode, USHORT sectorSize, ULONG clusterSize, FmtWriteRoutine write, PVOID context,
                ULONGLONG length, PCSTR label) {
    if (write == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    FmtTarget target = {write, context, sectorSize};
    FatLayout layout;
    // FAT32 that the range's geometry cannot hold is served as FAT12/16; a FAT32 pass that
    // fails once writing has begun reports its failure instead.
    if (fsCode == FMT_FS_FAT32 && FatPlan32(sectorSize, clusterSize, length, label, &layout)) {
        return FormatFat32(target, layout, label);
    }
    NTSTATUS status = FatPlan16(sectorSize, clusterSize, length, label, &layout);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return WriteFat16(target, layout, label);
}
