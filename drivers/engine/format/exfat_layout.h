// Geometry of an exFAT volume as this formatter lays it out. Pure arithmetic, shared by
// the writer and its tests.
#pragma once

#include <ntddk.h>

struct ExfatLayout {
    ULONG SectorSize;
    ULONG ClusterSize;
    ULONGLONG VolumeSectors;  // N
    ULONGLONG SizeInClusters; // K = size div cluster size
    ULONG FatOffset;          // 128
    ULONG FatLength;          // sectors
    ULONG HeapOffset;         // sectors, first sector of cluster 2
    ULONG ClusterCount;
    ULONGLONG BitmapBytes; // B
    ULONG BitmapClusters;  // D
    ULONG UpcaseClusters;  // U
    ULONG RootCluster;     // D + U + 2
    UCHAR SectorShift;
    UCHAR ClusterShift; // log2 of sectors per cluster
};

#define EXFAT_UPCASE_BYTES 5836u
#define EXFAT_UPCASE_CHECKSUM 0xE619D30Du

// Checks the request and lays it out; the status is what FmtExfat returns for it.
NTSTATUS ExfatPlan(ULONG sectorSize, ULONG clusterSize, ULONGLONG size, PCSTR label, ExfatLayout *layout);

// Writes the compressed up-case table the volume carries (EXFAT_UPCASE_BYTES).
void ExfatBuildUpcase(UCHAR *out);

// exFAT's rotate-right-and-add checksum over bytes, continuing from `checksum`.
ULONG ExfatChecksum(ULONG checksum, const UCHAR *bytes, ULONG length);
