/*
 * Turns sector size, cluster size, volume size and label into a complete plan of a new NTFS volume
 * without touching the volume. Arguments are checked first, then the sizes and encoded header
 * bytes are derived, and last the system files receive their cluster runs one after another from
 * cluster 0. The runs leave no gaps, so the end of the last one is also the number of clusters in
 * use. The plan is built in a local copy and handed over once everything fits, so a failed call
 * leaves the caller's layout untouched.
 */
#include "ntfs_layout.h"

namespace {

bool IsPowerOfTwo(ULONGLONG value) {
    // Subtracting 1 and masking clears the lowest set bit, which leaves zero just when a single
    // bit was set. Zero itself is excluded separately.
    return value != 0 && (value & (value - 1)) == 0;
}

ULONGLONG LabelLength(PCSTR label) {
    ULONGLONG length = 0;
    // Counting stops at 33, one past the limit, which is enough to show that a label is too long.
    while (label[length] != '\0' && length <= FMT_NTFS_MAX_LABEL)
        ++length;
    return length;
}

// 1/256 of the volume, at least 2 MiB and at most 64 MiB: a larger log buys a memory disk
// nothing and costs its size in written store pages.
ULONGLONG LogClusters(ULONGLONG volumeSize, ULONG clusterSize) {
    // At 4096-byte clusters a 1 GiB volume gets 4 MiB, or 1024 clusters. A 5 MiB volume would get
    // 5 clusters and is raised to 512. The limit of 64 MiB is reached at 16 GiB.
    ULONGLONG clusters = (volumeSize / 256) / clusterSize;
    if (clusters * clusterSize < FMT_NTFS_LOG_MIN)
        clusters = FMT_NTFS_LOG_MIN / clusterSize;
    if (clusters * clusterSize > FMT_NTFS_LOG_MAX)
        clusters = FMT_NTFS_LOG_MAX / clusterSize;
    return clusters;
}

// Hands out the next run, right behind the previous one.
FmtNtfsRun NextRun(ULONGLONG *nextLcn, ULONGLONG clusters) {
    // Takes the position before it is advanced, so the order of the calls alone decides the order
    // on disk.
    FmtNtfsRun run{*nextLcn, clusters};
    *nextLcn += clusters;
    return run;
}

} // namespace

ULONG FmtNtfsDefaultClusterSize(ULONGLONG volumeSize) {
    constexpr ULONGLONG kTiB = 1ull << 40;
    // Each step keeps the cluster count within 32 bits. At exactly 16 TiB and 4096 bytes there are
    // 2^32 clusters, and the one left out of ClusterCount brings it down to 0xFFFFFFFF.
    if (volumeSize <= 16 * kTiB)
        return 4096;
    if (volumeSize <= 32 * kTiB)
        return 8192;
    if (volumeSize <= 64 * kTiB)
        return 16384;
    if (volumeSize <= 128 * kTiB)
        return 32768;
    return 65536;
}

NTSTATUS FmtNtfsComputeLayout(USHORT sectorSize, ULONG clusterSize, ULONGLONG volumeSize, PCSTR label,
                              FmtNtfsLayout *layout) {
    if (layout == nullptr)
        return STATUS_INVALID_PARAMETER;
    // Must precede the remainder tests below, which divide by the sector size.
    if (sectorSize < 512 || sectorSize > 4096)
        return STATUS_INVALID_PARAMETER;
    if (clusterSize != 0 && clusterSize % sectorSize != 0)
        return STATUS_INVALID_PARAMETER;
    // Larger clusters do not fit the sectors-per-cluster byte and the record encodings.
    if (clusterSize != 0 && (clusterSize > FMT_NTFS_MAX_CLUSTER || !IsPowerOfTwo(clusterSize)))
        return STATUS_INVALID_PARAMETER;
    if (volumeSize < FMT_NTFS_MIN_VOLUME || volumeSize > FMT_NTFS_MAX_VOLUME)
        return STATUS_INVALID_PARAMETER;
    if (volumeSize % sectorSize != 0)
        return STATUS_INVALID_PARAMETER;
    if (label == nullptr)
        label = "";
    if (LabelLength(label) > FMT_NTFS_MAX_LABEL)
        return STATUS_INVALID_VOLUME_LABEL;
    // Zero asks for the default size, which depends on the volume and therefore has to be tested
    // against the sector size again.
    if (clusterSize == 0) {
        if (sectorSize % 512 != 0)
            return STATUS_DATATYPE_MISALIGNMENT_ERROR;
        clusterSize = FmtNtfsDefaultClusterSize(volumeSize);
        // A sector size such as 1536 divides no power-of-two cluster.
        if (clusterSize % sectorSize != 0)
            return STATUS_INVALID_PARAMETER;
    }

    FmtNtfsLayout l{};
    l.VolumeSize = volumeSize / clusterSize * clusterSize;
    l.RangeSize = volumeSize;
    l.SectorSize = sectorSize;
    l.ClusterSize = clusterSize;
    // VolumeSize is a whole number of clusters, so taking off one sector drops exactly the last
    // cluster: 5 MiB at 4096 bytes gives 1279, not 1280.
    l.ClusterCount = (l.VolumeSize - sectorSize) / clusterSize;
    if (l.ClusterCount > FMT_NTFS_MAX_CLUSTERS)
        return STATUS_INVALID_PARAMETER;
    l.SectorsPerCluster = static_cast<UCHAR>(clusterSize / sectorSize);
    // A negative value stands for a power of two in bytes, needed once a record is smaller than a
    // cluster: -10 means 2^10 = 1024. With 512-byte clusters the value is 2.
    l.ClustersPerRecord =
        clusterSize > FMT_NTFS_RECORD_SIZE ? -10 : static_cast<CHAR>(FMT_NTFS_RECORD_SIZE / clusterSize);
    l.ClustersPerIndexBlock =
        clusterSize > FMT_NTFS_INDEX_BLOCK ? -12 : static_cast<CHAR>(FMT_NTFS_INDEX_BLOCK / clusterSize);
    l.IndexRootBlockClusters =
        clusterSize > FMT_NTFS_INDEX_BLOCK ? 8 : static_cast<UCHAR>(FMT_NTFS_INDEX_BLOCK / clusterSize);
    // Keeps the pointer, not a copy, so the caller's string must outlive the layout.
    l.Label = label;
    l.MftBytes = clusterSize > FMT_NTFS_MFT_BYTES ? clusterSize : FMT_NTFS_MFT_BYTES;
    l.BitmapBasis = FmtNtfsDivUp(l.VolumeSize / 8, clusterSize);
    // One bit per cluster, rounded up to bytes and then to a multiple of 8: 1300 clusters need 163
    // bytes and take 168.
    l.ClusterBitmapBytes = static_cast<ULONG>(FmtNtfsDivUp(FmtNtfsDivUp(l.ClusterCount, 8), 8) * 8);

    ULONGLONG next = 0;
    l.Boot = NextRun(&next, 2);
    l.Mirror = NextRun(&next, FmtNtfsDivUp(FMT_NTFS_MIRROR_BYTES, clusterSize));
    // Needs no rounding up, because every accepted cluster size is a power of two up to 64 KiB and
    // divides 128 KiB.
    l.Upcase = NextRun(&next, FMT_NTFS_UPCASE_BYTES / clusterSize);
    l.RootSecurity = NextRun(&next, FmtNtfsDivUp(FMT_NTFS_ROOT_SECURITY_RUN, clusterSize));
    l.RootIndex = NextRun(&next, FmtNtfsDivUp(FMT_NTFS_ROOT_INDEX_RUN, clusterSize));
    l.LogFile = NextRun(&next, LogClusters(l.VolumeSize, clusterSize));
    l.Sds = NextRun(&next, FmtNtfsDivUp(FMT_NTFS_SDS_RUN, clusterSize));
    l.AttrDef = NextRun(&next, FmtNtfsDivUp(FMT_NTFS_ATTRDEF_BYTES, clusterSize));
    l.Bitmap = NextRun(&next, FmtNtfsDivUp(l.ClusterBitmapBytes, clusterSize));
    // One bit per 1024-byte record for an MFT filling about an eighth of the volume. For 1 GiB
    // that is 128 MiB, giving 16384 bytes or 4 clusters of 4096.
    l.MftBitmap = NextRun(&next, FmtNtfsDivUp((l.BitmapBasis * clusterSize + 1023) / 8192, clusterSize));
    // Has to stay the last run, since FmtNtfsUsedClusters takes its end as the end of all system
    // files.
    l.Mft = NextRun(&next, FmtNtfsDivUp(l.MftBytes, clusterSize));
    // A 5 MiB volume at 4096 bytes uses 683 of its 1279 clusters, 512 of them for the log.
    if (next > l.ClusterCount)
        return STATUS_INVALID_PARAMETER;
    l.MftOffset = l.Mft.Lcn * clusterSize;
    l.MirrorOffset = l.Mirror.Lcn * clusterSize;
    *layout = l;
    return STATUS_SUCCESS;
}
