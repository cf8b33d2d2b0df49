#include "fat_format.h"

#include <initializer_list>

#include "fat_layout.h"
#include "format_env.h"

namespace {

// Zero runs go out in pieces of this size: the FAT32 FATs of a large volume are hundreds
// of megabytes.
constexpr ULONG ZeroPieceBytes = 64 * 1024;
constexpr ULONG LabelEntryBytes = 23;

void Put16(PUCHAR at, ULONG value)
{
    at[0] = static_cast<UCHAR>(value);
    at[1] = static_cast<UCHAR>(value >> 8);
}

void Put32(PUCHAR at, ULONG value)
{
    Put16(at, value & 0xFFFF);
    Put16(at + 2, value >> 16);
}

ULONG LabelLength(PCSTR label)
{
    return label == nullptr ? 0 : static_cast<ULONG>(strlen(label));
}

// The label in 11 bytes padded with blanks, or `empty` when there is none.
void PutLabel(PUCHAR at, PCSTR label, const char *empty)
{
    ULONG length = LabelLength(label);
    if (length == 0) {
        RtlCopyMemory(at, empty, 11);
        return;
    }
    RtlFillMemory(at, 11, ' ');
    RtlCopyMemory(at, label, length);
}

struct FatTarget {
    FmtWriteRoutine Write;
    PVOID Context;
    USHORT SectorSize;

    NTSTATUS At(PVOID buffer, ULONG length, ULONGLONG sector) const
    {
        return Write(Context, buffer, length, sector * SectorSize, FMT_MODE_WRITE);
    }

    // The root directory's volume-label entry: name, attribute 0x08, zeros.
    NTSTATUS WriteLabelEntry(PCSTR label, ULONGLONG sector) const
    {
        UCHAR entry[LabelEntryBytes] = {};
        PutLabel(entry, label, "           ");
        entry[11] = 0x08;
        return At(entry, LabelEntryBytes, sector);
    }
};

void BuildFat16Boot(PUCHAR boot, const FatLayout &layout, PCSTR label)
{
    static const UCHAR jump[3] = {0xEB, 0x3C, 0x90};
    RtlCopyMemory(boot, jump, 3);
    RtlCopyMemory(boot + 3, "MSWIN4.1", 8);
    Put16(boot + 11, layout.SectorSize);
    boot[13] = static_cast<UCHAR>(layout.SectorsPerCluster);
    Put16(boot + 14, layout.ReservedSectors);
    boot[16] = static_cast<UCHAR>(layout.FatCount);
    Put16(boot + 17, 512);
    Put16(boot + 19, layout.TotalSectors < 65536 ? layout.TotalSectors : 0);
    boot[21] = 0xF8;
    Put16(boot + 22, layout.FatSectors);
    Put16(boot + 24, 32);
    Put16(boot + 26, 2);
    Put32(boot + 32, layout.TotalSectors >= 65536 ? layout.TotalSectors : 0);
    boot[38] = 0x29;
    Put32(boot + 39, 0x12345678);
    // The caller's label, as FAT32 carries it: checkers hold a boot-sector label that
    // differs from the root directory's for damage.
    PutLabel(boot + 43, label, "NO NAME    ");
    RtlCopyMemory(boot + 54, layout.FatBits == 12 ? "FAT12   " : "FAT16   ", 8);
    boot[510] = 0x55;
    boot[511] = 0xAA;
}

NTSTATUS WriteFat16(const FatTarget &target, const FatLayout &layout, PCSTR label)
{
    FmtBuffer fat(layout.SectorSize);
    if (!fat) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    UCHAR boot[512] = {};
    BuildFat16Boot(boot, layout, label);
    NTSTATUS status = target.At(boot, sizeof(boot), 0);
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
    status = target.At(entries, layout.SectorSize, layout.ReservedSectors);
    if (!NT_SUCCESS(status) || LabelLength(label) == 0) {
        return status;
    }
    return target.WriteLabelEntry(label, FatFirstRootSector(layout));
}

void BuildFat32Boot(PUCHAR boot, const FatLayout &layout, PCSTR label)
{
    static const UCHAR jump[3] = {0xEB, 0x58, 0x90};
    RtlCopyMemory(boot, jump, 3);
    RtlCopyMemory(boot + 3, "MSWIN4.1", 8);
    Put16(boot + 11, layout.SectorSize);
    boot[13] = static_cast<UCHAR>(layout.SectorsPerCluster);
    Put16(boot + 14, layout.ReservedSectors);
    boot[16] = static_cast<UCHAR>(layout.FatCount);
    boot[21] = 0xF8;
    Put16(boot + 24, 32);
    Put16(boot + 26, 2);
    Put32(boot + 32, layout.TotalSectors);
    Put32(boot + 36, layout.FatSectors);
    Put32(boot + 44, 2);
    Put16(boot + 48, 1);
    Put16(boot + 50, 6);
    boot[64] = 0x80;
    boot[66] = 0x29;
    Put32(boot + 67, FmtFat32Serial());
    PutLabel(boot + 71, label, "NO NAME    ");
    RtlCopyMemory(boot + 82, "FAT32   ", 8);
    boot[layout.SectorSize - 2] = 0x55;
    boot[layout.SectorSize - 1] = 0xAA;
}

void BuildFsInfo(PUCHAR info, const FatLayout &layout)
{
    Put32(info + 0, 0x41615252);
    Put32(info + 484, 0x61417272);
    Put32(info + 488, layout.ClusterCount - 1);
    Put32(info + 492, 3);
    Put32(info + 508, 0xAA550000);
}

// Zeroes sectors [first, first + count) in large pieces.
NTSTATUS ZeroSectors(const FatTarget &target, const FmtBuffer &zero, ULONGLONG first, ULONGLONG count)
{
    ULONG perPiece = zero.Size() / target.SectorSize;
    while (count != 0) {
        ULONG sectors = count < perPiece ? static_cast<ULONG>(count) : perPiece;
        NTSTATUS status = target.At(zero.Bytes(), sectors * target.SectorSize, first);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        first += sectors;
        count -= sectors;
    }
    return STATUS_SUCCESS;
}

NTSTATUS WriteFat32(const FatTarget &target, const FatLayout &layout, PCSTR label, const FmtBuffer &sector,
                    const FmtBuffer &zero)
{
    ULONGLONG area = FatFirstRootSector(layout) + layout.SectorsPerCluster;
    NTSTATUS status = ZeroSectors(target, zero, 0, area);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PUCHAR bytes = sector.Bytes();
    BuildFat32Boot(bytes, layout, label);
    for (ULONGLONG at : {0ull, 6ull}) {
        if (!NT_SUCCESS(status = target.At(bytes, layout.SectorSize, at))) {
            return status;
        }
    }
    UCHAR info[512] = {};
    BuildFsInfo(info, layout);
    for (ULONGLONG at : {1ull, 7ull}) {
        if (!NT_SUCCESS(status = target.At(info, sizeof(info), at))) {
            return status;
        }
    }
    RtlZeroMemory(bytes, layout.SectorSize);
    Put32(bytes + 0, 0x0FFFFFF8);
    Put32(bytes + 4, 0x0FFFFFFF);
    Put32(bytes + 8, 0x0FFFFFFF);
    for (ULONGLONG at : {0ull, 1ull}) {
        status = target.At(bytes, layout.SectorSize, layout.ReservedSectors + at * layout.FatSectors);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    if (LabelLength(label) != 0) {
        status = target.WriteLabelEntry(label, FatFirstRootSector(layout));
    }
    return status;
}

// A FAT32 pass that failed part-way: clear every sector it put data into, so that no
// half-written FAT32 is left behind.
NTSTATUS WipeFat32(const FatTarget &target, const FatLayout &layout, const FmtBuffer &zero)
{
    // Boot sectors, FSInfo blocks, the first sector of each FAT, the label's sector.
    ULONGLONG fat = layout.ReservedSectors;
    const ULONGLONG sectors[] = {0, 1, 6, 7, fat, fat + layout.FatSectors, FatFirstRootSector(layout)};
    for (ULONGLONG at : sectors) {
        NTSTATUS status = target.At(zero.Bytes(), layout.SectorSize, at);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS FormatFat32(const FatTarget &target, const FatLayout &layout, PCSTR label)
{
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
                ULONGLONG length, PCSTR label)
{
    if (write == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    FatTarget target = {write, context, sectorSize};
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
