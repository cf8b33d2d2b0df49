// VHD: the 512-byte footer ("conectix"), the dynamic header ("cxsparse"), the BAT of big-endian
// sector numbers and the per-block sector bitmap. All fields big-endian.
#pragma once

#include "vd_disk.h"

#define VHD_MAX_VIRTUAL_SIZE 0x1FE00000000ull // 2040 GiB

// Ones' complement of the byte sum, skipping the four checksum bytes at checksumOffset.
ULONG VdVhdChecksum(const UCHAR *data, ULONG length, ULONG checksumOffset);
BOOLEAN VdCheckVhdFooter(const UCHAR *footer);
// Sets current size and CHS geometry for size and recomputes the checksum.
VOID VdChsGeometry(UCHAR *footer, ULONGLONG size);

ULONG VdParseVhd(VdDisk *disk);
ULONG VdLoadSectorBitmap(VdDisk *disk, ULONG block);
ULONG VdVhdReadBlock(VdDisk *disk, ULONG block, ULONG offsetInBlock, PUCHAR buffer, ULONG length);
ULONG VdVhdMarkWritten(VdDisk *disk, ULONG block, ULONG offsetInBlock, ULONG length);
bool VdVhdPresent(const VdDisk *disk, ULONG block);
VOID VdVhdSetPresent(VdDisk *disk, ULONG block, bool present);
ULONG VdWriteVhdBat(VdDisk *disk, ULONG first, ULONG last);
ULONG VdWriteVhdFooter(VdDisk *disk);
ULONG VdGrowVhd(VdDisk *disk, ULONGLONG newVirtualSize);
