// FAT12, FAT16 and FAT32: the BIOS parameter block, the label (the root directory's
// volume-label entry, else the boot sector's) and the free clusters counted in the FAT.
#include "fs_standin.h"

namespace tvnt::fsstandin {
namespace {

// ReadLayout fills this once from the boot sector, and RootLabel and FreeClusters then read the
// device by its offsets. Offsets and sizes in bytes are counted from the start of the volume,
// while Clusters counts data clusters only, without the two reserved FAT entries.
struct FatLayout {
    bool Fat32 = false;
    ULONG EntryBits = 0; // 12, 16 or 32
    ULONG BytesPerSector = 0;
    ULONG SectorsPerCluster = 0;
    ULONGLONG FatOffset = 0; // bytes
    ULONGLONG FatBytes = 0;
    ULONGLONG RootOffset = 0; // the fixed root directory (FAT12/16) or the root's first cluster
    ULONGLONG RootBytes = 0;
    ULONG Clusters = 0;
};

bool FatPowerOfTwo(ULONG value) {
    return value != 0 && (value & (value - 1)) == 0;
}

// Works out where the FAT and the root directory lie and refuses numbers that do not fit together.
// It indexes up to byte 511, so the caller must pass at least 512 bytes. On false the layout may
// be partly filled and must not be used.
bool ReadLayout(const Bytes &b, FatLayout *layout) {
    if (!(b[0] == 0xEB || b[0] == 0xE9) || b[510] != 0x55 || b[511] != 0xAA)
        return false;
    ULONG bps = Le16(b, 11), spc = b[13], reserved = Le16(b, 14), fats = b[16], rootEntries = Le16(b, 17);
    // The 16-bit sector count is used when it is not zero; larger volumes keep theirs in the
    // 32-bit field.
    ULONG total = Le16(b, 19) != 0 ? Le16(b, 19) : Le32(b, 32);
    ULONG fatSectors = Le16(b, 22);
    // A zero 16-bit FAT size marks FAT32, whose real size is the 32-bit field at byte 36.
    bool fat32 = fatSectors == 0;
    if (fat32)
        fatSectors = Le32(b, 36);
    if (bps < 512 || bps > 4096 || !FatPowerOfTwo(bps) || !FatPowerOfTwo(spc) || spc > 128 || reserved == 0 ||
        fats == 0 || fats > 4 || fatSectors == 0 || total == 0 || (fat32 && rootEntries != 0))
        return false;
    // Directory entries take 32 bytes each, rounded up to whole sectors: 100 entries are 3200
    // bytes, so 7 sectors of 512. FAT32 has no fixed root, and this is 0 there.
    ULONGLONG rootSectors = ((ULONGLONG)rootEntries * 32 + bps - 1) / bps;
    ULONGLONG meta = reserved + (ULONGLONG)fats * fatSectors + rootSectors;
    if (meta >= total)
        return false;
    ULONGLONG clusters = (total - meta) / spc;
    if (clusters == 0 || clusters > 0x0FFFFFF5)
        return false;
    layout->Fat32 = fat32;
    // Between FAT12 and FAT16 the cluster count alone decides: 4084 clusters make FAT12, 4085 make
    // FAT16. A count of 65525 or more without the FAT32 fields is refused below.
    layout->EntryBits = fat32 ? 32 : clusters < 4085 ? 12 : 16;
    if (!fat32 && clusters >= 65525)
        return false;
    layout->BytesPerSector = bps;
    layout->SectorsPerCluster = spc;
    layout->Clusters = (ULONG)clusters;
    layout->FatOffset = (ULONGLONG)reserved * bps;
    layout->FatBytes = (ULONGLONG)fatSectors * bps;
    // Entries 0 and 1 are reserved; a FAT12 entry may end in the middle of a byte.
    if (((clusters + 2) * layout->EntryBits + 7) / 8 > layout->FatBytes)
        return false;
    ULONGLONG rootStart = reserved + (ULONGLONG)fats * fatSectors;
    if (fat32) {
        ULONG rootCluster = Le32(b, 44);
        if (rootCluster < 2 || rootCluster - 2 >= clusters)
            return false;
        // Cluster numbers start at 2, so cluster 2 is the first one behind the FATs. RootBytes
        // covers one cluster, and the chain is not followed from there.
        layout->RootOffset = (rootStart + (ULONGLONG)(rootCluster - 2) * spc) * bps;
        layout->RootBytes = (ULONGLONG)spc * bps;
    } else {
        layout->RootOffset = rootStart * bps;
        layout->RootBytes = rootSectors * bps;
    }
    return true;
}

// Eleven space-padded OEM characters; "NO NAME" is the formatter's word for none.
std::u16string ShortLabel(const UCHAR *name) {
    std::u16string label(name, name + 11);
    if (!label.empty() && label[0] == 0x05)
        label[0] = 0xE5;
    while (!label.empty() && (label.back() == u' ' || label.back() == 0))
        label.pop_back();
    return label == u"NO NAME" ? std::u16string() : label;
}

bool RootLabel(const FatLayout &layout, const VolumeRead &read, std::u16string *label) {
    Bytes root;
    if (layout.RootBytes == 0 || layout.RootBytes > MaximumMetadataRead ||
        !NT_SUCCESS(read(layout.RootOffset, (ULONG)layout.RootBytes, &root)) || root.size() != layout.RootBytes)
        return false;
    // A first byte of 0 ends the directory. Deleted entries (0xE5), pieces of long names (low
    // attribute bits 0x0F) and entries that are not purely a volume label (bit 0x08 set, 0x10
    // clear) are passed over.
    for (size_t at = 0; at + 32 <= root.size(); at += 32) {
        UCHAR first = root[at], attributes = root[at + 11];
        if (first == 0)
            break;
        if (first == 0xE5 || (attributes & 0x0F) == 0x0F || (attributes & 0x18) != 0x08)
            continue;
        *label = ShortLabel(&root[at]);
        return true;
    }
    return false;
}

// Counts the zero entries of the first FAT. The result is also 0 when the FAT is larger than
// MaximumMetadataRead or cannot be read, so 0 does not prove a full volume.
ULONGLONG FreeClusters(const FatLayout &layout, const VolumeRead &read) {
    Bytes fat;
    if (layout.FatBytes > MaximumMetadataRead || !NT_SUCCESS(read(layout.FatOffset, (ULONG)layout.FatBytes, &fat)) ||
        fat.size() != layout.FatBytes)
        return 0;
    ULONGLONG free = 0;
    for (ULONG n = 2; n < layout.Clusters + 2; n++) {
        ULONG entry;
        if (layout.EntryBits == 12) {
            // Two FAT12 entries share three bytes. Entry 2 starts at byte 3 and is the low 12
            // bits; entry 3 starts at byte 4 and is the high 12 bits. ReadLayout's check of
            // FatBytes keeps the last pair inside the buffer.
            ULONG pair = Le16(fat, n * 3 / 2);
            entry = (n & 1) ? pair >> 4 : pair & 0xFFF;
        } else if (layout.EntryBits == 16) {
            entry = Le16(fat, (size_t)n * 2);
        } else {
            // The top four bits of a FAT32 entry are reserved and do not count towards it being
            // free.
            entry = Le32(fat, (size_t)n * 4) & 0x0FFFFFFF;
        }
        free += entry == 0;
    }
    return free;
}

} // namespace

bool RecognizeFat(const Bytes &boot, const VolumeRead &read, VolumeFacts *facts) {
    FatLayout layout;
    if (boot.size() < 512 || !ReadLayout(boot, &layout))
        return false;
    facts->Kind = layout.Fat32 ? FsKind::Fat32 : FsKind::Fat;
    facts->BytesPerSector = layout.BytesPerSector;
    facts->SectorsPerCluster = layout.SectorsPerCluster;
    facts->TotalClusters = layout.Clusters;
    size_t extended = layout.Fat32 ? 64 : 36; // the extended parameter block
    // Signature 0x29 says that serial and label follow: at bytes 39 and 43 for FAT12/16, at 67 and
    // 71 for FAT32.
    if (boot[extended + 2] == 0x29) {
        facts->Serial = Le32(boot, extended + 3);
        facts->Label = ShortLabel(&boot[extended + 7]);
    }
    std::u16string label;
    // A label entry in the root wins even when ShortLabel turns it into an empty string; without
    // such an entry the boot sector's label stays.
    if (RootLabel(layout, read, &label))
        facts->Label = label;
    facts->FreeClusters = FreeClusters(layout, read);
    return true;
}

} // namespace tvnt::fsstandin
