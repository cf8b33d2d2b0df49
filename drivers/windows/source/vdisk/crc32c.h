// CRC-32C (Castagnoli, reflected 0x82F63B78, initial 0xFFFFFFFF, final complement): the
// checksum of VHDX headers and region tables.
#pragma once

#include <nt/types.h>

ULONG VdCrc32c(const VOID *data, SIZE_T length);
// The checksum of a structure that stores its own checksum: the four bytes at checksumOffset
// count as zero.
ULONG VdCrc32cOfStructure(const VOID *data, SIZE_T length, SIZE_T checksumOffset);
