// A FAT volume's boot sector read into the geometry the driver works with: which FAT, where
// its regions lie, the root folder, the marks a mounted volume carries. Pure: the bytes in,
// the facts out; anything inconsistent is refused with the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tvfat {

struct Geometry {
    int FatBits = 0; // 12, 16 or 32
    uint32_t SectorSize = 0;
    uint32_t ClusterSize = 0;
    uint32_t ClusterCount = 0; // data clusters, numbered 2 to ClusterCount + 1
    uint64_t FatOffset = 0;    // byte offset of the first FAT
    uint64_t FatBytes = 0;     // bytes of one FAT
    uint32_t FatCount = 0;
    uint32_t ActiveFat = 0; // FAT32 with mirroring off: the one FAT in use
    bool Mirrored = true;
    uint64_t RootOffset = 0; // FAT12/16: the fixed root folder
    uint32_t RootEntries = 0;
    uint32_t RootCluster = 0; // FAT32: the root folder's first cluster
    uint64_t DataOffset = 0;  // byte offset of cluster 2
    uint64_t VolumeBytes = 0;
    uint32_t FsInfoSector = 0; // FAT32; 0 when there is none
    // The boot sector's state byte (bit 0: the volume is in use), where the extended boot
    // record has one; 0 otherwise.
    uint32_t StateOffset = 0;

    // The largest cluster number that can be data, and the values that end a chain.
    uint32_t LastCluster() const { return ClusterCount + 1; }
    uint32_t EndOfChain() const { return FatBits == 12 ? 0xFFF : FatBits == 16 ? 0xFFFF : 0x0FFFFFFF; }
    uint32_t BadCluster() const { return EndOfChain() - 8; }
    uint64_t ClusterOffset(uint32_t cluster) const { return DataOffset + (uint64_t)(cluster - 2) * ClusterSize; }
};

// Reads the 512 bytes of a boot sector of a volume of deviceBytes bytes. *problem says why not.
std::optional<Geometry> ParseBoot(const uint8_t *sector, uint64_t deviceBytes, std::string *problem);

} // namespace tvfat
