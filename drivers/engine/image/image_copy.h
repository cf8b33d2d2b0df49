// Copying one image file's bytes into another of the same length: the copy an incremental
// save starts from before it writes the changed sectors.
#pragma once

#include <ntddk.h>

// A range of file offsets, [Start, End).
struct ImgFileRange {
    ULONGLONG Start;
    ULONGLONG End;
};

// Makes [0, length) of to read as [0, length) of from, but for the skip ranges (sorted, apart,
// skipCount of them; may be null), which stay as to has them. to must be length bytes long and
// read as zeros (a new sparse file); only from's data runs are moved, so its holes stay
// holes. Each run is duplicated by the file system where it can share the blocks
// (FSCTL_DUPLICATE_EXTENTS_TO_FILE) and read and written otherwise.
NTSTATUS ImgFileCopyData(HANDLE from, HANDLE to, ULONGLONG length, const ImgFileRange *skip = nullptr,
                         ULONG skipCount = 0);
