// Image files as the manager sees them before it mounts one: the texts of the engine's image
// problem codes, the library's probe, the check of a raw disk image's partition table, and the
// creation of empty image files.
#pragma once

#include <cstdint>
#include <string>

#include "tvapi.h"

namespace mgr {

// The untranslated long text of a problem code; the caller translates it.
std::string ImageStatusText(uint32_t code);
// The short text for lists of image files (untranslated).
std::string ImageStatusShortText(uint32_t code);

// The library's probe: true for a virtual hard disk; a file that cannot be examined gives
// false with problem 7.
bool ProbeImageFile(const std::string &path, TvapiProbeResult &probe);

// An image whose disk layout starts 4096 bytes into the file: true when the file could be read,
// hasLayout when it holds a valid MBR with at least one partition.
bool CheckRawImage(const std::string &path, bool &hasLayout, std::string &message);

class TImageCreator {
public:
    // Creates the file; a ".vhd" name is refused (new virtual hard disks are VHDX).
    void Execute() const;

    std::string FileName;
    bool Overwrite = false;
    uint64_t Size = 0;
    uint32_t FormatSpec = 0;
    std::string VolumeLabel;
    bool PartitionTable = false;
};

} // namespace mgr
