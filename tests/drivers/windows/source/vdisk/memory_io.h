// A VdIoOps over bytes in memory, for synthetic images and the fuzzer.
#pragma once

#include <vector>

#include "vd_io.h"

struct MemoryFile {
    std::vector<unsigned char> Data;
    bool ReadOnly = false; // writes and size changes fail
    unsigned Writes = 0;
};

VdIoOps MemoryFileOps(MemoryFile *file);
