// The whole NTFS format after the boot sector: MFT, its mirror and every system file's data.
#pragma once

#include "ntfs_layout.h"

#define FMT_NTFS_MFT_BITMAP_IN_USE 0x0700FFFFu // records 0 to 15 and 24 to 26

// Takes the time stamp and the volume object id, then writes everything but the boot sector.
NTSTATUS FmtNtfsBuildVolume(FmtNtfsWriter *writer, FmtNtfsLayout *layout);
