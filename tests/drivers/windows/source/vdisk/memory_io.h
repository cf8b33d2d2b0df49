// A VdIoOps over bytes in memory, for synthetic images and the fuzzer.
#pragma once

#include <utility>
#include <vector>

#include "vd_io.h"

struct MemoryFile {
    std::vector<unsigned char> Data;
    bool ReadOnly = false; // writes and size changes fail
    unsigned Writes = 0;
};

VdIoOps MemoryFileOps(MemoryFile *file);

#include "vd_write.h"

// A volume in memory as a virtual-disk writer reads it: its bytes and, when Tracked, the runs
// written since the last save (byte ranges, in order, not touching). Wrote adds up what the
// writer put into the disk.
struct MemoryVolume {
    std::vector<unsigned char> Data;
    bool Tracked = false;
    std::vector<std::pair<ULONGLONG, ULONGLONG>> Runs;
    ULONGLONG Wrote = 0;
    // Changes [offset, offset + bytes.size()) and records the run (whole sectors).
    void Write(ULONGLONG offset, const std::vector<unsigned char> &bytes);
};

VdVolumeSource MemoryVolumeSource(MemoryVolume *volume);
