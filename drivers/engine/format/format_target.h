// Where a file-system writer's bytes go: the caller's write routine and context, with the
// volume's sector size for writers that address by sector.
#pragma once

#include "format.h"

struct FmtTarget {
    FmtWriteRoutine Write;
    PVOID Context;
    ULONG SectorSize;

    NTSTATUS At(PVOID buffer, ULONG length, ULONGLONG offset, UCHAR mode = FMT_MODE_WRITE) const {
        return Write(Context, buffer, length, offset, mode);
    }

    NTSTATUS AtSector(PVOID buffer, ULONG length, ULONGLONG sector) const {
        return At(buffer, length, sector * SectorSize);
    }
};
