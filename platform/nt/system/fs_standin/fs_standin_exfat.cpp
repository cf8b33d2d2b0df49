// exFAT: the boot sector's geometry and serial, the root directory's volume-label entry
// (UTF-16) and the free clusters counted in the allocation bitmap.
#include <bit>

#include "fs_standin.h"

namespace tvnt::fsstandin {
namespace {

// The top bit of an entry type marks it as in use, so a label entry no longer in use reads 0x03
// and is passed over.
constexpr UCHAR LabelEntry = 0x83;
constexpr UCHAR BitmapEntry = 0x81;

struct ExFatLayout {
    ULONG SectorShift = 0;
    ULONG ClusterShift = 0; // bytes per cluster, as a shift
    ULONGLONG HeapOffset = 0;
    ULONG Clusters = 0;
    ULONG RootCluster = 0;
};

// Needs at least 512 bytes, which RecognizeExFat checks first. The layout is filled in after the
// last check, so a refused sector leaves it unchanged.
bool ReadLayout(const Bytes &b, ExFatLayout *layout) {
    static const char Name[] = "EXFAT   ";
    for (int i = 0; i < 8; i++)
        if (b[3 + i] != (UCHAR)Name[i])
            return false;
    if (b[510] != 0x55 || b[511] != 0xAA)
        return false;
    ULONG sectorShift = b[108], clusterShift = b[109], fats = b[110];
    ULONG heap = Le32(b, 88), clusters = Le32(b, 92), root = Le32(b, 96);
    ULONGLONG length = Le64(b, 72);
    // Allows sectors of 512 to 4096 bytes and clusters up to 32 MB. Clusters are numbered from 2,
    // and root < 2 is tested before the subtraction, which would otherwise wrap.
    if (sectorShift < 9 || sectorShift > 12 || sectorShift + clusterShift > 25 || fats < 1 || fats > 2 || heap == 0 ||
        clusters == 0 || clusters > 0xFFFFFFF5 || root < 2 || root - 2 >= clusters)
        return false;
    // Counted in sectors and widened to 64 bits before the shift, so a large cluster count cannot
    // overflow and pass.
    if (heap + ((ULONGLONG)clusters << clusterShift) > length)
        return false;
    layout->SectorShift = sectorShift;
    layout->ClusterShift = sectorShift + clusterShift;
    layout->HeapOffset = (ULONGLONG)heap << sectorShift;
    layout->Clusters = clusters;
    layout->RootCluster = root;
    return true;
}

// The cluster must be 2 or more. With the heap at 1048576 and a shift of 12, cluster 5 lies at
// 1048576 + 3 * 4096 = 1060864.
ULONGLONG ClusterOffset(const ExFatLayout &layout, ULONG cluster) {
    return layout.HeapOffset + ((ULONGLONG)(cluster - 2) << layout.ClusterShift);
}

// Set bits among the first count bits of the bitmap at cluster; false when it cannot be read.
bool CountUsed(const ExFatLayout &layout, const VolumeRead &read, ULONG cluster, ULONGLONG length, ULONGLONG *used) {
    // One bit per cluster, rounded up to whole bytes: 1001 clusters need 126.
    ULONGLONG needed = ((ULONGLONG)layout.Clusters + 7) / 8;
    ULONGLONG clusterBytes = 1ULL << layout.ClusterShift;
    // The bitmap is read as one run from its first cluster, so the run must end inside the heap.
    if (cluster < 2 || cluster - 2 >= layout.Clusters || length < needed || needed > MaximumMetadataRead ||
        (cluster - 2) + (needed + clusterBytes - 1) / clusterBytes > layout.Clusters)
        return false;
    Bytes bitmap;
    if (!NT_SUCCESS(read(ClusterOffset(layout, cluster), (ULONG)needed, &bitmap)) || bitmap.size() != needed)
        return false;
    ULONGLONG count = 0;
    for (size_t i = 0; i < bitmap.size(); i++) {
        UCHAR byte = bitmap[i];
        // Bits past the last cluster are masked off: with 1001 clusters the last byte keeps 1 bit.
        if (i == bitmap.size() - 1 && layout.Clusters % 8 != 0)
            byte &= (UCHAR)((1u << (layout.Clusters % 8)) - 1);
        count += (ULONGLONG)std::popcount(byte);
    }
    *used = count;
    return true;
}

} // namespace

bool RecognizeExFat(const Bytes &boot, const VolumeRead &read, VolumeFacts *facts) {
    ExFatLayout layout;
    if (boot.size() < 512 || !ReadLayout(boot, &layout))
        return false;
    facts->Kind = FsKind::ExFat;
    facts->BytesPerSector = 1u << layout.SectorShift;
    facts->SectorsPerCluster = 1u << (layout.ClusterShift - layout.SectorShift);
    facts->TotalClusters = layout.Clusters;
    facts->Serial = Le32(boot, 100);
    facts->Label.clear();
    facts->FreeClusters = 0;
    // The label and the bitmap come first in the root directory: its first cluster is read.
    Bytes root;
    // The boot sector has already settled what the volume is, so a failed read still recognises
    // it, with no label and 0 free clusters.
    if (!NT_SUCCESS(read(ClusterOffset(layout, layout.RootCluster), 1u << layout.ClusterShift, &root)))
        return true;
    for (size_t at = 0; at + 32 <= root.size(); at += 32) {
        UCHAR type = root[at];
        // Type 0 marks the end of the directory; nothing after it is in use.
        if (type == 0)
            break;
        if (type == LabelEntry) {
            ULONG count = root[at + 1];
            // At most 11 UTF-16 units fit the label field, which keeps the reads below within the
            // 32-byte entry.
            if (count > 11)
                continue;
            facts->Label.clear();
            for (ULONG i = 0; i < count; i++)
                facts->Label.push_back((char16_t)Le16(root, at + 2 + i * 2));
        } else if (type == BitmapEntry && (root[at + 1] & 1) == 0) { // the first FAT's bitmap
            ULONGLONG used = 0;
            // A bitmap that cannot be counted leaves the free clusters at 0; with 300 of 1001 used
            // the result is 701.
            if (CountUsed(layout, read, Le32(root, at + 20), Le64(root, at + 24), &used))
                facts->FreeClusters = layout.Clusters - used;
        }
    }
    return true;
}

} // namespace tvnt::fsstandin
