// The BIOS parameter block of FAT12/16/32: every field the driver relies on is checked
// against the others and against the device, so that no later offset leaves the volume.
#include "fat_boot.h"

#include "fat_bytes.h"

namespace tvfat {

// Needs at least 512 readable bytes at b and a valid problem pointer, which is written only on
// refusal.
std::optional<Geometry> ParseBoot(const uint8_t *b, uint64_t deviceBytes, std::string *problem) {
    auto refuse = [&](const char *why) -> std::optional<Geometry> {
        *problem = why;
        return std::nullopt;
    };
    if (b[510] != 0x55 || b[511] != 0xAA)
        return refuse("no boot sector signature");
    uint32_t sectorSize = Le16(b + 11);
    uint32_t perCluster = b[13];
    uint32_t reserved = Le16(b + 14);
    uint32_t fats = b[16];
    uint32_t rootEntries = Le16(b + 17);
    // The 16-bit field counts when it is not zero, else the 32-bit one; the FAT size below is
    // chosen the same way.
    uint32_t total = Le16(b + 19) != 0 ? Le16(b + 19) : Le32(b + 32);
    uint32_t fatSectors = Le16(b + 22) != 0 ? Le16(b + 22) : Le32(b + 36);
    if (sectorSize != 512 && sectorSize != 1024 && sectorSize != 2048 && sectorSize != 4096)
        return refuse("unsupported sector size");
    // A power of two shares no bit with the number below it: 8 & 7 is 0, but 12 & 11 is 8. With
    // 4096-byte sectors, 64 per cluster just reaches the limit and 128 is refused.
    if (perCluster == 0 || (perCluster & (perCluster - 1)) != 0 || sectorSize * perCluster > 256u * 1024)
        return refuse("unsupported cluster size");
    if (reserved == 0 || fats == 0 || fats > 4 || fatSectors == 0 || total == 0)
        return refuse("inconsistent boot sector");
    Geometry g;
    g.SectorSize = sectorSize;
    g.ClusterSize = sectorSize * perCluster;
    g.FatCount = fats;
    g.RootEntries = rootEntries;
    uint64_t rootSectors = ((uint64_t)rootEntries * 32 + sectorSize - 1) / sectorSize;
    uint64_t metaSectors = reserved + (uint64_t)fats * fatSectors + rootSectors;
    // Also keeps the unsigned subtraction below from wrapping.
    if (metaSectors >= total)
        return refuse("the FATs leave no data region");
    uint64_t clusters = (total - metaSectors) / perCluster;
    // The cluster count alone decides the type. With 512-byte sectors, one per cluster, 1
    // reserved, 2 FATs of 9 sectors, 224 root entries and 2880 sectors in all, the root takes 14
    // sectors, 33 precede the data and 2847 clusters remain: FAT12.
    g.FatBits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    if (clusters == 0 || clusters > 0x0FFFFFF5)
        return refuse("unsupported cluster count");
    g.ClusterCount = (uint32_t)clusters;
    g.VolumeBytes = (uint64_t)total * sectorSize;
    if (g.VolumeBytes > deviceBytes)
        return refuse("the volume is larger than its device");
    g.FatOffset = (uint64_t)reserved * sectorSize;
    g.FatBytes = (uint64_t)fatSectors * sectorSize;
    // Cluster numbers start at 2, hence two extra entries. For 2847 clusters of FAT12 that is 2849
    // entries in 4274 bytes, plus one, which fits the 4608 bytes of 9 sectors.
    if (((clusters + 2) * g.FatBits + 7) / 8 + (g.FatBits == 12) > g.FatBytes)
        return refuse("the FAT is too small for the clusters");
    g.RootOffset = g.FatOffset + fats * g.FatBytes;
    g.DataOffset = g.RootOffset + rootSectors * sectorSize;
    if (g.FatBits == 32) {
        if (Le16(b + 22) != 0 || rootEntries != 0)
            return refuse("a FAT32 boot sector with FAT16 fields");
        uint32_t flags = Le16(b + 40);
        g.Mirrored = (flags & 0x80) == 0;
        // Flags of 0x81 turn mirroring off and select FAT 1, which needs at least two FATs.
        g.ActiveFat = g.Mirrored ? 0 : flags & 0x0F;
        if (g.ActiveFat >= fats)
            return refuse("the active FAT does not exist");
        g.RootCluster = Le32(b + 44) & 0x0FFFFFFF;
        if (g.RootCluster < 2 || g.RootCluster > g.LastCluster())
            return refuse("the root folder's cluster is outside the volume");
        uint32_t info = Le16(b + 48);
        // A sector number of 0, 0xFFFF or one past the reserved area is stored as 0 instead of
        // refusing the volume.
        g.FsInfoSector = info != 0 && info != 0xFFFF && info < reserved ? info : 0;
        if (b[66] == 0x29 || b[66] == 0x28)
            g.StateOffset = 65;
    } else {
        if (rootEntries == 0)
            return refuse("a FAT12/16 volume without a root folder");
        if (b[38] == 0x29 || b[38] == 0x28)
            g.StateOffset = 37;
    }
    return g;
}

} // namespace tvfat
