/*
 * Turns a format request into the sector and cluster positions of an exFAT volume, without any
 * I/O. ExfatPlan checks the request, picks a cluster size when none is given, sizes the FAT,
 * bitmap and up-case table from the whole volume, and only then derives where the heap starts and
 * how many clusters fit. The caller's layout is filled in only on success.
 */
#include "exfat_layout.h"

#include "format_status.h"

namespace {

constexpr ULONGLONG MiB = 1ull << 20;
constexpr ULONGLONG GiB = 1ull << 30;
constexpr ULONG FatOffset = 128;

// Rounds up when the value is no power of two: 512 gives 9, 513 gives 10.
UCHAR Log2(ULONGLONG value) {
    UCHAR shift = 0;
    while ((1ull << shift) < value) {
        ++shift;
    }
    return shift;
}

bool IsPowerOfTwo(ULONGLONG value) {
    return value != 0 && (value & (value - 1)) == 0;
}

} // namespace

NTSTATUS ExfatPlan(ULONG sectorSize, ULONG clusterSize, ULONGLONG size, PCSTR label, ExfatLayout *layout) {
    if (sectorSize == 0 || size < 1 * MiB || size > 0x2000000000000ull) {
        return STATUS_INVALID_PARAMETER;
    }
    if (size % sectorSize != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    if (label != nullptr && strlen(label) > 11) {
        return STATUS_INVALID_VOLUME_LABEL;
    }
    if (clusterSize == 0) {
        if (sectorSize > 4096) {
            return STATUS_VOLMGR_DISK_SECTOR_SIZE_INVALID;
        }
        if (sectorSize % 512 != 0) {
            return STATUS_DATATYPE_MISALIGNMENT_ERROR;
        }
        ULONG sectors = size <= 256 * MiB ? 8 : size <= 32 * GiB ? 64 : 256;
        clusterSize = sectors * sectorSize;
    }
    if (sectorSize < 512 || clusterSize % sectorSize != 0 || clusterSize > 0x2000000 ||
        !IsPowerOfTwo(clusterSize / sectorSize)) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONGLONG clustersInSize = size / clusterSize;
    if (clustersInSize >= 0xFFFFFFFFull) {
        return STATUS_INVALID_PARAMETER;
    }

    ExfatLayout plan = {};
    plan.SectorSize = sectorSize;
    plan.ClusterSize = clusterSize;
    plan.VolumeSectors = size / sectorSize;
    plan.SizeInClusters = clustersInSize;
    plan.FatOffset = FatOffset;
    // Counts clusters over the whole volume, more than the heap will get, so the FAT never has to
    // grow afterwards. For 1 GiB with 512-byte sectors and 32 KiB clusters, 32770 entries of 4
    // bytes give 257 sectors.
    plan.FatLength = static_cast<ULONG>((clustersInSize + 2) * 4 / sectorSize + 1);
    plan.BitmapBytes = (clustersInSize + 7) / 8;
    plan.BitmapClusters = static_cast<ULONG>(plan.BitmapBytes / clusterSize + 1);
    plan.UpcaseClusters = EXFAT_UPCASE_BYTES / clusterSize + 1;
    plan.RootCluster = plan.BitmapClusters + plan.UpcaseClusters + 2;
    plan.SectorShift = Log2(sectorSize);
    plan.ClusterShift = Log2(clusterSize / sectorSize);

    // The heap must lie inside the volume and hold the bitmap, the up-case table and the
    // root directory; otherwise the cluster count would wrap or point past the end.
    ULONGLONG heapOffset = ULONGLONG(FatOffset) + plan.FatLength;
    if (heapOffset >= plan.VolumeSectors) {
        return STATUS_INVALID_PARAMETER;
    }
    // In the same example the heap starts at sector 385, and (2097152 - 385) >> 6 leaves 32761
    // clusters; a partial cluster at the end is dropped.
    ULONGLONG clusterCount = (plan.VolumeSectors - heapOffset) >> plan.ClusterShift;
    // Clusters are numbered from 2, so the bitmap, the table and one root cluster take RootCluster
    // - 1 of them.
    if (clusterCount < ULONGLONG(plan.RootCluster) - 1) {
        return STATUS_INVALID_PARAMETER;
    }
    plan.HeapOffset = static_cast<ULONG>(heapOffset);
    plan.ClusterCount = static_cast<ULONG>(clusterCount);
    *layout = plan;
    return STATUS_SUCCESS;
}
