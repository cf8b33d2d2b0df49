// Copying one image file's bytes into another of the same length: the copy an incremental
// save starts from before it writes the changed sectors.
#pragma once

#include <ntddk.h>

// Makes [0, length) of to read as [0, length) of from. to must be length bytes long and
// read as zeros (a new sparse file); only from's data runs are moved, so its holes stay
// holes. Each run is duplicated by the file system where it can share the blocks
// (FSCTL_DUPLICATE_EXTENTS_TO_FILE) and read and written otherwise.
NTSTATUS ImgFileCopyData(HANDLE from, HANDLE to, ULONGLONG length);
