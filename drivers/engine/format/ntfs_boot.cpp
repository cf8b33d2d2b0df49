/*
 * Builds the NTFS boot sector in memory from a finished layout, then writes the same buffer to
 * each place that needs a copy. Building does no I/O, so the layout must already hold the final
 * MFT and mirror positions.
 */
#include "ntfs_boot.h"

#include "ntfs_bytes.h"
#include "format_env.h"
#include "ntfs_record.h"
#include "ntfs_writer.h"

void FmtNtfsBuildBootSector(const FmtNtfsLayout *layout, UCHAR *sector) {
    static const UCHAR kJump[3] = {0xEB, 0x52, 0x90};
    static const char kOem[8] = {'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '};
    for (ULONG i = 0; i < layout->SectorSize; ++i)
        sector[i] = 0;
    for (ULONG i = 0; i < 3; ++i)
        sector[i] = kJump[i];
    for (ULONG i = 0; i < 8; ++i)
        sector[3 + i] = static_cast<UCHAR>(kOem[i]);
    FmtNtfsPut16(sector + 0x0B, layout->SectorSize);
    sector[0x0D] = layout->SectorsPerCluster;
    sector[0x15] = 0xF8;
    // This is also the number of the sector holding the copy: 1 GiB of 512-byte sectors gives
    // 2097152 - 1 = 2097151.
    FmtNtfsPut64(sector + 0x28, layout->VolumeSize / layout->SectorSize - 1);
    FmtNtfsPut64(sector + 0x30, layout->Mft.Lcn);
    FmtNtfsPut64(sector + 0x38, layout->Mirror.Lcn);
    // NTFS reads this byte as signed: a negative value is a power of two in bytes, so 0xF6 (-10)
    // means 1024-byte records. The cast keeps that low byte.
    sector[0x40] = static_cast<UCHAR>(layout->ClustersPerRecord);
    sector[0x44] = static_cast<UCHAR>(layout->ClustersPerIndexBlock);
    FmtNtfsPut64(sector + 0x48, FMT_NTFS_SERIAL_NUMBER);
    sector[0x1FE] = 0x55, sector[0x1FF] = 0xAA;
    // With 512-byte sectors this hits the same two bytes again; with 4096 it marks 4094 and 4095.
    sector[layout->SectorSize - 2] = 0x55, sector[layout->SectorSize - 1] = 0xAA;
}

NTSTATUS FmtNtfsWriteBootSector(FmtNtfsWriter *writer, const FmtNtfsLayout *layout) {
    FmtBuffer sector(layout->SectorSize);
    if (!sector)
        return STATUS_INSUFFICIENT_RESOURCES;
    FmtNtfsBuildBootSector(layout, sector.Bytes());
    FMT_NTFS_CHECK(FmtNtfsWrite(writer, sector.Bytes(), layout->SectorSize, 0));
    FMT_NTFS_CHECK(FmtNtfsWrite(writer, sector.Bytes(), layout->SectorSize, layout->VolumeSize - layout->SectorSize));
    // When the range does not end on a cluster, checkers look for the copy in its last sector.
    if (layout->RangeSize == layout->VolumeSize)
        return STATUS_SUCCESS;
    return FmtNtfsWrite(writer, sector.Bytes(), layout->SectorSize, layout->RangeSize - layout->SectorSize);
}
