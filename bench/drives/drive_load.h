// The load the drives benchmark puts on a folder: one file of 64 MiB written in 1 MiB pieces
// and synced, then read back in 1 MiB pieces, then read at random in 4 KiB pieces for a
// second, then written at random 8192 times in 4 KiB pieces and synced, each part reaching
// the file system below the folder.
#pragma once

#include <string>

namespace tvbench::drives {

struct LoadFigures {
    double SeqWrite = 0, SeqRead = 0, RandRead = 0, RandWrite = 0; // MiB/s, MiB/s, IOPS, IOPS
};

// The figures of one run of the load in folder; zeros (and a message) when the file cannot
// be made there. under, when not empty, is where the driver below a layer (the machine's FAT
// layer) serves the folder: the file's pages leave its cache too, so that reads reach the
// driver rather than the kernel's copy of what it served.
LoadFigures RunLoad(const std::string &folder, const std::string &under = {});

} // namespace tvbench::drives
