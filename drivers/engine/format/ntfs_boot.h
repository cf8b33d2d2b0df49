// The boot sector (one sector at offset 0, its copy in the volume's last sector).
//   0x00 EB 52 90 | 0x03 "NTFS    " | 0x0B bytes per sector | 0x0D sectors per cluster
//   0x15 media 0xF8 | 0x28 total sectors - 1 | 0x30 MFT LCN | 0x38 mirror LCN
//   0x40 clusters per record | 0x44 clusters per index block | 0x48 serial number
//   0x1FE 55 AA (and at sector size - 2 for larger sectors)
#pragma once

#include "ntfs_layout.h"

#define FMT_NTFS_SERIAL_NUMBER 0x1122334455667788ull

// Fills one sector.
void FmtNtfsBuildBootSector(const FmtNtfsLayout *layout, UCHAR *sector);

// Writes the boot sector at offset 0 and again at S - sector size, and also in the range's last
// sector when the range ends past S.
NTSTATUS FmtNtfsWriteBootSector(FmtNtfsWriter *writer, const FmtNtfsLayout *layout);
